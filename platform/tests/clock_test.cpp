/*
 * Tests the clock abstraction: a VirtualClock that moves only when slept or advanced, its 32-bit
 * tick, calendar and timed waits, the real SystemClock, and ScopedClock, which makes a clock
 * current for code that calls clock().
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "scratch.h"

using namespace platform;
using platform::testing::ScopedEnv;

namespace {

using Steady = std::chrono::steady_clock;

TEST(Clock, VirtualSleepTakesNoRealTime) {
  VirtualClock clock;
  const auto start = Steady::now();
  clock.sleep_ms(3'600'000);
  clock.sleep_ms(8000);
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(clock.now_ms(), 3'608'000u);
  EXPECT_EQ(clock.tick_ms(), 3'608'000u);
}

TEST(Clock, VirtualTickWrapsLikeA32BitCount) {
  VirtualClock clock;
  // From 0xFFFFFFF0, a 0x20 sleep carries now_ms to 0x1_0000_0010 while the 32-bit tick keeps only
  // 0x10; 0x10 minus 0xFFFFFFF0 modulo 2^32 is still 0x20.
  clock.advance_ms(0xFFFF'FFF0u);
  const uint32_t before = clock.tick_ms();
  clock.sleep_ms(0x20);
  EXPECT_EQ(clock.tick_ms(), 0x10u);
  EXPECT_EQ(clock.now_ms(), 0x1'0000'0010u);
  EXPECT_EQ(static_cast<uint32_t>(clock.tick_ms() - before), 0x20u) << "differences survive the wrap";
}

TEST(Clock, VirtualCalendarMovesWithTheTicks) {
  ScopedEnv tz("TZ", "UTC");
  tzset();
  VirtualClock clock(1'700'000'000);  // 2023-11-14 22:13:20 UTC
  struct Case {
    uint64_t advance_ms;
    int year, mon, mday, hour, min, sec;
  };
  // Advances add up: 999 ms leave the second unchanged, one more makes 22:13:21, and 6,400,000 ms,
  // or 1 h 46 min 40 s, lands at 00:00:01 the next day; tm_year counts from 1900 and tm_mon from
  // 0.
  const Case cases[] = {
      {0, 123, 10, 14, 22, 13, 20},
      {999, 123, 10, 14, 22, 13, 20},     // whole seconds only
      {1, 123, 10, 14, 22, 13, 21},
      {6'400'000, 123, 10, 15, 0, 0, 1},  // over midnight
  };
  for (const auto& c : cases) {
    clock.advance_ms(c.advance_ms);
    const std::tm t = clock.local_time();
    EXPECT_EQ((std::array{t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}),
              (std::array{c.year, c.mon, c.mday, c.hour, c.min, c.sec}))
        << "after " << clock.now_ms() << " ms";
  }
}

TEST(Clock, ScopedClockIsCurrentForItsScope) {
  VirtualClock virtual_clock;
  {
    ScopedClock scoped(virtual_clock);
    EXPECT_EQ(&platform::clock(), &virtual_clock);
    sleep_ms(1500);
    EXPECT_EQ(tick_ms(), 1500u);
  }
  EXPECT_NE(&platform::clock(), &virtual_clock);
  EXPECT_NE(dynamic_cast<SystemClock*>(&platform::clock()), nullptr);
  EXPECT_EQ(virtual_clock.now_ms(), 1500u);
}

TEST(Clock, SystemClockSleepsInRealTime) {
  SystemClock system;
  const uint32_t before = system.tick_ms();
  const auto start = Steady::now();
  system.sleep_ms(20);
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(20));
  // The difference is taken in 32 bits, so a tick that wraps during the sleep still gives the
  // elapsed count.
  EXPECT_GE(static_cast<uint32_t>(system.tick_ms() - before), 19u);
  const std::time_t now = std::time(nullptr);
  std::tm expected{};
  localtime_r(&now, &expected);
  const std::tm t = system.local_time();
  EXPECT_EQ(t.tm_year, expected.tm_year);
  EXPECT_EQ(t.tm_yday, expected.tm_yday);
}

TEST(Clock, VirtualWaitEndsWhenTheClockPassesTheLimit) {
  VirtualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    result = clock.wait_for(changed, lock, 5000, [] { return false; });
  });
  while (clock.waiters() == 0) std::this_thread::yield();
  clock.advance_ms(4999);
  // This gives the waiter real time to return too early if it would; result stays -1 until
  // wait_for returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1) << "ended before the limit";
  clock.advance_ms(1);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(clock.waiters(), 0);
}

TEST(Clock, VirtualWaitEndsWhenTheConditionHolds) {
  VirtualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(clock.wait_for(changed, lock, 3000, [&] { return done; }));
  EXPECT_TRUE(lock.owns_lock());
  lock.unlock();
  setter.join();
  // A wait that ends by notification leaves a virtual clock where it was.
  EXPECT_EQ(clock.now_ms(), 0u) << "waiting moved the clock";
}

}  // namespace
