// What a controller said, for tests: every event, from whichever thread sent it. The message
// boxes and questions go to testsupport::RecordingPrompt.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensorbench/controller.h"

namespace sensorbench::testing {

class Recorder {
 public:
  Events events() {
    return Events{
        [this](const std::map<int, bool>& e) { add(enablings_, e); },
        [this](const std::string& t) { add(statuses_, t); },
        [this](const std::string& t) { add(device_lines_, t); },
        [this](const std::string& t) { add(counters_, t); },
        [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          ++pictures_;
        },
        [this](int f, bool checked) { add(boxes_, std::make_pair(f, checked)); },
        [this](const std::string& t) { add(console_, t); },
    };
  }
  std::vector<std::string> statuses() const { return get(statuses_); }
  std::vector<std::string> device_lines() const { return get(device_lines_); }
  std::vector<std::string> counters() const { return get(counters_); }
  std::vector<std::string> console() const { return get(console_); }
  std::vector<std::map<int, bool>> enablings() const { return get(enablings_); }
  std::vector<std::pair<int, bool>> finger_boxes() const { return get(boxes_); }
  int pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  // Console lines that start with `prefix`.
  std::vector<std::string> console_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : console())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.clear();
    device_lines_.clear();
    counters_.clear();
    console_.clear();
    enablings_.clear();
    boxes_.clear();
    pictures_ = 0;
  }

 private:
  template <typename T>
  void add(std::vector<T>& to, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    to.push_back(std::move(value));
  }
  template <typename T>
  std::vector<T> get(const std::vector<T>& from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return from;
  }

  mutable std::mutex mutex_;
  std::vector<std::map<int, bool>> enablings_;
  std::vector<std::string> statuses_, device_lines_, counters_, console_;
  std::vector<std::pair<int, bool>> boxes_;
  int pictures_ = 0;
};

// Waits (in real time) for the controller's worker to end by itself, then joins it. False when
// it still ran after `seconds`: it is then stopped.
inline bool ends_by_itself(Controller& ctl, int seconds = 60) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (ctl.running() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool ended = !ctl.running();
  ctl.shutdown();
  return ended;
}

// The controls' values as the dialog starts, with the template folder `folder`.
inline ControlValues default_values(const std::string& folder) {
  ControlValues v;
  v.edits = {{kMaxFingers, "10"}, {kEnrollNums, "8"}, {kMaxChars, "99"},  {kConEnroll, "0"},  {kSafeLevel, "2"},
             {kAreaLmt, "50"},    {kMoveXy, "25"},    {kCutMethod, "0"}, {kInvalidVar, "20"}};
  v.template_folder = folder;
  return v;
}

}  // namespace sensorbench::testing
