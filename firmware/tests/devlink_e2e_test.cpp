// DevLink, as a program linked against it alone uses it (CmdBench's calls), talking to the real
// command loop of the module firmware over the simulated USB bulk device.
#include <gtest/gtest.h>

#include <vector>

#include "devlink/devlink.h"
#include "e2e_fixture.h"
#include "module_protocol.h"

namespace fwtest {
namespace {

class DevLinkE2e : public HostLibraryTest {
 protected:
  void SetUp() override {
    HostLibraryTest::SetUp();
    ASSERT_EQ(QV_OpenDevice(0, &h_), 0);
  }
  void TearDown() override {
    if (h_) QV_CloseDevice(h_);
    HostLibraryTest::TearDown();
  }
  void* h_ = nullptr;
};

TEST_F(DevLinkE2e, ListsTheModuleByItsInterfacePath) {
  int count = 0;
  std::vector<char> names(QV_LIST_SLOTS * QV_FULL_NAME_SLOT);
  ASSERT_EQ(QV_GetDeviceListFullName(&count, names.data()), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(names.data()), module_->interface_path());
}

TEST_F(DevLinkE2e, DeviceInformationAndConfiguration) {
  uint8_t info[TDEVINFO_SIZE] = {};
  ASSERT_EQ(QV_GetDevInfo(h_, info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info)), "RE5131Z_OV0.09");
  uint8_t cfg[QV_DEV_CONFIG_CAPACITY] = {};
  EXPECT_EQ(QV_GetDevConfig(h_, cfg), RT_COMMAND_ERR);
}

TEST_F(DevLinkE2e, PassThroughSubCommands) {
  std::vector<uint8_t> recv(QV_DIY_TRANS_CAPACITY);
  int len = -1;
  const uint8_t info[] = {MP_SUB_GET_DEV_INFO};
  ASSERT_EQ(QV_DIYTrans(h_, info, 1, recv.data(), &len), 0);
  ASSERT_EQ(len, 32);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recv.data())), "RE5131Z_OV0.09");
  // CmdBench's erase payload is a sub-command this firmware does not serve; nothing happens.
  const auto flash = chip().flash.bytes();
  const uint8_t erase[] = {0xFE, 0x1A, 0x02, 0x00};
  EXPECT_EQ(QV_DIYTrans(h_, erase, 4, recv.data(), &len), RT_COMMAND_ERR);
  module_->advance(qv03::ms(100));
  EXPECT_EQ(chip().flash.bytes(), flash);
  // The thresholds through a typed payload.
  const uint8_t th[] = {MP_SUB_SET_THRESHOLD, 0x30, 0x11};
  ASSERT_EQ(QV_DIYTrans(h_, th, 3, recv.data(), &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(recv[0], MP_ANSWER_OK);
}

TEST_F(DevLinkE2e, OlderSensorCalls) {
  sensor().finger_on(chip().now());
  std::vector<uint8_t> frame(MP_FRAME_SIZE + 1);
  ASSERT_EQ(QVH_RA5131A_GetImgSrc(h_, frame.data()), 0);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + MP_FRAME_SIZE), sensor().last_frame());
}

}  // namespace
}  // namespace fwtest
