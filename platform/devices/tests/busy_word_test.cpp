#include "devices/busy_word.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "busy_word_testing.h"
#include "platform/clock.h"

using busy_testing::DebugLines;
using busy_testing::holds_as_nobody;
using busy_testing::kNeedsRoot;
using busy_testing::RawCells;
using busy_testing::said_by;
using busy_testing::status_of_child;
using busy_testing::SteppingClock;
using busy_testing::taken_over_line;
using devices::BusyWord;

namespace {

class BusyWordTest : public ::testing::Test {
 protected:
  std::string name = "/tk-busy-test-" + std::to_string(getpid());
  void TearDown() override { BusyWord::remove(name); }

  // Runs `body` in a child process and returns its pid; the child ends with status 0.
  static pid_t child(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    return pid;
  }
  static void reap(pid_t pid) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
};

}  // namespace

TEST_F(BusyWordTest, TakeAndReleaseAFreeWordWithoutSleeping) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  BusyWord w(name);
  ASSERT_TRUE(w.shared());
  EXPECT_EQ(w.value(), 0u);
  EXPECT_EQ(w.holder(), 0);
  w.take();
  EXPECT_EQ(w.value(), 1u);
  EXPECT_EQ(w.holder(), getpid());
  // A second opener of the same name sees the same cells.
  BusyWord other(name);
  EXPECT_EQ(other.value(), 1u);
  EXPECT_EQ(other.holder(), getpid());
  w.release();
  EXPECT_EQ(other.value(), 0u);
  EXPECT_EQ(other.holder(), 0);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(BusyWordTest, AWaiterLooksInOneMillisecondStepsUntilTheLiveHolderLetsGo) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  BusyWord w(name);
  RawCells cells(name);
  *cells = {1, static_cast<int32_t>(getppid())};  // held by a live process
  clock.on_sleep = [&](std::size_t n) {
    if (n == 5) *cells = {0, 0};  // the holder gives the word back
  };
  w.take();
  EXPECT_EQ(clock.sleeps, std::vector<uint32_t>(5, 1));
  EXPECT_EQ(w.holder(), getpid());
  EXPECT_EQ(w.value(), 1u);
}

TEST_F(BusyWordTest, AWaiterTakesOverFromAHolderThatDied) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  BusyWord w(name);
  const pid_t dead = child([&] {
    BusyWord mine(name);
    mine.take();  // and ends without giving it back
  });
  reap(dead);
  EXPECT_EQ(w.value(), 1u);
  EXPECT_EQ(w.holder(), dead);
  w.take();
  EXPECT_EQ(w.holder(), getpid());
  EXPECT_TRUE(clock.sleeps.empty());
  w.release();
  EXPECT_EQ(w.value(), 0u);
}

TEST_F(BusyWordTest, AZombieHolderCountsAsGone) {
  BusyWord w(name);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = child([&] {
    BusyWord mine(name);
    mine.take();
    const char b = 1;
    (void)!write(ready[1], &b, 1);
  });
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  // The child ends unreaped; the take spins on virtual time until its state reads as zombie.
  platform::VirtualClock clock;
  {
    platform::ScopedClock scoped(clock);
    w.take();
  }
  EXPECT_EQ(w.holder(), getpid());
  EXPECT_FALSE(devices::process_alive(holder));
  reap(holder);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(BusyWordTest, AWordSetWithNoHolderRecordedIsTakenOverAfterTheOrphanLooks) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  BusyWord w(name);
  *RawCells(name) = {1, 0};
  w.take();
  EXPECT_EQ(clock.sleeps.size(), BusyWord::kOrphanLooks - 1);
  EXPECT_EQ(w.holder(), getpid());
}

namespace {

// Takes the word `name` on a stepping clock while it was left set by `holder`, which never lets
// go: the word is freed after twice the longest hold, so that a wait without a bound ends, and
// fails, instead of hanging the test.
void expect_taken_over_after_the_longest_hold(BusyWord& w, const std::string& name, int32_t holder) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  DebugLines debug;
  RawCells cells(name);
  clock.on_sleep = [&](std::size_t n) {
    if (n == 2 * BusyWord::kLongestHoldMs) *cells = {0, 0};
  };
  w.take();
  EXPECT_EQ(clock.sleeps, std::vector<uint32_t>(BusyWord::kLongestHoldMs, 1));
  EXPECT_EQ(w.value(), 1u);
  EXPECT_EQ(w.holder(), getpid());
  EXPECT_EQ(debug.text(), taken_over_line(name, holder));
  w.release();
  EXPECT_EQ(cells->word, 0u);
  EXPECT_EQ(cells->holder, 0);
}

}  // namespace

TEST(BusyWordBound, OutlastsAPassThroughRequestThatWaitsItsLongest) {
  EXPECT_GT(BusyWord::kLongestHoldMs, devices::kPassThroughTimeoutMaxS * 1000);
}

TEST_F(BusyWordTest, AWordLeftSetByAHolderThatLooksAliveIsTakenOverAfterTheLongestHold) {
  struct Case {
    const char* what;
    int32_t holder;
  };
  const Case cases[] = {
      {"process 1, which never ends", 1},
      {"this process itself", static_cast<int32_t>(getpid())},
      {"a live process of this user", static_cast<int32_t>(getppid())},
  };
  BusyWord w(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *RawCells(name) = {1, c.holder};
    expect_taken_over_after_the_longest_hold(w, name, c.holder);
  }
}

TEST_F(BusyWordTest, AHolderThatLetsGoAtTheLongestHoldIsWaitedForAndNotTakenOver) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  DebugLines debug;
  BusyWord w(name);
  RawCells cells(name);
  *cells = {1, static_cast<int32_t>(getppid())};
  clock.on_sleep = [&](std::size_t n) {
    if (n == BusyWord::kLongestHoldMs) *cells = {0, 0};
  };
  w.take();
  EXPECT_EQ(clock.sleeps.size(), BusyWord::kLongestHoldMs);
  EXPECT_EQ(w.holder(), getpid());
  EXPECT_EQ(debug.text(), "");
}

TEST_F(BusyWordTest, AWordForgedByAnotherUserHoldsUpAWaiterOnlyForTheLongestHold) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  BusyWord w(name);
  // Process 1 and the waiter itself: both look alive to the waiter, whatever it does.
  for (const int32_t forged : {1, static_cast<int32_t>(getpid())}) {
    SCOPED_TRACE(forged);
    ASSERT_TRUE(holds_as_nobody([&] {
      RawCells cells(name);
      *cells = {1, forged};
      return cells->word == 1u && cells->holder == forged;
    }));
    expect_taken_over_after_the_longest_hold(w, name, forged);
  }
}

TEST_F(BusyWordTest, ReleaseLeavesAWordThatAnotherProcessHoldsNow) {
  BusyWord w(name);
  w.take();
  RawCells cells(name);
  // Someone cleared the word and another live process took it.
  *cells = {1, static_cast<int32_t>(getppid())};
  w.release();
  EXPECT_EQ(cells->word, 1u);
  EXPECT_EQ(cells->holder, getppid());
  w.clear();
  EXPECT_EQ(cells->word, 0u);
  EXPECT_EQ(cells->holder, 0);
}

TEST_F(BusyWordTest, SerialisesTwoProcessesAroundAnUnprotectedCounter) {
  constexpr int kCycles = 500;
  auto* counter = static_cast<volatile int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  BusyWord created(name);  // both children open an existing word
  auto work = [&] {
    BusyWord w(name);
    for (int i = 0; i < kCycles; ++i) {
      w.take();
      const int seen = *counter;
      sched_yield();  // invites the other process in, were the word not held
      *counter = seen + 1;
      w.release();
    }
  };
  const pid_t a = child(work);
  const pid_t b = child(work);
  reap(a);
  reap(b);
  EXPECT_EQ(*counter, 2 * kCycles);
  EXPECT_EQ(created.value(), 0u);
  munmap(const_cast<int*>(counter), sizeof(int));
}

TEST_F(BusyWordTest, AWordThatCannotBeSharedStaysPrivateAndWorks) {
  BusyWord w("/no/such/dir");
  EXPECT_FALSE(w.shared());
  w.take();
  EXPECT_EQ(w.value(), 1u);
  EXPECT_EQ(w.holder(), getpid());
  w.release();
  EXPECT_EQ(w.value(), 0u);
}

TEST(BusyWordKey, IsTheNamesFnv1aHashSoThatEveryBuildMeetsAtTheSameSegment) {
  EXPECT_EQ(static_cast<uint32_t>(BusyWord::key_of("/VeskJTA")), 0xf5cee72eu);
  EXPECT_EQ(static_cast<uint32_t>(BusyWord::key_of("/a")), 0x70d2182du);
}

TEST_F(BusyWordTest, ASegmentOfAnotherSizeUnderTheKeyIsLeftAlone) {
  for (const std::size_t size : {std::size_t{4}, std::size_t{64}}) {
    SCOPED_TRACE(size);
    const int id = shmget(BusyWord::key_of(name), size, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    void* p = shmat(id, nullptr, 0);
    ASSERT_NE(p, reinterpret_cast<void*>(-1));
    std::memset(p, 0x5A, size);
    testing::internal::CaptureStderr();
    {
      BusyWord w(name);
      EXPECT_FALSE(w.shared());
      w.take();
      EXPECT_EQ(w.value(), 1u);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be shared (Invalid argument)"), std::string::npos) << said;
    const auto* bytes = static_cast<const uint8_t*>(p);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0x5A; }));
    shmdt(p);
    BusyWord::remove(name);
  }
}

namespace {

mode_t word_mode(const std::string& name) {
  shmid_ds info{};
  const int id = shmget(BusyWord::key_of(name), 0, 0);
  return id >= 0 && shmctl(id, IPC_STAT, &info) == 0 ? (info.shm_perm.mode & 0777) : 0;
}

}  // namespace

TEST_F(BusyWordTest, ANewWordIsOpenToEveryUserWhateverTheUmask) {
  const mode_t old = umask(077);
  {
    BusyWord w(name);
    EXPECT_TRUE(w.shared());
  }
  umask(old);
  EXPECT_EQ(word_mode(name), 0666u);
  // A word that exists keeps its mode when opened again.
  BusyWord again(name);
  EXPECT_TRUE(again.shared());
  EXPECT_EQ(word_mode(name), 0666u);
}

TEST_F(BusyWordTest, AWordCreatedByRootIsSharedWithALaterUser) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  BusyWord w(name);
  w.take();
  const pid_t me = getpid();
  EXPECT_TRUE(holds_as_nobody([&] {
    BusyWord later(name);
    return later.shared() && later.value() == 1u && later.holder() == me;
  }));
  w.release();
}

TEST_F(BusyWordTest, AWordThatCannotBeSharedSaysSoOnStderr) {
  testing::internal::CaptureStderr();
  BusyWord w("/no/such/dir");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(w.shared());
  EXPECT_NE(said.find("toolkit: the busy word /no/such/dir cannot be shared ("), std::string::npos) << said;
  EXPECT_NE(said.find("this process is not serialised with the others\n"), std::string::npos) << said;

  if (geteuid() != 0) return;
  // A word left by another user without access for this one.
  ASSERT_GE(shmget(BusyWord::key_of(name), 8, IPC_CREAT | IPC_EXCL | 0600), 0);
  char key[16];
  std::snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(BusyWord::key_of(name)));
  EXPECT_TRUE(holds_as_nobody([&] {
    testing::internal::CaptureStderr();
    BusyWord refused(name);
    const std::string text = testing::internal::GetCapturedStderr();
    return !refused.shared() && text.find("Permission denied") != std::string::npos &&
           text.find(std::string("created by another user without access for this one; remove it (ipcrm -M ") + key +
                     ") while no program uses it\n") != std::string::npos;
  }));
}

TEST_F(BusyWordTest, AnotherUserCuttingTheWordShortCannotCrashItsHolder) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  // The holder is a child process, so that a fault shows as its wait status.
  const int status = status_of_child([&] {
    BusyWord w(name);
    w.take();
    if (!busy_testing::shrink_as_nobody(name)) return 2;
    // The word is still the one a later opener meets.
    BusyWord later(name);
    if (later.value() != 1u || later.holder() != getpid()) return 3;
    // Inside the guarded work the holder gives the word back and takes it again.
    w.release();
    w.take();
    const bool held = w.value() == 1u && w.holder() == getpid();
    w.release();
    return held && w.value() == 0u ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said_by(status);
}
