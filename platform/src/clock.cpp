#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

// Never destroyed: a thread that a host leaves running at its exit may still ask the time while
// the static objects are being destroyed.
SystemClock& system_clock() {
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

// The clock that was set, or null for the system clock.
std::atomic<Clock*> current{nullptr};

std::tm local_tm(std::time_t t) {
  std::tm result{};
  localtime_r(&t, &result);
  return result;
}

}  // namespace

uint32_t SystemClock::tick_ms() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SystemClock::sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::tm SystemClock::local_time() { return local_tm(std::time(nullptr)); }

bool SystemClock::wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t ms,
                           const std::function<bool()>& done) {
  return changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

bool VirtualClock::wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, uint32_t ms,
                            const std::function<bool()>& done) {
  const uint64_t deadline = now_ms_.load() + ms;
  ++waiters_;
  // The clock moves without telling anyone, so look again after a short real pause.
  bool result = true;
  while (!done()) {
    if (now_ms_.load() >= deadline) {
      result = false;
      break;
    }
    changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  --waiters_;
  return result;
}

std::tm VirtualClock::local_time() { return local_tm(start_ + static_cast<std::time_t>(now_ms_.load() / 1000)); }

Clock& clock() {
  Clock* const set = current.load();
  return set ? *set : system_clock();
}

void set_clock(Clock* c) { current = c; }

}  // namespace platform
