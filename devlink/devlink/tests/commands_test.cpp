// DevLink's command calls, error texts and its own sensor calls against the scripted module.
#include <gtest/gtest.h>

#include <cstring>

#include "bench.h"
#include "module_protocol.h"
#include "platform/language.h"

using namespace bench;
using Bytes = std::vector<uint8_t>;

// Declared with C linkage so the module protocol header can be exercised from plain C; the test
// expects a 6-byte request header written and 6 returned.
extern "C" int module_protocol_c_request(uint8_t* out, uint8_t cmd, uint16_t len);
extern "C" int module_protocol_c_sizes(void);

TEST(ModuleProtocolHeader, BuildsAsPlainC) {
  uint8_t request[6] = {};
  EXPECT_EQ(module_protocol_c_request(request, CMD_DIY, 0x1234), 6);
  // The length 0x1234 comes last, low byte first (34 12), the same order the transport reads cLen
  // in.
  EXPECT_EQ(Bytes(request, request + 6), Bytes({0xEF, 0x01, 0xFE, 0x00, 0x34, 0x12}));
  EXPECT_EQ(module_protocol_c_sizes(), 6 + 4 + 32);
}

// Code 9 and codes outside 0..9, such as -1 and 209, all give the unknown-error text in either
// language.
TEST(Err2Str, TextsInBothLanguages) {
  const struct {
    int code;
    const char* english;
    const char* chinese;
  } cases[] = {
      {0, "Success", "成功"},
      {1, "Fail", "失败"},
      {2, "Command error", "命令错误"},
      {3, "Param error", "参数错误"},
      {4, "Time out", "超时"},
      {5, "ECC Error", "校验错误"},
      {6, "Write data error!", "写入数据时失败!"},
      {7, "Read data error!", "读取数据时失败!"},
      {8, "Package error", "包收发错误"},
      {9, "Unknow error!", "未知错误"},
      {-1, "Unknow error!", "未知错误"},
      {209, "Unknow error!", "未知错误"},
  };
  // Each case runs under both languages by overriding the system default language id.
  for (const uint16_t lang : {platform::kLangEnglish, platform::kLangChinese}) {
    platform::set_system_default_lang_id(lang);
    for (const auto& c : cases) {
      char text[64];
      // Filling with 'x' lets the check below see whether the byte after the terminating zero was
      // overwritten.
      std::memset(text, 'x', sizeof text);
      EXPECT_EQ(QV_Err2Str(c.code, text), 0);
      const char* expected = lang == platform::kLangChinese ? c.chinese : c.english;
      EXPECT_STREQ(text, expected) << c.code;
      EXPECT_LE(std::strlen(text) + 1, static_cast<std::size_t>(QV_ERR_TEXT_MAX));
      EXPECT_EQ(text[std::strlen(expected) + 1], 'x') << "wrote past the text of " << c.code;
    }
  }
  // Clears the language override so later tests see the real default; a null output buffer must
  // still give 0.
  platform::set_system_default_lang_id(std::nullopt);
  EXPECT_EQ(QV_Err2Str(0, nullptr), 0);
}

namespace {

using CommandTest = OpenModuleBench;

}  // namespace

// The module answers CMD_GET_DEV_CONFIG with a command error, which comes back unchanged after
// exactly one request and with no debug line.
TEST_F(CommandTest, DeviceConfigurationIsNotServedByThisModule) {
  uint8_t cfg[64];
  EXPECT_EQ(QV_GetDevConfig(h, cfg), RT_COMMAND_ERR);
  ASSERT_EQ(module->requests().size(), 1u);
  EXPECT_EQ(module->requests()[0].cmd, CMD_GET_DEV_CONFIG);
  EXPECT_EQ(debug, "");
}

TEST_F(CommandTest, PassThroughWritesADebugLineExceptForFrameCaptures) {
  uint8_t recv[8000];
  int n = 0;
  const uint8_t capture[1] = {0x01};
  EXPECT_EQ(QV_DIYTrans(h, capture, 1, recv, &n), 0);
  EXPECT_EQ(debug, "");
  const uint8_t read_calib[1] = {0xF5};
  EXPECT_EQ(QV_DIYTrans(h, read_calib, 1, recv, &n), 0);
  EXPECT_EQ(debug, "[VESK][ZO600]: QV_DIYTrans. pSend[0]=0xF5\n");
  // With no calibration stored, the module answers the read with the single byte
  // MP_ANSWER_NO_CALIB.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(recv[0], MP_ANSWER_NO_CALIB);
}

// The three payload bytes go through unchanged; the one-byte answer 0 overwrites the 0xEE preset
// in recv[0].
TEST_F(CommandTest, PassThroughToThresholdsOverUsb) {
  const uint8_t send[3] = {0xF7, 0x27, 0x10};
  uint8_t recv[4] = {0xEE};
  int n = 0;
  EXPECT_EQ(QV_DIYTrans(h, send, 3, recv, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(recv[0], 0);
}

// frame_call passes only when more than 6912 bytes came and byte 6912 is 0; any other reply gives
// 1, a transport fault its own code.
TEST_F(CommandTest, FrameCallsTestTheByteAfterTheFrame) {
  Bytes frame(6912, 0xEE);
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h, frame.data()), 0);
  EXPECT_EQ(frame, module->frame);

  module->finger_arrives = false;  // the fail answer [1]
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h, frame.data()), 1);
  // Frame plus a status byte of 5: long enough, but the nonzero byte after the frame makes the
  // call return 1.
  Bytes bad = module->frame;
  bad.push_back(5);
  module->script_reply({RT_OK, bad});
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h, frame.data()), 1);
  // Longer than the 6937-byte buffer: refused by the receive.
  module->script_reply({RT_OK, Bytes(6938, 0)});
  // The receive drains all 6938 bytes so the stream stays in step, then reports RT_PACKAGE_ERR,
  // which frame_call returns as is.
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h, frame.data()), RT_PACKAGE_ERR);
  // Both a null handle and -1 are refused by handle_of before any request is sent.
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(nullptr, frame.data()), RT_PARAM_ERR);
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(reinterpret_cast<void*>(-1), frame.data()), RT_PARAM_ERR);
}

TEST_F(CommandTest, StoredImageIsTheFrameOfTheCalibrationRecord) {
  Bytes out(6912, 0xEE);
  EXPECT_EQ(QVH_RA5131A_GetAdjustImg(h, out.data()), 1);  // no record stored: no 209 here
  Bytes record(CALIB_RECORD_SIZE);
  // Values i % 251 make neighbouring bytes differ, so a copy taken from the wrong offset fails the
  // comparison.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i % 251);
  record[CALIB_RECORD_DEFECT_COUNT] = 0;  // fewer than 256 defects
  module->store_calibration(record);
  // A 7000-byte buffer prefilled with 0xEE shows any write past the 6912-byte image.
  Bytes big(7000, 0xEE);
  EXPECT_EQ(QVH_RA5131A_GetAdjustImg(h, big.data()), 0);
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 6912, record.begin()));
  EXPECT_EQ(big[6912], 0xEE);  // exactly the image part
  record[CALIB_RECORD_DEFECT_COUNT] = 1;  // 256 defects or more: the older test fails
  module->store_calibration(record);
  EXPECT_EQ(QVH_RA5131A_GetAdjustImg(h, big.data()), 1);
}

// The result is the first byte of a non-empty reply, 1 for an empty one, or the exchange's own
// status; the payload is the single byte 0xF6.
TEST_F(CommandTest, UpdateAdjustImgGivesTheFirstByteOfTheGainCheck) {
  EXPECT_EQ(QVH_RA5131A_UpdateAdjustImg(h), module->frame[0]);
  EXPECT_EQ(module->requests().back().payload, Bytes({0xF6}));
  module->frame[0] = 0;
  EXPECT_EQ(QVH_RA5131A_UpdateAdjustImg(h), 0);
  module->script_reply({RT_OK, {}});
  EXPECT_EQ(QVH_RA5131A_UpdateAdjustImg(h), 1);
  module->script_reply({RT_OK, {MP_ANSWER_FAIL}});
  EXPECT_EQ(QVH_RA5131A_UpdateAdjustImg(h), 1);
  module->script_reply({RT_ECC_ERR, {}});
  EXPECT_EQ(QVH_RA5131A_UpdateAdjustImg(h), RT_ECC_ERR);
  EXPECT_EQ(QVH_RA5131A_UpdateAdjustImg(nullptr), RT_PARAM_ERR);
}

// Column c carries sample 40·c, so columns 0, 47 and 86 hold 0, 1880 and 3440; the expected greys
// 255, 129 and 0 show the lowest sample gives the brightest pixel.
TEST_F(CommandTest, GreyCaptureOfTheLargerSensor) {
  module->frame = ve5111a_ramp();
  Bytes image(9216, 0xEE);
  ASSERT_EQ(QVH_G_GetImg(h, image.data()), 0);
  EXPECT_EQ(image[0], 255);
  EXPECT_EQ(image[47], 129);
  EXPECT_EQ(image[95 * 96 + 86], 0);

  // 13824 bytes carry the frame but no status byte after it.
  module->script_reply({RT_OK, ve5111a_ramp()});
  std::fill(image.begin(), image.end(), 0xEE);
  EXPECT_EQ(QVH_G_GetImg(h, image.data()), 1);
  // A flat frame is expected to be refused with 1, leaving the caller's image untouched at 0xEE.
  module->frame = Bytes(13824, 0x80);  // flat
  EXPECT_EQ(QVH_G_GetImg(h, image.data()), 1);
  EXPECT_EQ(image[0], 0xEE);
  // QVH_G_GetAdjImg ignores its argument and returns 0.
  EXPECT_EQ(QVH_G_GetAdjImg(7), 0);
  EXPECT_EQ(QVH_G_GetImg(nullptr, image.data()), RT_PARAM_ERR);
}

// These calls only forward to the shared imaging code, so each result here is that code's answer
// for the same input.
TEST(DevLinkImageCalls, SameCodeAsTheSharedImageWork) {
  std::vector<uint8_t> uniform(96 * 96, 128);
  uint8_t range = 0, dark = 0;
  EXPECT_EQ(QVH_JudgeFinger(96, 96, uniform.data(), &range, &dark, 101), 1);
  EXPECT_EQ(QVH_JudgeFinger(5, 96, uniform.data(), &range, &dark, 101), 1);
  char path[QVH_PATH_MAX];
  ASSERT_EQ(QVH_GetPathName(path, 1), 0);
  EXPECT_STREQ(path, "devlink_tests");
  EXPECT_EQ(QVH_GetPathName(path, 3), 1);
  uint8_t data[4];
  EXPECT_EQ(QVH_GetImgDataFromBMP("/nonexistent/x.bmp", data, nullptr, nullptr), 1);
}
