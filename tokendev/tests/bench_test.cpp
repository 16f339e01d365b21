// The key among the other simulated devices: TokenDev passes over the module's and the probe's
// drives, DevLink passes over the key's, and no device changes state on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "devices/sim_bus.h"
#include "devlink/devlink.h"
#include "sim/fp_module.h"
#include "sim/security_key.h"
#include "tokendev/tokendev.h"
#include "bench_probe.h"

namespace {

using devices::DriveType;

TEST(FullBench, EachLibraryOpensOnlyItsOwnDeviceAndLeavesTheOthersAsTheyWere) {
  devices::SimBus bus;
  bus.turn_trace_on();
  devices::ScopedBackend scoped(bus);
  auto module = std::make_shared<sim::FpModule>();
  module->set_serial("230615A00017");
  module->attach_drive(bus, 'R', DriveType::Removable);
  const auto probe = bench::attach_probe(bus, 'P');
  auto key = std::make_shared<sim::SecurityKey>();
  key->turn_requests_on();
  sim::attach_key_drive(bus, 'E', DriveType::CdRom, key);
  auto second = std::make_shared<sim::FpModule>();
  second->set_serial("230716B00042");
  second->attach_drive(bus, 'D', DriveType::Removable);

  const auto area = module->area;
  const auto thresholds = module->thresholds;

  // TokenDev: R (the module) and P (the probe) are opened, asked, and closed again.
  void* nk = nullptr;
  ASSERT_EQ(NK_OpenDevice(0, &nk), 1);
  EXPECT_EQ(bus.open_handle_count(), 1u);
  std::string opened;
  for (const auto& e : bus.trace_of(devices::SimOp::Open)) opened += e.path;
  EXPECT_EQ(opened, "\\\\.\\R:\\\\.\\P:\\\\.\\E:");
  ASSERT_EQ(module->requests().size(), 1u);
  EXPECT_EQ(module->requests()[0].cmd, KEY_GET_DEVICE_INFO);
  EXPECT_TRUE(second->requests().empty());
  EXPECT_TRUE(probe.untouched());

  // DevLink's module 1: past the module at R (module 0), the probe and the key, to D.
  void* qv = nullptr;
  ASSERT_EQ(QV_OpenDevice(1, &qv), 0);
  EXPECT_EQ(bus.open_handle_count(), 2u);
  ASSERT_EQ(key->requests().size(), 2u);  // TokenDev's device information, then DevLink's request
  EXPECT_EQ(key->requests()[1].code, CMD_GET_DEV_INFO);
  EXPECT_EQ(second->requests().size(), 1u);
  uint8_t info[QV_DEV_INFO_CAPACITY];
  ASSERT_EQ(QV_GetDevInfo(qv, info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[TDEVINFO_SN]), 12), "230716B00042");

  EXPECT_EQ(QV_CloseDevice(qv), 0);
  EXPECT_EQ(NK_CloseDevice(nk), 1);
  EXPECT_EQ(bus.open_handle_count(), 0u);

  // Nobody changed state.
  EXPECT_EQ(module->area, area);
  EXPECT_EQ(module->thresholds, thresholds);
  EXPECT_FALSE(module->boot_mode.has_value());
  EXPECT_TRUE(probe.untouched());
  EXPECT_TRUE(key->download_flag);
  EXPECT_TRUE(key->cd_area().empty());
  EXPECT_TRUE(std::all_of(key->info_area.begin(), key->info_area.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(key->has_rsa_key());
  EXPECT_FALSE(key->sm1_key().has_value());
  sim::SecurityKey fresh;
  EXPECT_EQ(key->serve({KEY_GEN_RANDOM, 16, 0, {}}).data, fresh.serve({KEY_GEN_RANDOM, 16, 0, {}}).data);
}

}  // namespace
