// BioCheck's test of the module's biometric driver stack, without any window:
// find the module's unit among the fingerprint units, read its version and
// serial number through the sensor's control code, capture one raw sample, and
// give the verdict. Step lines go to standard output and to the list sink;
// failures and passes are appended to "VeskWBFTest.log" in the program folder
// with a local time stamp from platform::clock().
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/winbio_client.h"

namespace biocheck {

inline constexpr const char *kTargetName = "VeskWBF_RA5131";
inline constexpr const char *kHardwareId = "VID_7A41&PID_0101";
inline constexpr const char *kLogFile = "VeskWBFTest.log";
inline constexpr const char *kListPrefix = "[VESK]";
// The capture test's result when the wait ended but the capture never reported.
inline constexpr HRESULT kCaptureNotReported = static_cast<HRESULT>(0x80004005u);

class BioCheckController {
 public:
  using LineSink = std::function<void(const std::string &)>;
  using DoneSink = std::function<void(bool passed)>;

  // `folder` is where the log goes (a trailing '/' is added when missing).
  BioCheckController(platform::BioClient &client, std::string folder);
  // Stops a running test first (see stop()).
  ~BioCheckController();
  BioCheckController(const BioCheckController &) = delete;
  BioCheckController &operator=(const BioCheckController &) = delete;

  // Step-list lines ("[VESK]" and the text), called on the thread running the
  // test.
  void set_list_sink(LineSink sink) { list_sink_ = std::move(sink); }
  // Everything written to standard output (list lines with their newline,
  // console lines); standard output itself when not set.
  void set_output_sink(LineSink sink) { output_sink_ = std::move(sink); }

  // Runs the test on the calling thread; true when it passed.
  bool run_test();
  // Runs the test on a worker thread and calls `done` there with the verdict.
  // False when a test is still running.
  bool start(DoneSink done);
  bool running() const;
  // Cancels a pending capture through the client and joins the worker.
  void stop();

  std::string log_path() const { return folder_ + kLogFile; }

 private:
  void list(const std::string &text);
  void console(const std::string &text);
  void log(const std::string &text);
  void fail(const std::string &reason);
  bool data_test(platform::BioUnitId unit, std::string *version, std::string *serial);
  HRESULT capture_test();

  platform::BioClient &client_;
  std::string folder_;
  LineSink list_sink_;
  LineSink output_sink_;

  mutable std::mutex mutex_;  // guards what follows
  std::thread worker_;
  bool running_ = false;
  bool stopping_ = false;
  bool capturing_ = false;
  platform::BioSession capture_session_ = 0;
};

}  // namespace biocheck
