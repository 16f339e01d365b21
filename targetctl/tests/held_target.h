// The simulated ARC target with two faults a test sets: a probe that answers late (the next
// exchange, or the next halt, waits inside the probe until the test lets it go, with the probe's
// bus held meanwhile as a device that is slow to answer holds it), and memory that does not take
// the write that takes a breakpoint out (the read-back still shows the breakpoint instruction).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/arc/arc_probe_target.h"

namespace tctest {

class HeldTarget : public simarc::ArcProbeTarget {
 public:
  enum class What { Exchange, Halt };

  // The next exchange (any, or the next halt) waits until Release.
  void HoldNext(What what) {
    std::lock_guard lock(mutex_);
    armed_ = what;
  }
  // True once an exchange waits (at most `limit`, real time).
  bool WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return held_; });
  }
  // Lets a held exchange go, and disarms the hold.
  void Release() {
    std::lock_guard lock(mutex_);
    armed_.reset();
    held_ = false;
    changed_.notify_all();
  }
  // The clear of the breakpoint at addr leaves the breakpoint instruction in memory.
  void KeepBreakpointAt(uint32_t addr) {
    std::lock_guard lock(mutex_);
    kept_ = addr;
  }

  void before_exchange() override {
    Hold(What::Exchange);
    ArcProbeTarget::before_exchange();
  }
  uint8_t stop() override {
    Hold(What::Halt);
    return ArcProbeTarget::stop();
  }
  uint8_t clear_soft_bp(uint8_t kind, uint32_t address, uint32_t saved) override {
    {
      std::lock_guard lock(mutex_);
      if (kept_ && (*kept_ & ~1u) == (address & ~1u)) return PROBE_RESULT_DONE;
    }
    return ArcProbeTarget::clear_soft_bp(kind, address, saved);
  }

 private:
  // A held exchange goes on after 20 s without a Release: the test then fails rather than hangs.
  void Hold(What what) {
    std::unique_lock lock(mutex_);
    if (armed_ != what) return;
    armed_.reset();
    held_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; })) {
      ADD_FAILURE() << "a held probe exchange was never let go";
      held_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<What> armed_;
  bool held_ = false;
  std::optional<uint32_t> kept_;
};

}  // namespace tctest
