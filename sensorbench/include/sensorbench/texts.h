// SensorBench's texts: each English text with its Chinese twin (the same text where the two do
// not differ). Chinese is shown when the system default language is 2052.
#pragma once

namespace sensorbench {

// Each text is a pair of literals. Controller::tr picks zh when the program runs in Chinese and en
// otherwise, so both halves of a format text must take the same arguments in the same order.
struct Text {
  const char* en;
  const char* zh;
};

namespace text {

// ---- Captions ----
inline constexpr Text kProgram{"SensorBench", "SensorBench"};
// These are the captions passed to platform::message_box with a message; kInformation reads the
// same in both languages.
inline constexpr Text kWarning{"Warning", "温馨提示"};
inline constexpr Text kInformation{"Information", "Information"};

// ---- Device ----
inline constexpr Text kOpenFailed{"Open device failed!", "打开设备失败!"};
inline constexpr Text kDevInfoFailed{"Get DevInfo failed!", "获取设备信息失败!"};
inline constexpr Text kOpenOk{"Open device OK!", "打开设备成功!"};
// Filled for the device line (control 1006) with two strings, the serial number first and the
// version second.
inline constexpr Text kDeviceLine{"SN=%s,Ver=%s", "SN=%s,Ver=%s"};
inline constexpr Text kDeviceClosed{"Device is Closed.", "设备已关闭."};
inline constexpr Text kOpenFirstCalibrate{"ERR: Please open device first!!!", "请先打开设备"};
inline constexpr Text kOpenFirst{"ERR: Please open device first!", "请先打开设备"};

// ---- Calibration ----
inline constexpr Text kAdjustOk{"Adjust OK.", "校准完成."};
inline constexpr Text kAdjImgFailed{"ERR: AdjImg failed", "图像校准失败!"};
inline constexpr Text kNoAdjImg{"ERR: No AdjImg!!!", "ERR: 未做校准设定!"};
inline constexpr Text kGetAdjImgFailed{"ERR: Get AdjImg failed!", "ERR: 读校准数据异常!"};
inline constexpr Text kGetAdjImgOk{"Get AdjImg OK.", "已做校准设定."};
// kSetLmt0Failed and kSetAdjData1Failed share one Chinese text, as do the two success texts, which
// differ in English only by a period.
inline constexpr Text kSetLmt0Failed{"ERR: T_SetLmt0 failed.", "操作失败!"};
inline constexpr Text kLmt0Success{"Success", "操作成功."};
inline constexpr Text kSetAdjData1Failed{"ERR: T_SetAdjData1 failed!", "操作失败!"};
inline constexpr Text kAdjData1Success{"Success.", "操作成功."};
// A console line whose ret prints as two upper-case hex digits with a leading zero (ret 5 prints
// 0x05), followed by Lmt0 as a decimal.
inline constexpr Text kAdjustDataLine{"rud_get_adjustdata. ret=0x%02X. Lmt0=%d\n",
                                      "rud_get_adjustdata. ret=0x%02X. 初步阀值=%d\n"};
// Unlike kAdjustDataLine, this line prints ret as a decimal, followed by Lmt1 and the bad pixel
// count.
inline constexpr Text kSetAdjData1Line{"T_SetAdjData1. ret=%d, Lmt1=%d,BadPixelNum=%d\n",
                                       "T_SetAdjData1. ret=%d, 最终阀值=%d,坏点个数=%d\n"};
inline constexpr Text kNoAdjData0Line{"No AdjData0 since the module was opened.\n",
                                      "No AdjData0 since the module was opened.\n"};

// ---- Settings ----
inline constexpr Text kSetPathFirst{"Please set template path first!", "请设置模版路径!"};
inline constexpr Text kPathNotExist{"ERR: The Tmp_Path is not exist!", "ERR: 文件路径不存在!"};
// Status texts break their lines with \r\n, while the console lines (the names ending in Line) end
// with a single \n.
inline constexpr Text kSetOk{"Set OK!\r\nNow you can start Enroll and Start!", "设置成功！\r\n可以开始录入和搜索."};
inline constexpr Text kFinished{"Do Finish!\r\nThe scene has been cleaned up and written back.",
                                "操作结束。\r\n现场已清理，回写完成!"};
// Here %s is the path of the file that could not be written or read.
inline constexpr Text kWriteFailed{"ERR: Write file failed! %s", "ERR: Write file failed! %s"};
inline constexpr Text kReadFailed{"ERR: Read file failed! %s", "ERR: Read file failed! %s"};
// Takes an edit's label, then its min and max from EditRule, for read_controls' out-of-range
// message; kNotAnInteger takes the label alone.
inline constexpr Text kOutOfRange{"%s: Please enter an integer between %d and %d.", "%s: 请输入 %d 到 %d 之间的整数."};
inline constexpr Text kNotAnInteger{"%s: Please enter an integer.", "%s: 请输入整数."};

// ---- Workers ----
inline constexpr Text kTouch{">>Please touch on you finger...", ">>请将手指平放在传感器上..."};
// Takes the capture number, the time in ms and a percentage. The %% prints one percent sign, so a
// percentage of 50 shows as JF=50%.
inline constexpr Text kVeCaptureOk{"<%d>.Capture OK! \r\nTime %d ms. JF=%d%%.\r\n\r\n>>Please Re-touch you finger...",
                                   "<%d>.Capture OK! \r\n耗时 %d 毫秒. 占比 %d%%.\r\n\r\n>>请重新放手指..."};
// These are three English wordings of one error that differ only in the final period and letter
// case, and all three share one Chinese text.
inline constexpr Text kShowFailedVe{"ERR: Show img failed", "ERR: 显示图像异常"};
inline constexpr Text kShowFailed{"ERR: Show img failed.", "ERR: 显示图像异常"};
inline constexpr Text kShowFailedSearch{"ERR: Show Img failed.", "ERR: 显示图像异常"};
inline constexpr Text kImg16bit8Failed{"Img16bit8 failed. ret=%d\r\n\r\n>>Please Re-touch you finger...",
                                       "Img16bit8 failed. ret=%d\r\n\r\n>>请重新放手指..."};
// This numbers the capture like kVeCaptureOk but shows no percentage; kCaptureOk has neither the
// number nor the percentage.
inline constexpr Text kRaCaptureOk{"<%d>.Capture OK! \r\nTime %d ms. \r\n\r\n>>Please Re-touch you finger...",
                                   "<%d>.Capture OK! \r\n耗时 %d 毫秒. \r\n\r\n>>请重新放手指..."};
inline constexpr Text kCaptureOk{"Capture OK! \r\nTime %d ms. \r\n\r\n>>Please Re-touch you finger...",
                                 "Capture OK! \r\n耗时 %d 毫秒. \r\n\r\n>>请重新放手指..."};
inline constexpr Text kJudgeExFailed{"JudgeFinger_EnrolandMatch failed. ret=%d\r\n\r\n>>Please Re-touch you finger...",
                                     "JudgeFinger_EnrolandMatch failed. ret=%d\r\n\r\n>>请重新放手指..."};
inline constexpr Text kExtractFailedEnroll{"[ERR]: ExtractFinger failed(ret=%d). Please Re-touch you finger!\r\n",
                                           "[ERR]: 提取特征失败(ret=%d). 请重新录入!\r\n"};
inline constexpr Text kExtractFailedSearch{"[ERR]: ExtractFinger(ret=%d). Please Re-touch!\r\n",
                                           "[ERR]: 提取特征失败(ret=%d). 请重新录入!\r\n"};
inline constexpr Text kEnrollFailed{"%d. [ERR] EnrollFinger failed.(ret=%d). Please Re-touch!\r\n",
                                    "%d. [ERR] 特征合模版失败(ret=%d). 请重新录入!\r\n"};
// Takes the time in ms, then Size_MB, then the number shown before the next prompt;
// kEnrollFinished takes the time and the finger id.
inline constexpr Text kEnrollOk{"Capture OK! Time %d ms.\r\nEnroll OK. Size_MB=%d\r\n\r\n>>%d.Please Re-touch you finger...",
                                "Capture OK! 耗时 %d 毫秒.\r\n录入成功. Size_MB=%d\r\n\r\n>>%d.请再次放手指..."};
inline constexpr Text kEnrollFinished{"Capture OK! Time %d ms.\r\nEnroll Finished.FgID=%d\r\n",
                                      "Capture OK! 耗时 %d 毫秒.\r\n录入结束。FgID=%d\r\n"};
// Takes the time, the finger id, a text and the score, in that order; kSearchFailed takes the time
// and ret.
inline constexpr Text kSearchOk{
    "Capture OK! Time %d ms.\r\nSearck OK, nFgID=%d, %s,Score=%d\r\n\r\n>>Please Re-touch you finger...",
    "Capture OK! 耗时 %d 毫秒.\r\n搜索到指纹,nFgID=%d, %s,得分=%d\r\n\r\n>>请放手指..."};
inline constexpr Text kSearchFailed{"Capture OK! Time %d ms.\r\nSearch failed,ret=%d\r\n>>Please Re-touch you finger...",
                                    "Capture OK! 耗时 %d 毫秒.\r\n搜索失败,ret=%d\r\n>>请重新放手指..."};
inline constexpr Text kRewriteLine{"Re-write template. nSize_MB=%d, szFile=%s\n", "回写模版. nSize_MB=%d, szFile=%s\n"};

// ---- Finger boxes ----
inline constexpr Text kAskDelete{"Are you sure to delete current finger(Y/N)", "是否删除当前手指？(Y/N)"};
inline constexpr Text kDeletedLine{"Delete finger OK. fgID=%d, ret=%d\n", "删除手指。fgID=%d, ret=%d\n"};
inline constexpr Text kAskEnroll{"Are you sure to enroll current finger? (Y/N)", "是否对当前手指进行录入？(Y/N)"};
inline constexpr Text kStartEnrollLine{"Start to Enroll... (FgID=%d)\n", "开始录入手指... (FgID=%d)\n"};

// The finger names of fingers 1..10.
inline constexpr Text kFingerNames[10] = {
    {"LEFT-1", "左手-小指"},  {"LEFT-2", "左手-环指"},  {"LEFT-3", "左手-中指"},  {"LEFT-4", "左手-食指"},
    {"LEFT-5", "左手-拇指"},  {"RIGHT-5", "右手-拇指"}, {"RIGHT-4", "右手-食指"}, {"RIGHT-3", "右手-中指"},
    {"RIGHT-2", "右手-环指"}, {"RIGHT-1", "右手-小指"},
};

}  // namespace text
}  // namespace sensorbench
