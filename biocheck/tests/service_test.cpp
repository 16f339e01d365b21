// BioCheck against the simulated service on the bench's module, its firmware
// and the engine adapter, with a finger in the bench's schedule for the
// capture.
#include "biosvc/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench/bench.h"
#include "biocheck_controller.h"
#include "biosvc/capture.h"
#include "biosvc/client.h"
#include "biosvc/sensor_driver.h"
#include "biosvc/storage.h"
#include "devices/device_bus.h"
#include "fingers/schedule.h"
#include "platform/clock.h"
#include "qv03/scheduled_frames.h"
#include "scratch.h"

namespace biocheck_test {
namespace {

using Kind = fingers::Scene::Kind;

// The bench's module, on the device bus, with the service over it: `schedule` is what lies on
// its sensor, capture after capture (empty after it).
struct BenchService {
  // The bench is built first from the settings; the later members use it, since members are
  // initialised in declaration order.
  BenchService(const std::string& folder, std::vector<fingers::Scene> schedule)
      : bench(settings(folder, std::move(schedule))) {}
  static bench::Settings settings(const std::string& folder, std::vector<fingers::Scene> schedule) {
    bench::Settings s;
    s.folder = folder;
    s.probe.reset();
    s.schedule = std::move(schedule);
    return s;
  }
  bench::Bench bench;
  // Makes the bench's bus the device backend while this object lives; being declared after the
  // bench, it is destroyed before it.
  devices::ScopedBackend scoped_bus{bench.bus()};
  biosvc::ModuleCaptures captures{0};
  biosvc::SimSensorDriver driver{captures};
  biosvc::MemoryStorage storage{15};
  // The service depends on storage and driver, and the driver depends on captures; declaration
  // order builds them in that order and destroys them in reverse.
  biosvc::BioService service{storage, driver};
};

class ServiceRun : public ::testing::Test {
 protected:
  // tz_ is constructed before SetUp runs, so tzset picks up TZ=UTC and the log's local timestamps
  // match the expected text.
  void SetUp() override { tzset(); }
  platform::testing::ScopedEnv tz_{"TZ", "UTC"};
  platform::VirtualClock clock_{1709618828};  // 2024-03-05 06:07:08 UTC
  // All code reading the platform clock sees the virtual clock, which moves only when a test
  // advances it.
  platform::ScopedClock scoped_clock_{clock_};
  platform::testing::TempDir folder_;

  // Runs the test on `service`; its list lines.
  std::vector<std::string> run(biosvc::BioService& service, bool administrator, bool* passed) {
    biosvc::SimBioClient client(service);
    // The administrator flag decides whether the simulated service grants the raw session; the
    // second test runs without it.
    client.administrator = administrator;
    biocheck::BioCheckController controller(client, folder_.path().string());
    std::vector<std::string> list;
    controller.set_list_sink([&](const std::string& line) { list.push_back(line); });
    // Output is discarded; only the list lines and the log are checked.
    controller.set_output_sink([](const std::string&) {});
    *passed = controller.run_test();
    return list;
  }
  std::string log() { return platform::testing::read_file(folder_.file("VeskWBFTest.log")); }
};

TEST_F(ServiceRun, TheBenchModulePasses) {
  // The schedule holds a single finger scene for the capture step, so one capture finds a finger.
  BenchService on_bench(folder_.file("bench"), {{Kind::Finger, 3, fingers::kEnrollmentImpressions + 1, 1}});
  ASSERT_NE(on_bench.bench.module(), nullptr);
  biosvc::BioService& service = on_bench.service;
  std::string error;
  // The service must be open before a client talks to it, and it is closed at the end of the test.
  ASSERT_EQ(service.open(&error), S_OK) << error;
  bool passed = false;
  const std::vector<std::string> list = run(service, true, &passed);
  EXPECT_TRUE(passed);
  // No virtual time passes during the run, so the single log line carries the clock's starting
  // time.
  EXPECT_EQ(log(), "<2024-03-05 06:07:08> PASS.\n");
  const std::vector<std::string> expected = {
      "[VESK]!!!Start to Test VeskWBF_RA5131!!!",
      "[VESK] ",
      "[VESK]>1.Start to Find VeskWBF_RA5131...",
      "[VESK]-Good! We have find VeskWBF_RA5131 as Infomation:",
      "[VESK]--UnitID: 1",
      "[VESK]--DeviceinstanceID: USB\\VID_7A41&PID_0101\\HHN97918ABCD",
      "[VESK]--Description: VESK Fingerprint Sensor",
      "[VESK]--Manufacturer: VESK",
      "[VESK]--Model: VeskWBF_RA5131",
      "[VESK]--SerialNo: HHN97918ABCD",
      "[VESK] ",
      "[VESK]2.Start to test data transmission...",
      "[VESK]-Data transmission success.",
      "[VESK]--SN=HHN97918ABCD,Ver=RE5131Z_OV0.09",
      "[VESK] ",
      "[VESK]3.Start to test Capture...",
      "[VESK]->Please touch the sensor...",
      "[VESK]-Capture test success.",
      "[VESK] ",
      "[VESK]!!! Test Success !!!",
  };
  EXPECT_EQ(list, expected);
  service.close();
}

TEST_F(ServiceRun, WithoutTheAdministratorTheServiceRefusesTheRawSession) {
  // No bench here: scripted captures feed the simulated driver, since this run fails before any
  // capture.
  biosvc::ScriptedCaptures captures;
  biosvc::SimSensorDriver driver(captures);
  biosvc::MemoryStorage storage(15);
  biosvc::BioService service(storage, driver);
  std::string error;
  ASSERT_EQ(service.open(&error), S_OK) << error;
  bool passed = true;
  const std::vector<std::string> list = run(service, false, &passed);
  EXPECT_FALSE(passed);
  // The serial line still appears, so the failure comes after the data transmission step succeeds.
  EXPECT_NE(std::find(list.begin(), list.end(), "[VESK]--SN=HHN97918ABCD,Ver=RE5131Z_OV0.09"), list.end());
  EXPECT_EQ(list.back(), "[VESK]Test Failed.");
  EXPECT_EQ(log(),
            "<2024-03-05 06:07:08> Failed : Please run the App.exe as "
            "administrator!!!\n");
  service.close();
}

// Closing BioCheck while the service waits for a finger on the bench's empty sensor: the
// capture is cancelled and the test ends at once.
TEST_F(ServiceRun, ClosingWhileTheCaptureWaitsForAFingerCancelsIt) {
  // An empty schedule keeps the sensor empty, so the capture waits for as long as it is allowed.
  BenchService on_bench(folder_.file("bench"), {});  // no finger comes
  ASSERT_NE(on_bench.bench.module(), nullptr);
  biosvc::BioService& service = on_bench.service;
  std::string error;
  ASSERT_EQ(service.open(&error), S_OK) << error;
  {
    biosvc::SimBioClient client(service);
    biocheck::BioCheckController controller(client, folder_.path().string());
    // The controller adds lines from its worker thread while the test thread searches them, so
    // both sides take this mutex.
    std::mutex list_mutex;
    std::vector<std::string> list;
    controller.set_list_sink([&](const std::string &line) {
      std::lock_guard lock(list_mutex);
      list.push_back(line);
    });
    controller.set_output_sink([](const std::string &) {});
    auto listed = [&](const std::string &line) {
      std::lock_guard lock(list_mutex);
      return std::find(list.begin(), list.end(), line) != list.end();
    };
    std::atomic<int> verdicts{0};
    // start runs the test on its own thread; the callback checks the verdict and counts how many
    // verdicts arrive.
    ASSERT_TRUE(controller.start([&](bool passed) {
      EXPECT_FALSE(passed);
      ++verdicts;
    }));
    while (!listed("[VESK]->Please touch the sensor...") || clock_.waiters() == 0) std::this_thread::yield();
    EXPECT_TRUE(controller.running()) << "still waiting for a finger";
    // stop runs on another thread because it may block until the worker ends, while this thread
    // watches running().
    std::thread closing([&] { controller.stop(); });
    // Gives the cancel about five seconds of real time to end the run.
    for (int i = 0; i < 5000 && controller.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(controller.running()) << "the capture went on waiting";
    while (controller.running()) clock_.advance_ms(biosvc::kTouchTimeoutMs);  // ends it anyway
    closing.join();
    // Exactly one verdict, even though both stop and the ending capture could report one.
    EXPECT_EQ(verdicts, 1);
    std::lock_guard lock(list_mutex);
    ASSERT_GE(list.size(), 2u);
    // The last two lines carry the cancelled capture's error code.
    EXPECT_EQ(std::vector<std::string>(list.end() - 2, list.end()),
              (std::vector<std::string>{"[VESK]>Test failed: Last error is 0x80098004.", "[VESK]Test Failed."}));
  }
  // Checked after the controller's scope ends, so the run has written its log.
  EXPECT_EQ(log(), "<2024-03-05 06:07:08> Failed : Last error is 0x80098004.\n");
  // Zero means the fallback loop never advanced the clock and the cancel alone ended the capture.
  EXPECT_EQ(clock_.now_ms(), 0u) << "no time-out passed";
  service.close();
}

}  // namespace
}  // namespace biocheck_test
