// The busy word around SCSI exchanges, within one process and between processes.
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <functional>

#include "bench.h"
#include "busy_word_testing.h"

using namespace bench;
using busy_testing::DebugLines;
using busy_testing::kNeedsRoot;
using busy_testing::RawCells;
using busy_testing::said_by;
using busy_testing::status_of_child;
using busy_testing::SteppingClock;
using busy_testing::taken_over_line;

namespace {

// A target that notes the busy word at each exchange it serves.
class WatchingTarget : public sim::PlainTarget {
 public:
  void before_exchange() override {
    seen.emplace_back(jtagpod::busy_word().value(), jtagpod::busy_word().holder());
  }
  std::vector<std::pair<uint32_t, pid_t>> seen;
};

// A target whose exchange lets a process of another user cut the busy word short while the
// process exchanging holds it.
class ShrinkingTarget : public sim::PlainTarget {
 public:
  explicit ShrinkingTarget(std::string word_name) : word_name_(std::move(word_name)) {}
  void before_exchange() override { attacked = busy_testing::shrink_as_nobody(word_name_); }
  bool attacked = false;

 private:
  std::string word_name_;
};

// A probe whose exchanges do a read-modify-write of a counter shared between processes: read
// in the send phase, written in the status phase. Exchanges of two processes that overlap lose
// counts.
class CountingProbe : public sim::JtagProbe {
 public:
  explicit CountingProbe(volatile int* counter) : counter_(counter) {}
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& r) override {
    if (r.Cdb[0] == PROBE_CDB_SEND) {
      seen_ = *counter_;
      sched_yield();
    }
    if (r.Cdb[0] == PROBE_CDB_STATUS) *counter_ = seen_ + 1;
    return sim::JtagProbe::scsi(endpoint, r);
  }

 private:
  volatile int* counter_;
  int seen_ = 0;
};

class BusyTest : public ProbeBench {
 protected:
  // Sends a command over SCSI while the word was left set by `holder`, which never lets go; the
  // word is freed after twice the longest hold, so that a wait without a bound ends, and fails,
  // instead of hanging the test.
  void expect_exchange_after_the_longest_hold(void* h, int32_t holder) {
    RawCells cells(word_name);
    SteppingClock stepping;
    platform::ScopedClock scoped(stepping);
    DebugLines debug;
    stepping.on_sleep = [&](std::size_t n) {
      if (n == 2 * devices::BusyWord::kLongestHoldMs) *cells = {0, 0};
    };
    EXPECT_EQ(QV_Stop(h), 0);
    EXPECT_EQ(stepping.sleeps.size(), devices::BusyWord::kLongestHoldMs);
    EXPECT_EQ(probe->journal().size(), 1u);
    EXPECT_EQ(debug.text(), taken_over_line(word_name, holder));
    EXPECT_EQ(cells->word, 0u);
    EXPECT_EQ(cells->holder, 0);
  }

  static void reap(pid_t pid, int expected_status = 0) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), expected_status);
  }
};

}  // namespace

TEST_F(BusyTest, AScsiExchangeHoldsTheWordAndAUsbExchangeDoesNot) {
  auto target = std::make_shared<WatchingTarget>();
  probe->set_target(target);
  void* scsi = open_over(Transport::Scsi);
  EXPECT_EQ(QV_Stop(scsi), 0);
  EXPECT_EQ(word().value(), 0u);  // given back after the receive

  auto usb_probe = std::make_shared<sim::JtagProbe>(target);
  usb_probe->attach_usb(bus, usb_path(kUsbInstance));
  bus.remove_device(probe.get());  // the USB probe is opened next
  void* usb = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &usb), 0);
  EXPECT_EQ(QV_Stop(usb), 0);
  EXPECT_EQ(QV_CloseUsb(usb), 0);
  ASSERT_EQ(target->seen.size(), 2u);
  EXPECT_EQ(target->seen[0], std::make_pair(1u, getpid()));
  EXPECT_EQ(target->seen[1], std::make_pair(0u, 0));
}

TEST_F(BusyTest, AScsiExchangeWaitsInOneMillisecondStepsWhileAnotherProcessIsInside) {
  void* h = open_over(Transport::Scsi);
  RawCells cells(word_name);
  *cells = {1, static_cast<int32_t>(getppid())};  // a live process is inside an exchange
  SteppingClock stepping;
  platform::ScopedClock scoped(stepping);
  stepping.on_sleep = [&](std::size_t n) {
    if (n == 3) {
      EXPECT_TRUE(bus.trace().empty());  // nothing went out while waiting
      *cells = {0, 0};
    }
  };
  EXPECT_EQ(QV_Stop(h), 0);
  EXPECT_EQ(stepping.sleeps, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(probe->journal().size(), 1u);
  EXPECT_EQ(cells->word, 0u);
}

TEST_F(BusyTest, AUsbExchangeDoesNotWaitForTheWord) {
  void* h = open_over(Transport::Usb);
  *RawCells(word_name) = {1, static_cast<int32_t>(getppid())};
  const uint64_t before = clock.now_ms();
  EXPECT_EQ(QV_Stop(h), 0);
  EXPECT_EQ(clock.now_ms(), before);
}

TEST_F(BusyTest, AnExchangeTakesOverFromAProcessThatDiedInsideOne) {
  void* h = open_over(Transport::Scsi);
  const pid_t dead = fork();
  if (dead == 0) {
    devices::BusyWord w(word_name);
    w.take();
    _exit(0);  // without giving the word back
  }
  reap(dead);
  ASSERT_EQ(word().value(), 1u);
  ASSERT_EQ(word().holder(), dead);
  const uint64_t before = clock.now_ms();
  EXPECT_EQ(QV_Stop(h), 0);
  EXPECT_EQ(clock.now_ms(), before);
  EXPECT_EQ(word().value(), 0u);
  EXPECT_EQ(word().holder(), 0);
}

TEST_F(BusyTest, TwoProcessesExchangingOverScsiTakeTurns) {
  constexpr int kExchanges = 200;
  auto* counter = static_cast<volatile int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  bus.clear();
  auto counting = std::make_shared<CountingProbe>(counter);
  counting->attach_drive(bus, kProbeDrive, devices::DriveType::Removable);
  void* h = nullptr;
  ASSERT_EQ(QV_OpenUsb(0, &h), 0);
  (void)word();  // opened before the fork, as a library loaded by both
  auto work = [&] {
    platform::set_clock(nullptr);  // real 1 ms sleeps while waiting
    int failures = 0;
    for (int i = 0; i < kExchanges; ++i) failures += QV_Stop(h) != 0;
    _exit(failures == 0 ? 0 : 1);
  };
  const pid_t a = fork();
  if (a == 0) work();
  const pid_t b = fork();
  if (b == 0) work();
  reap(a);
  reap(b);
  EXPECT_EQ(*counter, 2 * kExchanges);
  EXPECT_EQ(word().value(), 0u);
  QV_CloseUsb(h);
  munmap(const_cast<int*>(counter), sizeof(int));
}

TEST_F(BusyTest, AnotherUserCuttingTheWordShortCannotCrashAProcessInsideAnExchange) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  auto target = std::make_shared<ShrinkingTarget>(word_name);
  probe->set_target(target);
  void* h = open_over(Transport::Scsi);
  // The exchanging process is a child, so that a fault shows as its wait status.
  const int status = status_of_child([&] {
    const int first = QV_Stop(h);
    const int second = QV_Stop(h);
    return first == 0 && second == 0 && target->attacked && word().value() == 0u ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said_by(status);
}

TEST_F(BusyTest, AnExchangeWaitsForAHolderThatNeverLetsGoOnlyForTheLongestHold) {
  void* h = open_over(Transport::Scsi);
  *RawCells(word_name) = {1, 1};  // process 1 looks alive for ever
  expect_exchange_after_the_longest_hold(h, 1);
}

TEST_F(BusyTest, AWordForgedByAnotherUserHoldsUpAnExchangeOnlyForTheLongestHold) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  void* h = open_over(Transport::Scsi);
  const auto me = static_cast<int32_t>(getpid());
  ASSERT_TRUE(busy_testing::holds_as_nobody([&] {
    RawCells cells(word_name);
    *cells = {1, me};
    return cells->word == 1u;
  }));
  expect_exchange_after_the_longest_hold(h, me);
}
