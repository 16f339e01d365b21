/*
 * Runs the driver-stack test as three steps in order: find the last fingerprint unit whose device
 * instance id contains kHardwareId, read its version and serial through a locked sensor control
 * call, then take one raw capture and wait for its callback. Progress goes through console(), to
 * the output sink or standard output, and list(), which also feeds the list sink; a failure or a
 * pass is appended to the log. run_test() runs on the caller's thread or on the worker from
 * start(), and mutex_ lets stop() cancel a pending capture through the session recorded while
 * capturing_ is set.
 */
#include "biocheck_controller.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "wbfplug/wbf_ioctl.h"

namespace biocheck {
namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf always writes a terminating zero, so text longer than the buffer is cut short rather
// than overrunning it.
std::string format(const char *fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// What the capture callback reports, handed from the service's thread to the
// worker.
struct CaptureOutcome {
  platform::BioClient *client = nullptr;
  std::function<void(const std::string &)> console;
  // Guards ran and status, which the callback writes on the service's thread and capture_test()
  // reads after Wait returns.
  std::mutex mutex;
  // Stays false when the callback never runs; capture_test() then returns kCaptureNotReported
  // rather than the default S_OK.
  bool ran = false;
  HRESULT status = S_OK;
};

// context is the CaptureOutcome on capture_test()'s stack. A non-negative status is success,
// WINBIO_E_BAD_CAPTURE prints the reject detail, and anything else prints the raw status.
void capture_callback(void *context, HRESULT status, platform::BioUnitId unit, WINBIO_BIR *sample, size_t sample_size,
                      uint32_t reject_detail) {
  auto *outcome = static_cast<CaptureOutcome *>(context);
  outcome->console("- CaptureSampleCallback executing\n");
  outcome->console(format("- Swipe processed - Unit ID: %u.\n", unit));
  if (status >= 0) {
    outcome->console(format("- Capture test OK! Captured %zu bytes.\n", sample_size));
  } else if (status == WINBIO_E_BAD_CAPTURE) {
    outcome->console(format("- Bad capture; reason: %u\n", reject_detail));
  } else {
    outcome->console("- WinBioCaptureSampleWithCallback failed.\n");
    outcome->console(format("- OperationStatus = 0x%x\n", static_cast<uint32_t>(status)));
  }
  if (sample) outcome->client->Free(sample);
  // Written last and under the outcome's mutex, so a reader that sees ran set also sees the
  // matching status.
  std::lock_guard lock(outcome->mutex);
  outcome->ran = true;
  outcome->status = status;
}

// A text field of the reply: at most 16 bytes, ending at the first zero.
std::string reply_text(const uint8_t *field) {
  // The extra zeroed byte terminates the copy even when all 16 bytes are text: a full 16-character
  // field gives 16 characters, and "V1.64" followed by zeros gives five.
  char text[17] = {};
  std::memcpy(text, field, 16);
  return text;
}

}  // namespace

BioCheckController::BioCheckController(platform::BioClient &client, std::string folder)
    : client_(client), folder_(std::move(folder)) {
  // An empty folder stays empty, so the log is then opened by its bare file name.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

// Joins the worker, which uses this object, before the members are destroyed.
BioCheckController::~BioCheckController() { stop(); }

// Text passes through unchanged, so callers supply their own newlines; stdout is flushed so each
// step shows at once.
void BioCheckController::console(const std::string &text) {
  if (output_sink_) {
    output_sink_(text);
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

// Each list line appears twice: on the console with a newline, and on the list sink without one.
void BioCheckController::list(const std::string &text) {
  const std::string line = kListPrefix + text;
  console(line + "\n");
  if (list_sink_) list_sink_(line);
}

// Opened in append mode for each line, so earlier runs' lines are kept; if the file cannot be
// opened the line is dropped and the test goes on.
void BioCheckController::log(const std::string &text) {
  std::FILE *file = std::fopen(log_path().c_str(), "a");
  if (!file) return;
  const std::tm t = platform::clock().local_time();
  // struct tm counts years from 1900 and months from zero, hence the offsets.
  std::fprintf(file, "<%04d-%02d-%02d %02d:%02d:%02d> %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
               t.tm_min, t.tm_sec, text.c_str());
  std::fclose(file);
}

void BioCheckController::fail(const std::string &reason) {
  log("Failed : " + reason);
  list(">Test failed: " + reason);
  list("Test Failed.");
}

// A failing step returns at once, so later steps never run; only a full pass logs PASS.
bool BioCheckController::run_test() {
  list(format("!!!Start to Test %s!!!", kTargetName));
  list(" ");
  list(format(">1.Start to Find %s...", kTargetName));

  platform::BioUnitSchema *units = nullptr;
  size_t count = 0;
  const HRESULT hr = client_.EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
  // This failure logs and lists its result but skips fail(), so no "Test Failed." line follows.
  if (hr < 0) {
    log(format("Failed : EnumBiometricUnits failed. hr=0x%08X", static_cast<uint32_t>(hr)));
    list(format("-EnumBiometricUnits failed. hr=0x%08X", static_cast<uint32_t>(hr)));
    return false;
  }
  console(format("-Find sensor nums : %zu.\n", count));
  bool found = false;
  platform::BioUnitId unit = 0;
  // Every matching unit is listed and overwrites unit, so with several matches the last one is
  // tested.
  for (size_t i = 0; i < count; ++i) {
    const platform::BioUnitSchema &schema = units[i];
    if (schema.DeviceInstanceId.find(kHardwareId) == std::string::npos) {
      console(format("-[NOT] UintID_%u: %s\n", schema.UnitId, schema.DeviceInstanceId.c_str()));
      continue;
    }
    found = true;
    unit = schema.UnitId;
    list(format("-Good! We have find %s as Infomation:", kTargetName));
    list(format("--UnitID: %u", schema.UnitId));
    list("--DeviceinstanceID: " + schema.DeviceInstanceId);
    list("--Description: " + schema.Description);
    list("--Manufacturer: " + schema.Manufacturer);
    list("--Model: " + schema.Model);
    list("--SerialNo: " + schema.SerialNumber);
  }
  // Released once, whether or not a unit matched.
  if (units) client_.Free(units);
  if (!found) {
    fail(format("Not find %s driver!", kTargetName));
    return false;
  }

  list(" ");
  list("2.Start to test data transmission...");
  std::string version, serial;
  if (!data_test(unit, &version, &serial)) {
    fail("Data transmission failed!");
    return false;
  }
  list("-Data transmission success.");
  list("--SN=" + serial + ",Ver=" + version);

  list(" ");
  list("3.Start to test Capture...");
  list("->Please touch the sensor...");
  const HRESULT result = capture_test();
  // Access denied, whether from opening the raw session or from starting the capture, gets its own
  // hint; other negative results print their raw value.
  if (result == E_ACCESSDENIED) {
    fail("Please run the App.exe as administrator!!!");
    return false;
  }
  if (result < 0) {
    fail(format("Last error is 0x%x.", static_cast<uint32_t>(result)));
    return false;
  }
  list("-Capture test success.");
  list(" ");
  log("PASS.");
  list("!!! Test Success !!!");
  return true;
}

// Passes only with a full-size reply and a close result of exactly S_OK; the unlock result is
// printed but not counted.
bool BioCheckController::data_test(platform::BioUnitId unit, std::string *version, std::string *serial) {
  platform::BioSession session = 0;
  HRESULT hr = client_.OpenSession(WINBIO_TYPE_FINGERPRINT, platform::WINBIO_POOL_SYSTEM, platform::WINBIO_FLAG_DEFAULT,
                                   nullptr, 0, &session);
  console(format("-WinBioOpenSession: hr = 0x%08X. \n", static_cast<uint32_t>(hr)));
  if (hr < 0) return false;

  hr = client_.LockUnit(session, unit);
  console(format("-WinBioLockUnit: hr = 0x%08X. unitId=%u\n", static_cast<uint32_t>(hr), unit));
  bool replied = false;
  // With the lock refused no control call is made, but unlock and close still run.
  if (hr >= 0) {
    console(format("-IOCTL=%X\n", IOCTL_BIO_GET_SN_VERSION));
    const uint8_t send[4] = {};
    uint8_t reply[WBF_SN_VERSION_SIZE] = {};
    size_t received = 0;
    uint32_t status = 0;
    hr = client_.ControlUnit(session, unit, WINBIO_COMPONENT_SENSOR, IOCTL_BIO_GET_SN_VERSION, send, sizeof send, reply,
                             sizeof reply, &received, &status);
    console(format("-WinBioControlUnit: hr = 0x%08X.\n", static_cast<uint32_t>(hr)));
    // A short reply leaves the fields it did not fill: it counts as a failed
    // transmission.
    replied = hr >= 0 && received == WBF_SN_VERSION_SIZE;
    // The version fills the reply's first 16 bytes and the serial the next 16.
    if (replied) {
      *version = reply_text(reply);
      *serial = reply_text(reply + 16);
    }
  }
  hr = client_.UnlockUnit(session, unit);
  console(format("-WinBioUnlockUnit: hr = 0x%08X. unitId=%u\n", static_cast<uint32_t>(hr), unit));
  if (hr >= 0) console(format("--Biometric unit%u is unlocked.\n", unit));
  hr = client_.CloseSession(session);
  console(format("-WinBioCloseSession: hr = 0x%08X.\n", static_cast<uint32_t>(hr)));
  return replied && hr == S_OK;
}

HRESULT BioCheckController::capture_test() {
  platform::BioSession session = 0;
  HRESULT hr = client_.OpenSession(WINBIO_TYPE_FINGERPRINT, platform::WINBIO_POOL_SYSTEM, platform::WINBIO_FLAG_RAW,
                                   nullptr, 0, &session);
  if (hr < 0) {
    console(format("- WinBioOpenSession failed. hr = 0x%x\n", static_cast<uint32_t>(hr)));
    return hr;
  }
  CaptureOutcome outcome;
  outcome.client = &client_;
  outcome.console = [this](const std::string &text) { console(text); };
  console("- Calling WinBioCaptureSampleWithCallback \n");
  {
    // Starting the capture and recording its session under mutex_ means stop() either sets
    // stopping_ first, so no capture starts, or sees capturing_ with the session to cancel.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      hr = WINBIO_E_CANCELED;
    } else {
      hr = client_.CaptureSampleWithCallback(session, 0, WINBIO_DATA_FLAG_RAW, capture_callback, &outcome);
      if (hr >= 0) {
        capturing_ = true;
        capture_session_ = session;
      }
    }
  }
  if (hr < 0) {
    console(format("- WinBioCaptureSampleWithCallback failed. hr = 0x%x\n", static_cast<uint32_t>(hr)));
  } else {
    console("-> Please touch the sensor ...\n");
    // mutex_ is not held while waiting, so stop() can take it and cancel.
    hr = client_.Wait(session);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the session closes, so stop() never cancels a closed session.
      capturing_ = false;
    }
    if (hr < 0) {
      console(format("- WinBioWait failed. hr = 0x%x\n", static_cast<uint32_t>(hr)));
    } else {
      // The capture passes only when its callback reported a success.
      std::lock_guard lock(outcome.mutex);
      hr = !outcome.ran ? kCaptureNotReported : outcome.status;
    }
  }
  client_.CloseSession(session);
  console("- End...\n");
  return hr;
}

bool BioCheckController::start(DoneSink done) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  // Assigning to a joinable std::thread terminates the program, so a finished worker is joined
  // first.
  if (worker_.joinable()) worker_.join();
  running_ = true;
  stopping_ = false;
  worker_ = std::thread([this, done = std::move(done)] {
    const bool passed = run_test();
    {
      std::lock_guard lock(mutex_);
      // Cleared before done runs, so running() is already false inside the callback.
      running_ = false;
    }
    if (done) done(passed);
  });
  return true;
}

bool BioCheckController::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void BioCheckController::stop() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (capturing_) client_.Cancel(capture_session_);
    // Joined outside the lock because the worker's last step takes mutex_; with no worker the
    // moved-out thread is not joinable and nothing waits.
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

}  // namespace biocheck
