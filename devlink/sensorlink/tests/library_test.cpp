// The shared library as a program linked against SensorLink sees it: SensorLink's calls, not
// DevLink's older ones of the same names, with the loopback IoBridge carrying the bridge.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

#include "devices/sim_bus.h"
#include "iobridge/iobridge.h"
#include "module_protocol.h"
#include "sensorlink/sensorlink.h"
#include "sim/fp_module.h"

namespace {

using GetAdjustImg = int (*)(void*, uint8_t*);

// Each test opens a bridge handle through the exported QVH_OpenDeviceDIY over a simulated module's
// write and read channels, and closes it again in TearDown.
class SensorLinkLibrary : public ::testing::Test {
 protected:
  std::shared_ptr<sim::FpModule> module = std::make_shared<sim::FpModule>();
  void* h = nullptr;
  void SetUp() override { ASSERT_EQ(QVH_OpenDeviceDIY(&h, module->write_channel(), module->read_channel()), 0); }
  // A test that closes h itself sets it to nullptr afterwards, so this second close gets a null
  // handle rather than a closed one.
  void TearDown() override { QVH_CloseDevice(h); }
};

}  // namespace

TEST_F(SensorLinkLibrary, ASensorLinkCallerGetsSensorLinksCalls) {
  uint8_t b[1];
  int done = 0;
  // The delivered hook library answers 0 even for a null channel, while the loopback one answers
  // 1, so this result proves which hook library is loaded.
  ASSERT_EQ(Vesk_ReadFile(nullptr, b, 1, &done), 1);  // the loopback IoBridge is loaded
  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE);
  // SensorLink's own call turns the module's no-calibration answer into QVH_NO_CALIB_DATA (209).
  EXPECT_EQ(QVH_RA5131A_GetAdjustImg(h, record.data()), QVH_NO_CALIB_DATA);
  uint8_t info[TDEVINFO_SIZE] = {};
  EXPECT_EQ(QVH_GetDevInfo(h, info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info)), "RE5131Z_OV0.09");
  EXPECT_EQ(QVH_RA5131A_T_SetLmt0(h, 0x1234), 0);
  EXPECT_EQ(module->thresholds, (std::array<uint8_t, 2>{0x12, 0x34}));
}

TEST_F(SensorLinkLibrary, BothLibrariesKeepTheirOwnCallsInOneProcess) {
  // RTLD_NOLOAD only finds libraries already in the process; each successful dlopen adds a
  // reference, which the dlclose calls at the end give back.
  void* sensorlink = dlopen(SENSORLINK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  void* devlink = dlopen(DEVLINK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);  // loaded as SensorLink's import
  ASSERT_NE(sensorlink, nullptr);
  ASSERT_NE(devlink, nullptr);
  auto own = reinterpret_cast<GetAdjustImg>(dlsym(sensorlink, "QVH_RA5131A_GetAdjustImg"));
  auto older = reinterpret_cast<GetAdjustImg>(dlsym(devlink, "QVH_RA5131A_GetAdjustImg"));
  // The same name resolves to two different functions: on the same module reply SensorLink's
  // returns 209 and DevLink's older form returns 1.
  ASSERT_NE(own, older);
  std::vector<uint8_t> out(7000);
  EXPECT_EQ(own(h, out.data()), QVH_NO_CALIB_DATA);
  EXPECT_EQ(older(h, out.data()), 1);
  // The program's own reference to the name binds to SensorLink's function.
  EXPECT_EQ(own, &QVH_RA5131A_GetAdjustImg);
  dlclose(devlink);
  dlclose(sensorlink);
}

TEST_F(SensorLinkLibrary, OpenByNumberReachesTheModulesOnTheDeviceBus) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  // g starts at a marker so the test can see that a failed open (1, with no module on the bus)
  // leaves *out unchanged.
  void* g = reinterpret_cast<void*>(0x42);
  EXPECT_EQ(QVH_OpenDevice(0, &g), 1);
  EXPECT_EQ(g, reinterpret_cast<void*>(0x42));

  auto usb = std::make_shared<sim::FpModule>();
  usb->attach_usb(bus, "\\\\?\\usb#vid_7a41&pid_0101#6&1#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}");
  // Only after a simulated USB module is attached does device 0 open.
  ASSERT_EQ(QVH_OpenDevice(0, &g), 0);
  std::vector<uint8_t> frame(MP_FRAME_SIZE);
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(g, frame.data()), 0);
  EXPECT_EQ(frame, usb->frame);
  EXPECT_EQ(QVH_CloseDevice(g), 0);
  // Closing gives back every bus handle that the open took.
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

TEST_F(SensorLinkLibrary, CloseGoesThroughTheHook) {
  // The loopback close hook calls the read channel's close function exactly once, with the read
  // channel as its first channel.
  EXPECT_EQ(QVH_CloseDevice(h), 0);
  ASSERT_EQ(module->bridge_closes().size(), 1u);
  EXPECT_EQ(module->bridge_closes()[0].first, module->read_channel());
  h = nullptr;
}

TEST(SensorLinkFiles, BmpRoundTripAndProgramPath) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("sensorlink_" + std::to_string(getpid()) + ".bmp")).string();
  std::vector<uint8_t> image(64 * 72);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 241);
  ASSERT_EQ(QVH_SetImhData2BMP(path.c_str(), image.data(), 64, 72), 0);
  // A 1078-byte header (14 file bytes, 40 info bytes, 256 palette entries of 4 bytes) plus 64 x 72
  // = 4608 pixel bytes; rows of 64 bytes are already a multiple of 4, so no padding is added.
  EXPECT_EQ(std::filesystem::file_size(path), 1078u + 4608u);
  std::vector<uint8_t> back(64 * 72);
  int w = 0, hgt = 0;
  ASSERT_EQ(QVH_GetImgDataFromBMP(path.c_str(), back.data(), &w, &hgt), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(hgt, 72);
  EXPECT_EQ(back, image);
  std::filesystem::remove(path);
  // A path in a folder that does not exist makes the write fail with 1.
  EXPECT_EQ(QVH_SetImhData2BMP("/nonexistent-folder/x.bmp", image.data(), 64, 72), 1);

  char name[QVH_PATH_MAX];
  ASSERT_EQ(QVH_GetPathName(name, 1), 0);
  // Kind 1 yields only the name of the running test program, with no folder.
  EXPECT_STREQ(name, "sensorlink_library_tests");
  EXPECT_EQ(QVH_GetPathName(nullptr, 0), 1);
  EXPECT_EQ(QVH_G_GetAdjImg(0), 0);
  std::vector<uint8_t> flat(96 * 96, 9);
  // A uniform 96 x 96 image judged with minBlocks 101 gets 1, and null count outputs are accepted.
  EXPECT_EQ(QVH_JudgeFinger(96, 96, flat.data(), nullptr, nullptr, 101), 1);
}
