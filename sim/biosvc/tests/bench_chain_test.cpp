// The service on the simulated bench, as a program started with TOOLKIT_DEVICES=sim meets it:
// the bench's production-calibrated module running its firmware, with the fingers of its
// schedule on the sensor, captured through SensorLink and judged by the engine.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench/bench.h"
#include "devices/device_bus.h"
#include "fingers/schedule.h"
#include "platform/clock.h"
#include "qv03/scheduled_frames.h"
#include "service_fixture.h"

namespace biosvc_test {
namespace {

namespace fs = std::filesystem;
using fingers::Scene;
using Kind = fingers::Scene::Kind;

TEST(BenchChain, ScheduledFingersAreEnrolledIdentifiedAndImpostorsRefused) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock{clock};
  const fs::path dir = fs::path(::testing::TempDir()) / ("biosvc_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);

  // Three enrollment placements of finger 3, then a fresh placement of it, then finger 4.
  bench::Settings settings;
  settings.folder = dir.string();
  settings.probe.reset();
  for (int k = 1; k <= 3; ++k) settings.schedule.push_back({Kind::Finger, 3, k, 1});
  settings.schedule.push_back({Kind::Finger, 3, fingers::kEnrollmentImpressions + 1, 1});
  settings.schedule.push_back({Kind::Finger, 4, fingers::kEnrollmentImpressions + 1, 1});
  {
    bench::Bench bench(std::move(settings));
    ASSERT_NE(bench.module(), nullptr);
    devices::ScopedBackend scoped_bus(bench.bus());

    biosvc::ModuleCaptures captures(0);
    biosvc::SimSensorDriver driver(captures);
    biosvc::MemoryStorage storage(15);
    biosvc::BioService service(storage, driver);
    std::string error;
    ASSERT_EQ(service.open(&error), S_OK) << error;
    driver.mode = 1;
    ASSERT_EQ(service.enroll(biosvc::sid_identity(901), 1), S_OK);
    ASSERT_EQ(storage.records().size(), 1u);

    WINBIO_IDENTITY who{};
    uint8_t sub = 0;
    uint32_t reject = 0;
    EXPECT_EQ(service.identify(&who, &sub, &reject), S_OK);
    EXPECT_TRUE(biosvc::same_identity(who, biosvc::sid_identity(901)));
    EXPECT_EQ(sub, 1);
    EXPECT_EQ(service.identify(&who, &sub, &reject), WINBIO_E_UNKNOWN_ID);
    // A capture counts as served once the module is done with it; the last is still in hand.
    EXPECT_EQ(bench.sensor()->schedule().captures_served(), 4u) << "one capture per scheduled scene";
    service.close();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace biosvc_test
