// BioCheck against the simulated service on the bench's module, its firmware
// and the engine adapter, with a finger in the bench's schedule for the
// capture.
#include "biosvc/service.h"

#include <gtest/gtest.h>

#include <filesystem>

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

class ServiceRun : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  platform::testing::ScopedEnv tz_{"TZ", "UTC"};
  platform::VirtualClock clock_{1709618828};  // 2024-03-05 06:07:08 UTC
  platform::ScopedClock scoped_clock_{clock_};
  platform::testing::TempDir folder_;

  // Runs the test on `service`; its list lines.
  std::vector<std::string> run(biosvc::BioService& service, bool administrator, bool* passed) {
    biosvc::SimBioClient client(service);
    client.administrator = administrator;
    biocheck::BioCheckController controller(client, folder_.path().string());
    std::vector<std::string> list;
    controller.set_list_sink([&](const std::string& line) { list.push_back(line); });
    controller.set_output_sink([](const std::string&) {});
    *passed = controller.run_test();
    return list;
  }
  std::string log() { return platform::testing::read_file(folder_.file("VeskWBFTest.log")); }
};

TEST_F(ServiceRun, TheBenchModulePasses) {
  bench::Settings settings;
  settings.folder = folder_.file("bench");
  settings.probe.reset();
  settings.schedule.push_back({Kind::Finger, 3, fingers::kEnrollmentImpressions + 1, 1});
  bench::Bench bench(std::move(settings));
  ASSERT_NE(bench.module(), nullptr);
  devices::ScopedBackend scoped_bus(bench.bus());

  biosvc::ModuleCaptures captures(0);
  biosvc::SimSensorDriver driver(captures);
  biosvc::MemoryStorage storage(15);
  biosvc::BioService service(storage, driver);
  std::string error;
  ASSERT_EQ(service.open(&error), S_OK) << error;
  bool passed = false;
  const std::vector<std::string> list = run(service, true, &passed);
  EXPECT_TRUE(passed);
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
  biosvc::ScriptedCaptures captures;
  biosvc::SimSensorDriver driver(captures);
  biosvc::MemoryStorage storage(15);
  biosvc::BioService service(storage, driver);
  std::string error;
  ASSERT_EQ(service.open(&error), S_OK) << error;
  bool passed = true;
  const std::vector<std::string> list = run(service, false, &passed);
  EXPECT_FALSE(passed);
  EXPECT_NE(std::find(list.begin(), list.end(), "[VESK]--SN=HHN97918ABCD,Ver=RE5131Z_OV0.09"), list.end());
  EXPECT_EQ(list.back(), "[VESK]Test Failed.");
  EXPECT_EQ(log(),
            "<2024-03-05 06:07:08> Failed : Please run the App.exe as "
            "administrator!!!\n");
  service.close();
}

}  // namespace
}  // namespace biocheck_test
