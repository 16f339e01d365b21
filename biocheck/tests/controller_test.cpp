// BioCheck's test against a scripted client: the step lines, the log and the
// verdict of each way the test can end.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "biocheck_controller.h"
#include "fake_bio_client.h"
#include "platform/clock.h"
#include "scratch.h"
#include "wbfplug/wbf_ioctl.h"

namespace biocheck_test {
namespace {

using biocheck::BioCheckController;

// 2024-03-05 06:07:08 UTC.
constexpr std::time_t kStart = 1709618828;

// Each test gets a fresh log folder, a clock fixed at kStart in UTC, and a scripted client with
// one matching unit and a full version reply.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rereads TZ, which tz_ set to UTC, so local time stamps match the expected strings.
    tzset();
    client_.units = {unit(7, "USB\\VID_7A41&PID_0101\\5&1")};
    client_.reply = sn_version("V1.64", "SN0001");
    // The sinks lock mutex_ because in the worker test they are called from the worker thread
    // while the test reads them.
    controller_.set_list_sink([this](const std::string &line) {
      std::lock_guard lock(mutex_);
      list_.push_back(line);
    });
    controller_.set_output_sink([this](const std::string &text) {
      std::lock_guard lock(mutex_);
      output_.push_back(text);
    });
  }

  // The last n list lines, or all of them when fewer exist.
  std::vector<std::string> tail(size_t n) {
    std::lock_guard lock(mutex_);
    if (list_.size() < n) return list_;
    return std::vector<std::string>(list_.end() - static_cast<long>(n), list_.end());
  }
  bool listed(const std::string &line) {
    std::lock_guard lock(mutex_);
    return std::find(list_.begin(), list_.end(), line) != list_.end();
  }
  bool printed(const std::string &text) {
    std::lock_guard lock(mutex_);
    return std::find(output_.begin(), output_.end(), text) != output_.end();
  }
  std::string log() { return platform::testing::read_file(folder_.file("VeskWBFTest.log")); }

  // Members are built in declaration order: the time zone and clock come before the controller,
  // and client_ and folder_ before controller_, which keeps references to both.
  platform::testing::ScopedEnv tz_{"TZ", "UTC"};
  platform::VirtualClock clock_{kStart};
  platform::ScopedClock scoped_clock_{clock_};
  platform::testing::TempDir folder_;
  FakeBioClient client_;
  BioCheckController controller_{client_, folder_.path().string()};
  std::mutex mutex_;
  std::vector<std::string> list_;
  std::vector<std::string> output_;
};

TEST_F(Controller, APassingRunListsEveryStepAndLogsOnePass) {
  EXPECT_TRUE(controller_.run_test());
  const std::vector<std::string> expected = {
      "[VESK]!!!Start to Test VeskWBF_RA5131!!!",
      "[VESK] ",
      "[VESK]>1.Start to Find VeskWBF_RA5131...",
      "[VESK]-Good! We have find VeskWBF_RA5131 as Infomation:",
      "[VESK]--UnitID: 7",
      "[VESK]--DeviceinstanceID: USB\\VID_7A41&PID_0101\\5&1",
      "[VESK]--Description: Fingerprint sensor",
      "[VESK]--Manufacturer: Vesk",
      "[VESK]--Model: RA5131",
      "[VESK]--SerialNo: SN7",
      "[VESK] ",
      "[VESK]2.Start to test data transmission...",
      "[VESK]-Data transmission success.",
      "[VESK]--SN=SN0001,Ver=V1.64",
      "[VESK] ",
      "[VESK]3.Start to test Capture...",
      "[VESK]->Please touch the sensor...",
      "[VESK]-Capture test success.",
      "[VESK] ",
      "[VESK]!!! Test Success !!!",
  };
  EXPECT_EQ(list_, expected);
  // Only the verdict is logged; step lines never reach the log.
  EXPECT_EQ(log(), "<2024-03-05 06:07:08> PASS.\n");
  EXPECT_EQ(client_.control_code, IOCTL_BIO_GET_SN_VERSION);
  EXPECT_TRUE(printed("[VESK]!!! Test Success !!!\n")) << "list lines go to standard output too";
  EXPECT_TRUE(printed("-IOCTL=442028\n"));
  EXPECT_TRUE(printed("- Capture test OK! Captured 13964 bytes.\n"));
  // Both the data session and the capture session were closed.
  EXPECT_EQ(client_.open_sessions, 0) << "both sessions closed";
  EXPECT_EQ(client_.frees, 1) << "the unit array is released";
}

// Two of three units match; the loop keeps overwriting its choice, so unit 5 is locked and unit 3
// is printed as not matching.
TEST_F(Controller, TheLastMatchingUnitIsTested) {
  client_.units = {unit(3, "USB\\VID_1234&PID_0001\\1"), unit(4, "USB\\VID_7A41&PID_0101\\#1"),
                   unit(5, "USB\\VID_7A41&PID_0101\\#2")};
  EXPECT_TRUE(controller_.run_test());
  EXPECT_EQ(client_.locked_units, std::vector<platform::BioUnitId>{5});
  EXPECT_TRUE(listed("[VESK]--UnitID: 5"));
  EXPECT_TRUE(printed("-[NOT] UintID_3: USB\\VID_1234&PID_0001\\1\n"));
  EXPECT_TRUE(printed("-Find sensor nums : 3.\n"));
}

// Sixteen characters fill each field with no zero; reply_text's extra byte still ends each string
// at 16.
TEST_F(Controller, AFullVersionFieldEndsAtItsOwnSixteenBytes) {
  client_.reply = sn_version("0123456789ABCDEF", "FEDCBA9876543210");
  EXPECT_TRUE(controller_.run_test());
  EXPECT_TRUE(listed("[VESK]--SN=FEDCBA9876543210,Ver=0123456789ABCDEF"));
}

// Each way the test fails: the last list lines and the log.
struct Failure {
  const char *name;
  std::function<void(FakeBioClient &)> script;
  std::string reason;
  friend void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }
};

class Failures : public Controller, public ::testing::WithParamInterface<Failure> {};

// Every failure ends with the same two list lines and exactly one log line, and leaves no session
// open.
TEST_P(Failures, EndTheListAndLogOneFailure) {
  GetParam().script(client_);
  EXPECT_FALSE(controller_.run_test());
  EXPECT_EQ(tail(2), (std::vector<std::string>{"[VESK]>Test failed: " + GetParam().reason, "[VESK]Test Failed."}));
  EXPECT_EQ(log(), "<2024-03-05 06:07:08> Failed : " + GetParam().reason + "\n");
  EXPECT_FALSE(listed("[VESK]!!! Test Success !!!"));
  EXPECT_EQ(client_.open_sessions, 0);
}

// Each script changes one fake answer. A 20-byte reply is shorter than WBF_SN_VERSION_SIZE, so
// data_test refuses it; access denied on opening the raw session or on starting the capture both
// give the administrator hint; a callback that never runs gives kCaptureNotReported.
INSTANTIATE_TEST_SUITE_P(
    Controller, Failures,
    ::testing::Values(
        Failure{"NoUnit", [](FakeBioClient &c) { c.units = {unit(3, "USB\\VID_1234&PID_0001\\1")}; },
                "Not find VeskWBF_RA5131 driver!"},
        Failure{"ControlRefused", [](FakeBioClient &c) { c.control_result = E_ACCESSDENIED; },
                "Data transmission failed!"},
        Failure{"LockRefused", [](FakeBioClient &c) { c.lock_result = WINBIO_E_CANCELED; },
                "Data transmission failed!"},
        Failure{"ShortReply", [](FakeBioClient &c) { c.reply.resize(20); }, "Data transmission failed!"},
        Failure{"NotAdministrator", [](FakeBioClient &c) { c.open_raw_result = E_ACCESSDENIED; },
                "Please run the App.exe as administrator!!!"},
        Failure{"BadCapture", [](FakeBioClient &c) { c.callback_status = WINBIO_E_BAD_CAPTURE; },
                "Last error is 0x80098008."},
        Failure{"CallbackNeverRan", [](FakeBioClient &c) { c.callback_runs = false; }, "Last error is 0x80004005."},
        Failure{"WaitFailed", [](FakeBioClient &c) { c.wait_result = WINBIO_E_CANCELED; }, "Last error is 0x80098004."},
        Failure{"CaptureRefused", [](FakeBioClient &c) { c.capture_result = E_ACCESSDENIED; },
                "Please run the App.exe as administrator!!!"}),
    [](const ::testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

// Unlike the cases above, a failed enumeration ends on its own line, with no "Test Failed.".
TEST_F(Controller, AFailedEnumerationIsLoggedWithItsResult) {
  client_.enum_result = E_ACCESSDENIED;
  EXPECT_FALSE(controller_.run_test());
  EXPECT_EQ(tail(1), std::vector<std::string>{"[VESK]-EnumBiometricUnits failed. hr=0x80070005"});
  EXPECT_EQ(log(),
            "<2024-03-05 06:07:08> Failed : EnumBiometricUnits failed. "
            "hr=0x80070005\n");
}

TEST_F(Controller, LogLinesAreAppended) {
  platform::testing::write_file(folder_.file("VeskWBFTest.log"), "<2024-01-01 00:00:00> PASS.\n");
  // 61 seconds moves the stamp's minute and second each up by one, showing each line is stamped
  // when it is written.
  clock_.advance_ms(61000);
  EXPECT_TRUE(controller_.run_test());
  EXPECT_EQ(log(), "<2024-01-01 00:00:00> PASS.\n<2024-03-05 06:08:09> PASS.\n");
}

TEST_F(Controller, AnUnwritableLogFolderLosesOnlyTheLog) {
  // No log can be opened inside a missing folder; the verdict is unchanged.
  BioCheckController controller(client_, folder_.file("missing"));
  EXPECT_TRUE(controller.run_test());
}

TEST_F(Controller, TheWorkerGivesTheVerdictAndRunsOneTestAtATime) {
  client_.capture_waits_for_cancel = true;
  std::mutex done_mutex;
  std::vector<bool> verdicts;
  ASSERT_TRUE(controller_.start([&](bool passed) {
    std::lock_guard lock(done_mutex);
    verdicts.push_back(passed);
  }));
  EXPECT_TRUE(controller_.running());
  // Refused while the first run is still waiting in its capture.
  EXPECT_FALSE(controller_.start(nullptr)) << "one test at a time";
  // Closing while the capture waits for a finger cancels it and joins the
  // worker.
  while (!listed("[VESK]->Please touch the sensor...")) std::this_thread::yield();
  controller_.stop();
  EXPECT_FALSE(controller_.running());
  // If stop() came first, stopping_ keeps the capture from starting and nothing is cancelled;
  // otherwise the pending capture is cancelled once.
  EXPECT_EQ(client_.cancels, client_.capture_started.load() ? 1 : 0);
  // The test expects the same final lines whichever way the capture ended.
  EXPECT_EQ(tail(2), (std::vector<std::string>{"[VESK]>Test failed: Last error is 0x80098004.", "[VESK]Test Failed."}));
  std::lock_guard lock(done_mutex);
  // done ran on the worker, once and with a failing verdict, before stop() returned from joining
  // it.
  EXPECT_EQ(verdicts, std::vector<bool>{false});
}

}  // namespace
}  // namespace biocheck_test
