// The host commands answered by the real command loop, through the simulated USB host.
#include <gtest/gtest.h>

#include "fw_fixture.h"

namespace fwtest {
namespace {

class CommandTest : public ModuleTest {};

TEST_F(CommandTest, DeviceInformationCarriesVersionAndSerial) {
  const Exchange e = exchange(CMD_GET_DEV_INFO, {});
  ASSERT_EQ(e.received, qv03::UsbResult::Ok);
  EXPECT_EQ(e.block, (std::vector<uint8_t>{0x04, 0x00, 0x20, 0x00}));
  std::vector<uint8_t> want(32, 0);
  const std::string version = "RE5131Z_OV0.09";
  std::copy(version.begin(), version.end(), want.begin());
  const std::string sn = "HHN97918ABCD";  // chip record bytes 8..19
  std::copy(sn.begin(), sn.end(), want.begin() + 16);
  EXPECT_EQ(e.data, want);
}

}  // namespace
}  // namespace fwtest
