// Every text SqiWriter shows: window captions, control texts, log lines and message boxes, in one
// place. They are the program's own and are shown exactly as written here.
#pragma once

namespace sqiwriter::text {

// ---- Main dialog ----
inline constexpr const char* kAppTitle = "SqiWriter";
// The main dialog's caption; kAppTitle instead titles the invalid-path box.
inline constexpr const char* kCaption = "一键式烧写外部Flash和内部Flash";
inline constexpr const char* kAboutEntry = "关于 SqiWriter(&A)...";
inline constexpr const char* kAboutTitle = "关于 SqiWriter";
inline constexpr const char* kAboutText = "SqiWriter 1.0 版";
inline constexpr const char* kGroupData = "烧写数据(带格式的DAT文件)";
inline constexpr const char* kGroupActions = "操作";
inline constexpr const char* kGroupInfo = "信息";
// Also serves as the title of the file chooser that Controller::browse opens.
inline constexpr const char* kBrowse = "DAT";
inline constexpr const char* kInnerCheck = "内部Flash:";
inline constexpr const char* kOuterCheck = "外部Flash:";
inline constexpr const char* kBurn = "一键烧写";
inline constexpr const char* kErase = "擦除标志";
inline constexpr const char* kMergeButton = "烧写数据合成";
inline constexpr const char* kExit = "退出";
// Alternating description and pattern fields separated by '|' and closed by an empty pair: the
// first pair lists .dat files only, the second every file.
inline constexpr const char* kDatFilter = "DAT烧写文件(*.dat)|*.dat|All Files(*.*)|*.*||";
// Shown by Controller::choose when the chosen path does not open as a regular file.
inline constexpr const char* kInvalidPath = "Error : 无效文件路径.";
inline constexpr const char* kHelpTitle = "温馨提示";
// Lines are separated by "\r\n"; the three shortcuts match show_help, choose_mode and
// toggle_erase_button.
inline constexpr const char* kHelp =
    "Kito秘籍如下:\r\n\r\nCtrl + Alt + H : 密籍显示\r\nCtrl + Alt + B : 选择烧写模式\r\nCtrl + 1 : 显示/隐藏 特殊功能按钮.";
inline constexpr const char* kInfoTitle = "信息提示";
// Text of the success box that ends both burn modes, shown under kInfoTitle; the trailing tab is
// part of the text.
inline constexpr const char* kDone = "操作成功!\t";

// ---- Burn-mode dialog ----
inline constexpr const char* kModeCaption = "SQI烧写模式选择";
inline constexpr const char* kModeLabel = "烧写方式:";
// The leading numbers match Settings::burn_mode: 0 runs the key-device burn, 1 the DevLink burn.
inline constexpr const char* kMode0 = "0、Orvane模式（NK方式烧写SQI）";
inline constexpr const char* kMode1 = "1、通用模式（QV方式烧写SQI）";

// ---- Log of a burn ----
inline constexpr const char* kChecking = "开始检查各项参数...";
// Mode 0 logs this when the internal image is missing and kNoSqiData when the external one is;
// mode 1 logs kNothingChosen when no checked box has a file.
inline constexpr const char* kNoBurnData = "【错误】未加载Burn数据文件!";
inline constexpr const char* kNoSqiData = "【错误】未加载SQI数据文件!";
inline constexpr const char* kNothingChosen = "【错误】未选择烧写文件!";

// Mode 0.
inline constexpr const char* kCarrierStart = "一、开始加载SQI搬运程序.";
inline constexpr const char* kCarrierReadFailed = "【错误】获取SQI搬运程序数据失败!";
inline constexpr const char* kCarrierRead = ".> 读取SQI搬运程序数据成功.";
inline constexpr const char* kQvOpenFailed = "【错误】打开QV设备失败!";
inline constexpr const char* kQvOpened = ".> 打开QV设备成功.";
inline constexpr const char* kCarrierBurnFailed = "【错误】下载SQI搬运程序失败!";
inline constexpr const char* kCarrierBurnt = ".> 下载SQI搬运程序成功.";
// Logged only after a successful burn_and_close, and once more at the end of mode 1.
inline constexpr const char* kQvClosed = ".> 关闭QV设备.";
inline constexpr const char* kRestarting = "设备正在重新启动...";
inline constexpr const char* kSqiStart = "二、开始烧写外部SQI.";
inline constexpr const char* kNkTrying = "尝试打开NK设备...";
// Box that reopen shows after kKeyOpenPromptAfter failed key opens; kQvPrompt, shown after
// kChipOpenPromptAfter failed chip opens, differs by one blank line.
inline constexpr const char* kNkPrompt = "【错误】\r\n多次尝试打开设备均失败!\r\n注意：请设备重新上下电后按【确定】!!!";
inline constexpr const char* kNkOpenFailed = "【错误】多次尝试打开NK设备均失败!";
inline constexpr const char* kNkOpened = ".> 打开NK设备成功";
inline constexpr const char* kSqiDownload = "开始下载SQI...";
inline constexpr const char* kSqiDownloadFailed = "【错误】下载SQI数据失败!";
inline constexpr const char* kSqiDownloaded = ".> 下载SQI数据成功.";
inline constexpr const char* kFlagClearing = "开始清理标志位，准备烧写设备程序...";
inline constexpr const char* kFlagCleared = ".> 清除标志位成功.";
inline constexpr const char* kFlagClearFailed = "【错误】清除标志位失败!";
// The key took the request and went away before answering: it restarts as it does once its flag
// is cleared, so the burn goes on to find the chip again.
inline constexpr const char* kFlagNoAnswer = "【警告】清除标志位后设备无应答(设备可能正在重新启动).";
inline constexpr const char* kProgramStart = "三、开始烧写设备程序.";
inline constexpr const char* kProgramReadFailed = "【错误】获取程序烧写数据失败!";
inline constexpr const char* kProgramRead = ".> 读取程序烧写数据成功.";
inline constexpr const char* kQvTrying = "开始尝试打开QV设备...";
inline constexpr const char* kQvPrompt = "【错误】\r\n多次尝试打开设备均失败!\r\n\r\n注意：请设备重新上下电后按【确定】!!!";
inline constexpr const char* kQvReopenFailed = "【错误】多次尝试打开QV设备均失败!";
inline constexpr const char* kQvReopened = ".> 打开QV设备成功";
inline constexpr const char* kProgramBurning = "开始烧写设备程序...";
inline constexpr const char* kProgramBurnFailed = "【错误】下载程序烧写数据失败!";
// Mode 1 also logs this line after its internal burn.
inline constexpr const char* kProgramBurnt = ".> 下载程序烧写数据成功.";
// Both modes log this just before the success box.
inline constexpr const char* kSuccess = "【成功】操作成功！";

// Mode 1.
inline constexpr const char* kOpenQv = "1、打开QV设备.";
inline constexpr const char* kOuterStart = "2、烧写外部Flash.";
// Logged when the external box is checked but has no path; the burn continues.
inline constexpr const char* kNoOuterData = ".> 无外部Flash数据.";
inline constexpr const char* kOuterReadFailed = "【错误】读取外部Flash数据失败!";
inline constexpr const char* kOuterRead = ".> 读取外部Flash数据成功.";
inline constexpr const char* kOuterWriteFailed = "【错误】写外部Flash失败!";
inline constexpr const char* kOuterWritten = ".> 烧写外部Flash成功.";
inline constexpr const char* kInnerStart = "3、烧写内部Flash.";
inline constexpr const char* kInnerReadFailed = "【错误】读取Flash烧写数据失败!";
inline constexpr const char* kInnerRead = ".> 读取Flash烧写数据成功.";
inline constexpr const char* kInnerBurning = "正在烧写Flash...";
inline constexpr const char* kInnerBurnFailed = "【错误】下载Flash烧写数据失败!";
// Separator that mode 1 logs before kSuccess.
inline constexpr const char* kRule = "------------------";

// The erase command.
inline constexpr const char* kNkOpenedForErase = "NK设备打开成功.";
inline constexpr const char* kEraseFlagCleared = "擦除标志位成功.";
inline constexpr const char* kEraseFlagFailed = "【失败】擦除标志位失败!";
inline constexpr const char* kEraseNoAnswer = "【警告】擦除标志位后设备无应答(设备可能正在重新启动).";
// Follows kEraseFlagCleared on the key path and on the fallback alike.
inline constexpr const char* kEraseDone = "【成功】擦除操作成功！";
// Logged before the erase command falls back to the USB and removable-disk channels.
inline constexpr const char* kNkOpenFailedForErase = "【ERR】尝试打开NK设备失败!";
inline constexpr const char* kUsbOpened = "打开USB成功.";
inline constexpr const char* kUDiskOpened = "打开UDisk成功.";
// Logged when neither channel opens, which includes a missing VeskAPIEx.
inline constexpr const char* kUnknownProtocol = "【失败】设备协议不识别!";

// ---- Merge dialog ----
inline constexpr const char* kMergeCaption = "DAT合成";
// Three numbered lines joined by "\r\n", split across literals only for length.
inline constexpr const char* kMergeHelp =
    " 1、若干个DAT文件合成为一个带格式DAT文件;\r\n 2、输入DAT文件可以是纯数据，也可以是带格式，程序自动识别;\r\n"
    " 3、带格式DAT指Tarnwell制定的一种烧写格式标准.";
inline constexpr const char* kEntryLabel = "入口地址: 0x";
inline constexpr const char* kOutputLabel = "保存路径:";
inline constexpr const char* kMergeOk = "合成";
inline constexpr const char* kColumnAddress = "数据地址(0x)";
inline constexpr const char* kColumnPath = "数据文件路径(.dat)";
inline constexpr const char* kFormattedMarker = "(格式DAT)";
inline constexpr const char* kMenuExplore = "浏览文件";
inline constexpr const char* kMenuAdd = "增加";
inline constexpr const char* kMenuDelete = "删除";
inline constexpr const char* kMenuClear = "清空列表";
inline constexpr const char* kMenuModify = "修改";
inline constexpr const char* kMenuViewEntry = "查看格式DAT入口地址";
inline constexpr const char* kMenuUseEntry = "使用当前DAT入口地址";
// Default name and extension offered by the save dialog for the merged output.
inline constexpr const char* kSaveDefaultName = "UnDAT";
inline constexpr const char* kSaveDefaultExtension = "*.dat";
inline constexpr const char* kSaveFilter = "DAT格式数据(*.dat)|*.dat||";
inline constexpr const char* kInvalidFile = "Error : 无效文件. \r\n\r\n请检查文件是否存在.  ";
inline constexpr const char* kNoRowToModify = "未选择要修改的项！";
inline constexpr const char* kNoRowToDelete = "未选择要删除的项！";
// Two %s placeholders: the row's address first, then its path.
inline constexpr const char* kAskDelete = "确定删除此项？（Y/N）\r\n\r\n地址: %s\r\n路径: %s";
inline constexpr const char* kAskClear = "确定删除所有项？（Y/N）";
// The entry is printed with %x and no padding, while kMerged pads it to eight digits with %08x.
inline constexpr const char* kShowEntry = "入口地址: 0x%x\r\n文件路径: %s";
// One %s for the path of the plain file that has no entry address.
inline constexpr const char* kNoEntry = "Error: 获取入口地址失败!\r\n\r\n纯数据文件无入口地址.\r\n文件路径: %s";
inline constexpr const char* kNoEntryAddress = "请设置入口地址!";
inline constexpr const char* kBadEntryAddress = "请输入正确的入口地址!";
inline constexpr const char* kNoRows = "请选择用于合成的数据文件!";
inline constexpr const char* kNoOutput = "请输入合成文件保存路径!";
inline constexpr const char* kOutputFailed = "创建导出文件失败!";
// Both this and kInputDamaged take the input file's path as their single %s.
inline constexpr const char* kInputOpenFailed = "Error: 打开数据文件失败!\r\n文件路径: %s";
inline constexpr const char* kInputDamaged = "Error: 数据文件格式错误!\r\n文件路径: %s";
// Placeholders in order: the entry as %08x, the file count and byte total as %d, then the output
// path as %s.
inline constexpr const char* kMerged =
    "Success!\r\n\r\n入口地址: 0x%08x\r\n本次合成文件数: %d 个\r\n共写入数据: %d Bytes\r\n合成文件路径: %s";

// ---- Item dialog ----
inline constexpr const char* kAddCaption = "新增附加数据项";
// The label ends in "0x" because the address is typed without that prefix.
inline constexpr const char* kAddressLabel = "数据地址:   0x";
inline constexpr const char* kPathLabel = "数据文件路径:";
// Matches AddFileModel::address_enabled, which accepts an address only for a plain file.
inline constexpr const char* kAddressHint = "(带格式文件不需要填此地址)";
inline constexpr const char* kOk = "确定";
inline constexpr const char* kCancel = "取消";
// Same '|' layout as kDatFilter: .dat files, then every file.
inline constexpr const char* kAddFilter = "data File (*.dat)|*.dat|All Files (*.*)|*.*||";
inline constexpr const char* kNoItemPath = "Error: 未设置附件数据文件路径!";
inline constexpr const char* kNoItemAddress = "Error: 未设置数据地址!";
inline constexpr const char* kBadItemAddress = "Error: 数据地址错误!";

}  // namespace sqiwriter::text
