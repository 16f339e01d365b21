/*
 * Tests the named manual-reset events returned by open_named_event. Opening the same name again
 * gives the same shared object while any handle to it is alive, and a later open after the last
 * handle is gone makes a fresh event with the initial state passed in. set, reset, is_set and
 * wait(limit) act on that shared state, and a set releases every waiter. A timed wait counts its
 * limit in milliseconds on whatever clock a ScopedClock installs, or on the system clock when none
 * is installed.
 */
#include "platform/named_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"

using namespace platform;

namespace {

TEST(NamedEvent, ManualResetStateTable) {
  // Each row: initial state, then a script of operations: 's' set, 'r' reset, 'w' a wait with a
  // zero limit, whose result is recorded as '1' or '0'.
  struct Case {
    bool initially_set;
    const char* script;
    const char* waits;
  };
  const Case cases[] = {
      {false, "w", "0"},
      {true, "w", "1"},
      {true, "ww", "11"},         // a manual-reset event stays set for every waiter
      {false, "sww", "11"},
      {false, "ssw", "1"},
      {true, "rw", "0"},
      {false, "srsw", "1"},
      {true, "rrw", "0"},
      {false, "swrw", "10"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each row its own name ("table-0", "table-1", ...), so the state of an
    // earlier row's event cannot leak into this one.
    auto event = open_named_event("table-" + std::to_string(n++), c.initially_set);
    std::string waits;
    for (const char* op = c.script; *op; ++op) {
      if (*op == 's') event->set();
      if (*op == 'r') event->reset();
      // wait(0) returns at once and reports whether the event is set, so the script can sample the
      // state without blocking.
      if (*op == 'w') waits += event->wait(0) ? '1' : '0';
    }
    EXPECT_EQ(waits, c.waits) << c.initially_set << " " << c.script;
    // Every script ends with 'w', so back() is always valid. A wait does not clear a manual-reset
    // event, which means is_set must still match that last sample.
    EXPECT_EQ(event->is_set(), waits.back() == '1');
  }
}

TEST(NamedEvent, OpensOfOneNameShareOneEvent) {
  auto first = open_named_event("StartEvent");
  // Passing true here does not set the already open event; the checks below expect it to remain
  // unset.
  auto second = open_named_event("StartEvent", true);  // the existing event keeps its state
  auto other = open_named_event("StopEvent");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_NE(first.get(), other.get());
  EXPECT_FALSE(second->is_set());
  first->set();
  EXPECT_TRUE(second->wait(0));
  EXPECT_FALSE(other->is_set());
  second->reset();
  EXPECT_FALSE(first->is_set());
  EXPECT_NE(open_named_event("startevent").get(), first.get()) << "names are case-sensitive";
}

TEST(NamedEvent, EventEndsWithItsLastHandle) {
  std::weak_ptr<ManualResetEvent> gone;
  {
    auto event = open_named_event("WriteEvent", false);
    event->set();
    // The weak_ptr watches the event without keeping it alive. Its expiry once the scope closes
    // shows that nothing else holds a strong reference to a named event.
    gone = event;
  }
  EXPECT_TRUE(gone.expired());
  auto fresh = open_named_event("WriteEvent", false);
  EXPECT_FALSE(fresh->is_set()) << "a new event takes its initial state";
  auto fresh_set = open_named_event("InstOverEvent", true);
  EXPECT_TRUE(fresh_set->is_set());
}

TEST(NamedEvent, SetFromAnotherThreadReleasesEveryWaiter) {
  auto event = open_named_event("threads-all-waiters");
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // Each waiter calls wait() with no limit, so it returns only once the event is set.
    waiters.emplace_back([&] {
      // Each thread opens the name itself, as separate debugger objects do.
      if (open_named_event("threads-all-waiters")->wait()) ++released;
    });
  }
  // The pause gives the waiters time to block, and no waiter may have been released before the
  // set.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(released.load(), 0);
  std::thread setter([] { open_named_event("threads-all-waiters")->set(); });
  setter.join();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released.load(), 4);
}

TEST(NamedEvent, TimedWaitEndsInVirtualTime) {
  VirtualClock clock;
  ScopedClock scoped(clock);
  auto event = open_named_event("Restart");
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = event->wait(5000); });
  while (clock.waiters() == 0) std::this_thread::yield();
  clock.advance_ms(4000);
  // After 4000 of 5000 virtual ms, this real pause gives a wrongly finished wait time to write its
  // result before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  // This reaches exactly 5000, so the wait ends unset and stores 0.
  clock.advance_ms(1000);
  waiter.join();
  EXPECT_EQ(result.load(), 0);

  // Set before the limit: the wait ends true without the clock moving.
  result = -1;
  std::thread waiter2([&] { result = event->wait(8000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::thread([&] { event->set(); }).join();
  waiter2.join();
  EXPECT_EQ(result.load(), 1);
  // The clock stayed at 5000, which means the set alone ended the 8000 ms wait.
  EXPECT_EQ(clock.now_ms(), 5000u);
}

// No ScopedClock is installed, so wait(30) takes real time, and the elapsed steady_clock time must
// be at least the limit.
TEST(NamedEvent, TimedWaitOnTheSystemClockTakesItsTime) {
  auto event = open_named_event("real-time");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event->wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    event->set();
  });
  // The large limit only bounds the test; the set after 5 ms should end the wait early with true.
  EXPECT_TRUE(event->wait(10'000));
  setter.join();
}

}  // namespace
