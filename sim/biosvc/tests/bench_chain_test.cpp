// The service on the simulated bench, as a program started with TOOLKIT_DEVICES=sim meets it:
// the bench's production-calibrated module running its firmware, with the fingers of its
// schedule on the sensor, captured through SensorLink and judged by the engine; a long run of
// control calls and identifications leaves the memory as it was.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench/bench.h"
#include "devices/device_bus.h"
#include "fingers/schedule.h"
#include "heap_in_use.h"
#include "platform/clock.h"
#include "qv03/module.h"
#include "qv03/scheduled_frames.h"
#include "service_fixture.h"
#include "wbfplug/wbf_ioctl.h"

namespace biosvc_test {
namespace {

namespace fs = std::filesystem;
using fingers::Scene;
using Kind = fingers::Scene::Kind;

// The bench with the module only, and the service over it.
class BenchChain : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(dir_); }
  void TearDown() override {
    if (own_) own_->service.close();
    own_.reset();
    scoped_bus_.reset();
    bench_.reset();
    fs::remove_all(dir_);
  }
  // Three enrollment placements of finger 3 first, then `then`; the service opened over it.
  void start(std::vector<Scene> then) {
    bench::Settings settings;
    settings.folder = dir_.string();
    settings.probe.reset();
    for (int k = 1; k <= 3; ++k) settings.schedule.push_back({Kind::Finger, 3, k, 1});
    settings.schedule.insert(settings.schedule.end(), then.begin(), then.end());
    bench_ = std::make_unique<bench::Bench>(std::move(settings));
    ASSERT_NE(bench_->module(), nullptr);
    scoped_bus_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
    own_ = std::make_unique<ModuleService>();
    ASSERT_TRUE(own_->service.is_open());
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  const fs::path dir_ = fs::path(::testing::TempDir()) / ("biosvc_bench_" + std::to_string(getpid()));
  std::unique_ptr<bench::Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> scoped_bus_;
  std::unique_ptr<ModuleService> own_;
};

TEST_F(BenchChain, ScheduledFingersAreEnrolledIdentifiedAndImpostorsRefused) {
  // A fresh placement of finger 3, then finger 4.
  start({{Kind::Finger, 3, fingers::kEnrollmentImpressions + 1, 1},
         {Kind::Finger, 4, fingers::kEnrollmentImpressions + 1, 1}});
  biosvc::BioService& service = own_->service;
  ASSERT_EQ(service.enroll(biosvc::sid_identity(901), 1), S_OK);
  ASSERT_EQ(own_->storage.records().size(), 1u);

  WINBIO_IDENTITY who{};
  uint8_t sub = 0;
  uint32_t reject = 0;
  EXPECT_EQ(service.identify(&who, &sub, &reject), S_OK);
  EXPECT_TRUE(biosvc::same_identity(who, biosvc::sid_identity(901)));
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(service.identify(&who, &sub, &reject), WINBIO_E_UNKNOWN_ID);
  // A capture counts as served once the module is done with it; the last is still in hand.
  EXPECT_EQ(bench_->sensor()->schedule().captures_served(), 4u) << "one capture per scheduled scene";
}

// The service serves a program for as long as it runs: neither the sensor driver nor the storage
// records the calls, and the module none of its exchanges, so the memory stays as it was.
TEST_F(BenchChain, ALongRunOfControlCallsAndIdentificationsLeavesTheMemoryAsItWas) {
  start({{Kind::Finger, 3, fingers::kEnrollmentImpressions + 1, 1000}});
  biosvc::BioService& service = own_->service;
  ASSERT_EQ(service.enroll(biosvc::sid_identity(901), 1), S_OK);
  const auto run = [&](int calls, int identifications) {
    const uint8_t zero[4] = {};
    uint8_t out[WBF_SN_VERSION_SIZE] = {};
    size_t received = 0;
    uint32_t status = 0;
    for (int i = 0; i < calls; ++i) {
      ASSERT_EQ(service.control_unit(WINBIO_COMPONENT_SENSOR, IOCTL_BIO_GET_SN_VERSION, zero, sizeof zero, out,
                                     sizeof out, &received, &status, false),
                S_OK);
      ASSERT_EQ(service.control_unit(WINBIO_COMPONENT_SENSOR, IOCTL_BIO_SET_ACTION, zero, sizeof zero, nullptr, 0,
                                     &received, &status, false),
                S_OK);
    }
    for (int i = 0; i < identifications; ++i) {
      WINBIO_IDENTITY who{};
      uint8_t sub = 0;
      uint32_t reject = 0;
      ASSERT_EQ(service.identify(&who, &sub, &reject), S_OK);
    }
  };
  run(1000, 1);
  const std::size_t before = testsupport::heap_in_use();
  for (int round = 0; round < 10; ++round) run(2000, 1);
  const std::size_t after = testsupport::heap_in_use();
  EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << (after - before) << " bytes";
  EXPECT_TRUE(own_->driver.codes.entries().empty());
  EXPECT_TRUE(own_->driver.actions.entries().empty());
  EXPECT_TRUE(own_->driver.capture_parameters.entries().empty());
  EXPECT_TRUE(own_->storage.calls.entries().empty());
  EXPECT_TRUE(bench_->module()->host().in_packets.entries().empty());
  EXPECT_TRUE(bench_->module()->chip().sensor.writes.entries().empty());
}

}  // namespace
}  // namespace biosvc_test
