// The delivered IoBridge moves nothing: a bridge handle over it opens with an empty device
// information and every call on it succeeds without data.
#include <gtest/gtest.h>

#include "devlink/devlink.h"
#include "iobridge/iobridge.h"
#include "platform/debug_output.h"

TEST(DeliveredIoBridge, HooksReportSuccessAndMoveNothing) {
  uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  int done = -7;
  EXPECT_EQ(Vesk_WriteFile(nullptr, buf, 4, &done), 0);
  EXPECT_EQ(Vesk_ReadFile(nullptr, buf, 4, &done), 0);
  EXPECT_EQ(done, -7);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(Vesk_CloseHandle(nullptr, nullptr), 0);
}

TEST(DeliveredIoBridge, DevLinkBridgeHandleWorksWithEmptyReplies) {
  std::string debug;
  platform::set_debug_sink([&](std::string_view text) { debug += text; });
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDeviceDIY(&h, reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20)), 0);
  platform::set_debug_sink(nullptr);
  EXPECT_EQ(debug,
            "[VESK][ZO600]: QV_OpenDeviceDIY\n"
            "[VESK][ZO600]: QV_GetDevInfo\n"
            "[VESK][ZO600]: OpenOK. SN=,Ver=\n");
  uint8_t info[QV_DEV_INFO_CAPACITY];
  std::fill(std::begin(info), std::end(info), 0xEE);
  EXPECT_EQ(QV_GetDevInfo(h, info), 0);
  EXPECT_EQ(info[0], 0xEE);  // no data came
  const uint8_t send[1] = {0xF5};
  uint8_t recv[8] = {0xEE};
  int n = -1;
  EXPECT_EQ(QV_DIYTrans(h, send, 1, recv, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(recv[0], 0xEE);
  EXPECT_EQ(QV_CloseDevice(h), 0);
}
