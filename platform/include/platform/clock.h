// Clocks and sleeps. Everything in the toolkit that waits or measures time asks the current
// clock, so that tests can run in virtual time.
#pragma once

#include "platform/export.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace platform {

class TK_EXPORT Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick count.
  virtual uint32_t tick_ms() = 0;
  virtual void sleep_ms(uint32_t ms) = 0;
  // Local calendar time, for time stamps in logs and file names.
  virtual std::tm local_time() = 0;
  // Waits on `changed` (with `lock` held on entry and on return) until `done()` holds or `ms`
  // milliseconds have passed on this clock; the result is done().
  virtual bool wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t ms,
                        const std::function<bool()>& done) = 0;
  // The real time, in milliseconds, that a wait the kernel times out (a semaphore wait, which
  // cannot see this clock) may take for `ms` of this clock before the waiter looks at this clock
  // again: `ms` on the machine's clock; a clock whose time moves otherwise gives a shorter wait.
  virtual uint32_t kernel_wait_ms(uint32_t ms) { return ms; }
};

// The machine's own clock.
class TK_EXPORT SystemClock final : public Clock {
 public:
  uint32_t tick_ms() override;
  void sleep_ms(uint32_t ms) override;
  std::tm local_time() override;
  bool wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t ms,
                const std::function<bool()>& done) override;
};

// A clock that only moves when someone sleeps on it or advances it: sleeping takes no real time.
// The calendar time starts at `start` and moves with the ticks. A wait with a limit ends when
// its condition holds or when another thread has moved the clock past the limit.
class TK_EXPORT VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::time_t start = 0) : start_(start) {}
  uint32_t tick_ms() override { return static_cast<uint32_t>(now_ms_.load()); }
  void sleep_ms(uint32_t ms) override { now_ms_ += ms; }
  std::tm local_time() override;
  bool wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t ms,
                const std::function<bool()>& done) override;
  // The clock moves without telling anyone: a wait in the kernel looks again after 1 ms.
  uint32_t kernel_wait_ms(uint32_t ms) override { return ms < 1 ? ms : 1; }
  void advance_ms(uint64_t ms) { now_ms_ += ms; }
  uint64_t now_ms() const { return now_ms_.load(); }
  // Threads in a wait with a limit on this clock, each with its limit fixed: a test that moves
  // the clock for a waiter first waits for this to count it.
  int waiters() const { return waiters_.load(); }

 private:
  std::time_t start_;
  std::atomic<uint64_t> now_ms_{0};
  std::atomic<int> waiters_{0};
};

// The current clock (a SystemClock unless one was set).
TK_EXPORT Clock& clock();

// Makes `clock` current; nullptr returns to the system clock. The caller keeps it alive while set.
TK_EXPORT void set_clock(Clock* clock);

// Sets a clock for the life of a scope (for tests).
class TK_EXPORT ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { set_clock(&c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

inline uint32_t tick_ms() { return clock().tick_ms(); }
inline void sleep_ms(uint32_t ms) { clock().sleep_ms(ms); }

}  // namespace platform
