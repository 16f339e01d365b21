// The run fixture on a simulated ARC target with two faults a test sets: a probe that answers
// late (the next exchange, the next halt or the next single step waits inside the probe until the
// test lets it go, with the probe's bus held meanwhile as a device that is slow to answer holds
// it), and memory that does not take the write that takes a breakpoint out (the read-back still
// shows the breakpoint instruction).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "run_fixture.h"
#include "sim/arc/arc_probe_target.h"

namespace tctest {

class HeldTarget : public simarc::ArcProbeTarget {
 public:
  enum class What { Exchange, Halt, Step };

  // The next exchange (any, the next halt or the next single step) waits until Release.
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
  uint8_t step(uint8_t parameter) override {
    Hold(What::Step);
    return ArcProbeTarget::step(parameter);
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

constexpr uint16_t kReturn = 0x7EE0;  // j_s [blink]

// The run fixture on a target whose probe the test can hold.
class Held : public Looping {
 protected:
  void SetUp() override {
    held_ = std::make_shared<HeldTarget>();
    arc_ = held_;
    probe_ = std::make_shared<sim::JtagProbe>(arc_);
    Looping::SetUp();
  }
  void TearDown() override {
    held_->Release();
    Looping::TearDown();
  }

  // True once the target has been seen running on three reads in a row (at most 10 s).
  bool WaitUntilRunning() {
    int seen = 0;
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      seen = Halted() ? 0 : seen + 1;
      if (seen == 3) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // The target stays where it is: halted, at one program counter, over 50 ms.
  void ExpectHaltedAndStill(const std::string& what) {
    const uint32_t pc = Pc();
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(Halted()) << what;
      EXPECT_EQ(Pc(), pc) << what;
      std::this_thread::sleep_for(10ms);
    }
  }
  // A call on another thread.
  std::future<Stop> Async(std::function<Stop()> call) { return std::async(std::launch::async, std::move(call)); }
  // The current line's first instruction jumps to itself through blink: a step of the line never
  // reaches its goal (Unloop puts the instruction back).
  void LoopThroughBlink() {
    saved_ = {kLine92, Half(kLine92)};
    PutHalf(kLine92, kReturn);
    ASSERT_EQ(TC(WriteCoreRegisters)(dbg_, kLine92, 31), 0u);
  }
  // Ends a call that did not return: the disconnect wakes it.
  void Abandon(std::future<Stop>& call) {
    held_->Release();
    EXPECT_EQ(TC(DisconnectDebug)(dbg_), 0u);
    dbg_ = 0;
    EXPECT_EQ(call.wait_for(20s), std::future_status::ready) << "not even the disconnect ended the call";
  }
  // A call on another thread that has run the target; none (a failure added, the call ended) when
  // the target was never seen running.
  std::optional<std::future<Stop>> RunningCall(std::function<Stop()> call) {
    std::future<Stop> running = Async(std::move(call));
    if (WaitUntilRunning()) return running;
    ADD_FAILURE() << "the call never ran the target";
    Abandon(running);
    return std::nullopt;
  }
  // True once the call waits on the platform clock (at most 10 s).
  bool WaitsOnTheClock() {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (clock_.waiters() > 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::shared_ptr<HeldTarget> held_;
};

}  // namespace tctest
