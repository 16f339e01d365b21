// What SqiWriter's tests share: a program folder in a temporary directory, burn-data files, and
// device calls that record every call with the virtual time it came at and answer as scripted.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formatted_dat.h"
#include "platform/clock.h"
#include "recording_prompt.h"
#include "scratch.h"
#include "sqiwriter/device_calls.h"

namespace sqiwriter::test {

using Bytes = std::vector<uint8_t>;

using testsupport::RecordingPrompt;
using testsupport::Shown;

// The device calls, answered from one process-wide script (the calls are plain functions).
struct FakeDevices {
  // Results by call; the open calls answer from their queues first (then the default).
  std::deque<int> qv_open_results;  // default 0
  std::deque<int> nk_open_results;  // default 1
  std::deque<int> ps_open_results;  // default -1
  int qv_update_result = 0;
  int qv_write_sqi_result = 0;
  int nk_format_cd_result = 0;
  int nk_update_result = 0;
  int ps_flasher_result = 0;
  // When set, QV_UpDate waits until `release` is called.
  bool hold_update = false;

  // Every call in order: "qv_open", "qv_update 1 <size>", "nk_format_cd <path>", "sleep"...,
  // each with the virtual time it came at.
  struct Call {
    std::string what;
    uint64_t at_ms;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  std::vector<Bytes> updates;     // the images QV_UpDate received
  std::vector<Bytes> sqi_writes;  // the images QV_WriteSQIData received
  Bytes flasher_block;            // what PSFlasher received
  int open_handles = 0;

  std::vector<std::string> names() const;
  // Adds a line of the test's own (a box shown, say) among the calls.
  void note(const std::string& what);
  void release();
  bool held() const;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool holding = false;

  // Installs a fresh script and the virtual clock its times are read from.
  static FakeDevices& reset(platform::VirtualClock& clock);
  static FakeDevices& get();
  static DeviceCalls calls_table();
};

// A burn-data image.
Bytes image_of(uint32_t entry, const std::vector<_RegCell>& cells, const std::vector<std::pair<uint32_t, Bytes>>& records);
// `n` bytes of a pattern that differs from erased flash.
Bytes pattern(std::size_t n, uint8_t seed);

void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
Bytes read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// A fresh folder for one test, removed with the object.
using Folder = platform::testing::TempDir;

}  // namespace sqiwriter::test
