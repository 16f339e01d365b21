// The shared library as a program linked against DevLink alone sees it, with the loopback IoBridge
// carrying the bridge to a scripted module.
#include <gtest/gtest.h>

#include "devlink/devlink.h"
#include "iobridge/iobridge.h"
#include "module_protocol.h"
#include "sim/fp_module.h"

TEST(DevLinkLibrary, TheLoopbackIoBridgeIsTheOneLoaded) {
  uint8_t b[1];
  int done = 0;
  EXPECT_EQ(Vesk_ReadFile(nullptr, b, 1, &done), 1);  // the delivered library would report success
}

TEST(DevLinkLibrary, ADevLinkCallerGetsDevLinksOwnSensorCalls) {
  auto module = std::make_shared<sim::FpModule>();
  void* h = nullptr;
  ASSERT_EQ(QV_OpenDeviceDIY(&h, module->write_channel(), module->read_channel()), 0);
  std::vector<uint8_t> record(7000, 0xEE);
  EXPECT_EQ(QVH_RA5131A_GetAdjustImg(h, record.data()), 1);  // SensorLink's would give 209
  std::vector<uint8_t> frame(MP_FRAME_SIZE);
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h, frame.data()), 0);
  EXPECT_EQ(frame, module->frame);
  uint8_t info[QV_DEV_INFO_CAPACITY] = {};
  EXPECT_EQ(QV_GetDevInfo(h, info), 0);
  EXPECT_EQ(info[0], 'R');
  EXPECT_EQ(QV_CloseDevice(h), 0);
  EXPECT_EQ(module->bridge_closes().size(), 1u);
}
