#include "devices/busy_word.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include "busy_word_testing.h"
#include "platform/clock.h"

using busy_testing::DebugLines;
using busy_testing::ended_with;
using busy_testing::holds_as_nobody;
using busy_testing::kNeedsRoot;
using busy_testing::Party;
using busy_testing::RawWord;
using busy_testing::said_by;
using busy_testing::status_of_child;
using busy_testing::SteppingClock;
using busy_testing::taken_over_line;
using devices::BusyWord;

namespace {

constexpr uint32_t kLongest = BusyWord::kLongestHoldMs;

class BusyWordTest : public ::testing::Test {
 protected:
  std::string name = "/tk-busy-test-" + std::to_string(getpid());
  void SetUp() override { BusyWord::remove(name); }
  void TearDown() override { BusyWord::remove(name); }

  // The body of a process that asks for the word, says 'w' when it has waited `looks` looks, and
  // goes on at the next byte it hears: it ends 0 when it then got the word, at the next look.
  std::function<int(Party&)> waiter(std::size_t looks) {
    return [this, looks](Party& me) {
      SteppingClock clock;
      platform::ScopedClock scoped(clock);
      clock.on_sleep = [&](std::size_t n) {
        if (n != looks) return;
        me.say('w');
        me.hear();
      };
      BusyWord mine(name);
      mine.take();
      return clock.sleeps.size() == looks && mine.held() ? 0 : 1;
    };
  }

  // The body of a process that takes the word, says 'h', and then does what `then` says with it
  // (by default: keeps it until the test ends).
  std::function<int(Party&)> holder(const std::function<int(Party&, BusyWord&)>& then = {}) {
    return [this, then](Party& me) {
      BusyWord w(name);
      w.take();
      me.say('h');
      return then ? then(me, w) : (me.hear(), 0);
    };
  }
};

// Gives the word back on 'r', says 'R', and waits for the end of the test.
int release_on_r(Party& me, BusyWord& w) {
  if (me.hear() != 'r') return 1;
  w.release();
  me.say('R');
  me.hear();
  return 0;
}

// Takes `w` and gives it back, expecting it free at once: no look had to wait.
void expect_taken_at_once(BusyWord& w) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  w.take();
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(w.held());
  w.release();
}

// Polls `holds` for up to 10 s of real time.
bool soon(const std::function<bool()>& holds) {
  for (int i = 0; i < 10000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return holds();
}

}  // namespace

TEST_F(BusyWordTest, TakeAndReleaseAFreeWordWithoutSleeping) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  BusyWord w(name);
  ASSERT_TRUE(w.shared());
  EXPECT_FALSE(w.busy());
  EXPECT_FALSE(w.held());
  w.take();
  EXPECT_TRUE(w.busy());
  EXPECT_TRUE(w.held());
  // A second opener of the same name sees the same word, held by another.
  BusyWord other(name);
  EXPECT_TRUE(other.busy());
  EXPECT_FALSE(other.held());
  other.release();  // holds nothing: gives nothing back
  EXPECT_TRUE(w.busy());
  w.release();
  EXPECT_FALSE(other.busy());
  EXPECT_FALSE(w.held());
  EXPECT_EQ(RawWord(name).get(BusyWord::kNext), 0) << "the place of the next waiter is free again";
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(BusyWordTest, AWaiterLooksEveryMillisecondUntilTheHolderInAnotherProcessLetsGo) {
  Party other(holder(release_on_r));
  ASSERT_EQ(other.hear(), 'h');
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  clock.on_sleep = [&](std::size_t n) {
    if (n != 5) return;
    other.say('r');
    EXPECT_EQ(other.hear(), 'R');
  };
  BusyWord w(name);
  w.take();
  EXPECT_EQ(clock.sleeps, std::vector<uint32_t>(5, 1));
  EXPECT_TRUE(w.held());
  w.release();
}

TEST_F(BusyWordTest, AHolderThatEndsFreesTheWordAtOnce) {
  struct Case {
    const char* how;
    std::function<int(Party&, BusyWord&)> then;
    bool kill;
  };
  const Case cases[] = {
      {"ends without giving it back", [](Party&, BusyWord&) { return 0; }, false},
      {"is killed", [](Party& me, BusyWord&) { return me.hear(), 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Party other(holder(c.then));
    ASSERT_EQ(other.hear(), 'h');
    if (c.kill) other.kill();
    other.end();
    BusyWord w(name);
    EXPECT_FALSE(w.busy());
    expect_taken_at_once(w);
  }
}

TEST_F(BusyWordTest, AWaiterThatEndsLeavesTheQueue) {
  BusyWord w(name);
  w.take();
  RawWord raw(name);
  auto waiter = [this](Party& me) {
    BusyWord mine(name);
    mine.take();
    me.say('h');
    me.hear();
    return 0;
  };
  Party next(waiter);
  ASSERT_TRUE(soon([&] { return raw.get(BusyWord::kNext) != 0; })) << "the first waiter is next";
  Party queued(waiter);
  ASSERT_TRUE(soon([&] { return raw.queued() == 1; })) << "the second waits in the queue";
  queued.kill();
  queued.end();
  EXPECT_TRUE(soon([&] { return raw.queued() == 0; }));
  next.kill();
  next.end();
  EXPECT_EQ(raw.get(BusyWord::kNext), 0) << "the place of a next waiter killed is free";
  Party last(waiter);
  ASSERT_TRUE(soon([&] { return raw.get(BusyWord::kNext) != 0; })) << "a new waiter is next at once";
  EXPECT_EQ(raw.queued(), 0);
  w.release();
  EXPECT_EQ(last.hear(), 'h');
}

namespace {

bool is_sem_call(uint64_t nr) { return nr == SYS_semget || nr == SYS_semctl || nr == SYS_semop || nr == SYS_semtimedop; }
bool is_sleep_call(uint64_t nr) { return nr == SYS_nanosleep || nr == SYS_clock_nanosleep; }

// Runs `body` in a child traced from its first step: `at_sleep` runs at the child's first sleep,
// and the child is killed at the entry (or the exit) of its semaphore call number `kill_at`
// (from 0; none when past its last). Result: the number of its semaphore calls up to its end or
// its kill, or -1 when the child could not be traced.
int run_traced(const std::function<void()>& body, const std::function<void()>& at_sleep, int kill_at, bool at_exit) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    raise(SIGSTOP);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status) || ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  int calls = 0;
  uint64_t nr = 0;
  bool slept = false;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) nr = info.entry.nr;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && is_sleep_call(nr) && !slept) {
      slept = true;
      at_sleep();
    }
    if (!is_sem_call(nr)) continue;
    const bool entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
    if (calls == kill_at && entry != at_exit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return calls + 1;
    }
    if (!entry) ++calls;
  }
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) waitpid(pid, &status, 0);
  return calls;
}

}  // namespace

TEST_F(BusyWordTest, AProcessKilledAtAnyStepOfTakeAndReleaseLeavesTheWordAndTheQueueFree) {
  struct Case {
    const char* what;
    bool held_by_another;  // this process holds the word until the child first sleeps
  };
  const Case cases[] = {{"the word is free", false}, {"the child waits as next for another holder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusyWord mine(name);
    auto body = [this] {
      BusyWord w(name);
      w.take();
      w.release();
    };
    auto let_go = [&] { mine.release(); };
    if (c.held_by_another) mine.take();
    const int calls = run_traced(body, let_go, -1, false);
    if (calls < 0) GTEST_SKIP() << "this system does not let a test trace its child";
    ASSERT_GT(calls, 5);
    for (int k = 0; k < calls; ++k) {
      for (const bool at_exit : {false, true}) {
        SCOPED_TRACE("killed at the " + std::string(at_exit ? "exit" : "entry") + " of semaphore call " +
                     std::to_string(k));
        if (c.held_by_another) mine.take();
        run_traced(body, let_go, k, at_exit);
        mine.release();  // when the child was killed before this process let go
        RawWord raw(name);
        EXPECT_EQ(raw.get(BusyWord::kWord), 0);
        EXPECT_EQ(raw.get(BusyWord::kNext), 0);
        expect_taken_at_once(mine);
      }
    }
  }
}

namespace {

// Whether this process may make a PID namespace; the reason when not.
std::string pid_namespace_refused() {
  if (geteuid() != 0) return "needs root to make a PID namespace";
  const int status = status_of_child([] { return unshare(CLONE_NEWPID) == 0 ? 0 : errno; });
  if (ended_with(status, 0)) return "";
  return std::string("this system refuses a new PID namespace: ") + std::strerror(WEXITSTATUS(status));
}

// A party whose `body` runs as process 1 of a PID namespace of its own, which shares this
// process's IPC namespace.
Party in_new_pid_namespace(const std::function<int(Party&)>& body) {
  return Party([body](Party& me) {
    if (unshare(CLONE_NEWPID) != 0) return 90;
    const pid_t first = fork();
    if (first == 0) _exit(getpid() == 1 ? body(me) : 92);
    int status = 0;
    waitpid(first, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
  });
}

}  // namespace

TEST_F(BusyWordTest, AHolderAndAWaiterInDifferentPidNamespacesExcludeEachOther) {
  if (const std::string why = pid_namespace_refused(); !why.empty()) GTEST_SKIP() << why;
  BusyWord w(name);
  {
    SCOPED_TRACE("this process holds; the waiter is process 1 of another namespace");
    w.take();
    Party waiter = in_new_pid_namespace(this->waiter(3));
    ASSERT_EQ(waiter.hear(), 'w') << "the waiter waits";
    EXPECT_TRUE(w.held());
    w.release();
    waiter.say('r');
    const int status = waiter.end();
    EXPECT_TRUE(ended_with(status, 0)) << said_by(status);
  }
  {
    SCOPED_TRACE("process 1 of another namespace holds; this process waits");
    Party other = in_new_pid_namespace([this](Party& me) {
      BusyWord mine(name);
      mine.take();
      me.say('h');
      return release_on_r(me, mine);
    });
    ASSERT_EQ(other.hear(), 'h');
    SteppingClock clock;
    platform::ScopedClock scoped(clock);
    clock.on_sleep = [&](std::size_t n) {
      if (n != 3) return;
      other.say('r');
      EXPECT_EQ(other.hear(), 'R');
    };
    w.take();
    EXPECT_EQ(clock.sleeps.size(), 3u);
    w.release();
  }
  {
    SCOPED_TRACE("process 1 of another namespace ends holding it; this process takes it at once");
    Party other = in_new_pid_namespace([this](Party& me) {
      BusyWord mine(name);
      mine.take();
      me.say('h');
      return me.hear(), 0;
    });
    ASSERT_EQ(other.hear(), 'h');
    other.say('x');
    other.end();
    expect_taken_at_once(w);
  }
}

namespace {

// Counters shared between the processes of a test.
struct Shared {
  std::atomic<int> inside;
  std::atomic<int> overlaps;
  std::atomic<int> holds;
  std::atomic<int> asked_at;    // holds of the other process when the waiter asked
  std::atomic<int> entered_at;  // and when it got the word
  std::atomic<bool> stop;
};

Shared* shared_counters() {
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) Shared{};
}

// Inside the word: notes an overlap with another process inside, stays `ms`, and leaves.
void inside(Shared& s, int ms) {
  if (s.inside.fetch_add(1) != 0) s.overlaps.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  s.inside.fetch_sub(1);
}

}  // namespace

TEST_F(BusyWordTest, AHolderThatTakesTheWordBackToBackLetsTheWaiterIn) {
  Shared* s = shared_counters();
  ASSERT_NE(s, nullptr);
  BusyWord created(name);
  // Holds of 2 ms, each asked for again as soon as it ends, for 5 s at the most.
  Party repeater([&](Party& me) {
    BusyWord w(name);
    me.say('s');
    for (int i = 0; i < 2500 && !s->stop; ++i) {
      w.take();
      inside(*s, 2);
      s->holds.fetch_add(1);
      w.release();
    }
    return 0;
  });
  ASSERT_EQ(repeater.hear(), 's');
  ASSERT_TRUE(soon([&] { return s->holds >= 10; }));
  const auto asked = std::chrono::steady_clock::now();
  s->asked_at = s->holds.load();
  created.take();
  s->entered_at = s->holds.load();
  inside(*s, 1);
  created.release();
  const auto waited = std::chrono::steady_clock::now() - asked;
  s->stop = true;
  repeater.end();
  // The hold under way when the waiter joined the queue (one more, when it joined between two).
  EXPECT_LE(s->entered_at - s->asked_at, 2) << "the waiter gets the word after the hold it asked during";
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_EQ(s->overlaps, 0);
  munmap(s, sizeof(Shared));
}

TEST_F(BusyWordTest, FourProcessesAroundAnUnprotectedCounterNeverOverlap) {
  constexpr int kProcesses = 4;
  constexpr int kCycles = 300;
  Shared* s = shared_counters();
  ASSERT_NE(s, nullptr);
  BusyWord created(name);  // every child opens an existing word
  std::vector<std::unique_ptr<Party>> parties;
  for (int p = 0; p < kProcesses; ++p) {
    parties.push_back(std::make_unique<Party>([&](Party&) {
      BusyWord w(name);
      for (int i = 0; i < kCycles; ++i) {
        w.take();
        if (s->inside.fetch_add(1) != 0) s->overlaps.fetch_add(1);
        const int seen = s->holds.load();
        sched_yield();  // invites another process in, were the word not held
        s->holds.store(seen + 1);
        s->inside.fetch_sub(1);
        w.release();
      }
      return 0;
    }));
  }
  for (auto& p : parties) EXPECT_TRUE(ended_with(p->end(), 0));
  EXPECT_EQ(s->holds, kProcesses * kCycles);
  EXPECT_EQ(s->overlaps, 0);
  EXPECT_FALSE(created.busy());
  munmap(s, sizeof(Shared));
}

TEST_F(BusyWordTest, ThreadsOfOneProcessTakeTurns) {
  BusyWord w(name);
  int counter = 0;
  std::atomic<int> inside{0}, overlaps{0};
  auto work = [&] {
    for (int i = 0; i < 300; ++i) {
      w.take();
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      const int seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
      inside.fetch_sub(1);
      w.release();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 600);
  EXPECT_EQ(overlaps, 0);
}

TEST_F(BusyWordTest, TheNextWaiterTakesOverAHoldThatLastsTheLongestHold) {
  struct Case {
    const char* what;
    bool by_a_process;  // a live process holds the word and never lets go; else it was written set
  };
  for (const Case& c : {Case{"a word written set, held by nobody", false}, Case{"a live holder that never lets go", true}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Party> other;
    BusyWord w(name);
    RawWord raw(name);
    pid_t setter = getpid();
    if (c.by_a_process) {
      other = std::make_unique<Party>(holder());
      ASSERT_EQ(other->hear(), 'h');
      setter = other->pid();
    } else {
      ASSERT_TRUE(raw.set(BusyWord::kWord, 7));
    }
    SteppingClock clock;
    platform::ScopedClock scoped(clock);
    DebugLines debug;
    // A wait without the bound fails instead of hanging: the word is freed after twice the bound.
    clock.on_sleep = [&](std::size_t n) {
      if (n == 2 * kLongest) raw.set(BusyWord::kWord, 0);
    };
    w.take();
    EXPECT_EQ(clock.sleeps.size(), kLongest);
    EXPECT_TRUE(w.held());
    EXPECT_EQ(debug.text(), taken_over_line(name, setter));
    w.release();
    EXPECT_FALSE(w.busy());
  }
}

TEST_F(BusyWordTest, AHoldTakenOverStaysWithItsTakerWhenTheHolderLetsGoOrEnds) {
  for (const bool at_the_moment : {false, true}) {
    SCOPED_TRACE(at_the_moment ? "the holder lets go as the bound runs out" : "the holder lets go afterwards");
    Party other(holder(release_on_r));
    ASSERT_EQ(other.hear(), 'h');
    auto let_go = [&] {
      other.say('r');
      EXPECT_EQ(other.hear(), 'R');
    };
    BusyWord w(name);
    {
      SteppingClock clock;
      platform::ScopedClock scoped(clock);
      DebugLines debug;
      bool let = false;
      clock.on_tick = [&](uint32_t now) {
        if (!at_the_moment || now < kLongest || let) return;
        let = true;
        let_go();
      };
      w.take();
      EXPECT_EQ(clock.sleeps.size(), kLongest);
    }
    if (!at_the_moment) let_go();
    other.say('x');
    other.end();  // its end undoes nothing of the word either
    EXPECT_TRUE(w.held());
    EXPECT_TRUE(w.busy());
    // A third process asking now waits for the taker.
    Party third(waiter(1));
    EXPECT_EQ(third.hear(), 'w');
    w.release();
    third.say('r');
    EXPECT_TRUE(ended_with(third.end(), 0));
  }
}

// The next waiter loses its place after 100 looks, as when a waiter that found the place jammed
// frees it: while it sleeps between two looks, or while it is stopped for longer than the longest
// hold just after a look (its attempt refused). It queues again and counts afresh: it never takes
// the word over from its holder at once.
TEST_F(BusyWordTest, ANextWaiterWhosePlaceWasGivenOnQueuesAgainAndCountsAfresh) {
  struct Case {
    const char* what;
    bool stopped_for_long;
  };
  for (const Case c : {Case{"given on while it sleeps", false}, Case{"given on while it is stopped after a look", true}}) {
    SCOPED_TRACE(c.what);
    Party other(holder());
    ASSERT_EQ(other.hear(), 'h');
    BusyWord w(name);
    RawWord raw(name);
    SteppingClock clock;
    platform::ScopedClock scoped(clock);
    DebugLines debug;
    bool given_on = false;
    const auto give_on = [&] {
      given_on = true;
      raw.set(BusyWord::kNext, 0);
    };
    if (c.stopped_for_long) {
      clock.on_tick = [&](uint32_t) {
        if (given_on || clock.sleeps.size() != 100) return;
        give_on();
        clock.jump_ms(kLongest + 1000);
      };
    } else {
      clock.on_sleep = [&](std::size_t n) {
        if (n == 100) give_on();
      };
    }
    w.take();
    EXPECT_TRUE(given_on);
    EXPECT_EQ(clock.sleeps.size(), 100 + kLongest) << "a whole wait after queuing again";
    EXPECT_EQ(debug.text(), taken_over_line(name, other.pid()));
    w.release();
  }
}

TEST_F(BusyWordTest, AnotherUserCanHoldUpAWaiterOnlyForTheLongestHoldAndCannotRemoveTheWord) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  BusyWord w(name);
  RawWord raw(name);
  EXPECT_TRUE(holds_as_nobody([&] {
    RawWord theirs(name);
    return semctl(theirs.id(), 0, IPC_RMID) != 0 && errno == EPERM && theirs.set(BusyWord::kWord, 9);
  }));
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  clock.on_sleep = [&](std::size_t n) {
    if (n == 2 * kLongest) raw.set(BusyWord::kWord, 0);
  };
  w.take();
  EXPECT_EQ(clock.sleeps.size(), kLongest);
  EXPECT_TRUE(w.held());
  w.release();
}

TEST_F(BusyWordTest, AWordRemovedWhileInUseIsMadeAgain) {
  BusyWord w(name);
  w.take();
  RawWord raw(name);
  Party waiter([this](Party& me) {
    BusyWord mine(name);
    mine.take();
    me.say(mine.shared() && mine.held() ? 'h' : 'n');
    return me.hear(), 0;
  });
  ASSERT_TRUE(soon([&] { return raw.get(BusyWord::kNext) != 0; }));
  BusyWord::remove(name);
  EXPECT_EQ(waiter.hear(), 'h') << "the waiter takes the word made again";
  w.release();  // the hold went with the removed set
  waiter.say('x');
  waiter.end();
  w.take();
  EXPECT_TRUE(w.shared());
  EXPECT_TRUE(w.held());
  w.release();
}

TEST_F(BusyWordTest, AChildForkedByTheHolderCannotGiveBackItsParentsHold) {
  BusyWord w(name);
  w.take();
  const int status = status_of_child([&] {
    const bool held = w.held();
    w.release();
    return held ? 1 : 0;
  });
  EXPECT_TRUE(ended_with(status, 0)) << "the child holds nothing";
  EXPECT_TRUE(w.busy());
  EXPECT_TRUE(w.held());
  w.release();
  EXPECT_FALSE(w.busy());
}

TEST_F(BusyWordTest, AWordThatCannotBeSharedStaysPrivateAndWorks) {
  testing::internal::CaptureStderr();
  BusyWord w("/no/such/dir");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(w.shared());
  EXPECT_NE(said.find("toolkit: the busy word /no/such/dir cannot be shared ("), std::string::npos) << said;
  EXPECT_NE(said.find("this process is not serialised with the others\n"), std::string::npos) << said;
  w.take();
  EXPECT_TRUE(w.busy());
  EXPECT_TRUE(w.held());
  w.release();
  EXPECT_FALSE(w.busy());
  EXPECT_FALSE(w.held());
}

TEST(BusyWordKey, IsTheNamesFnv1aHashSoThatEveryBuildMeetsAtTheSameSet) {
  EXPECT_EQ(static_cast<uint32_t>(BusyWord::key_of("/VeskJTA")), 0xf5cee72eu);
  EXPECT_EQ(static_cast<uint32_t>(BusyWord::key_of("/a")), 0x70d2182du);
}

TEST(BusyWordName, TheSettingNamesTheWordWhenItIsSet) {
  const char* before = std::getenv(devices::kBusyWordSetting);
  const std::string kept = before ? before : "";
  struct Case {
    const char* setting;  // null: unset
    const char* name;
  };
  for (const Case& c : {Case{nullptr, "/VeskJTA"}, Case{"", "/VeskJTA"}, Case{"/tk-mine", "/tk-mine"}}) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting) {
      setenv(devices::kBusyWordSetting, c.setting, 1);
    } else {
      unsetenv(devices::kBusyWordSetting);
    }
    EXPECT_EQ(BusyWord::name_from_setting("/VeskJTA"), c.name);
  }
  if (before) {
    setenv(devices::kBusyWordSetting, kept.c_str(), 1);
  } else {
    unsetenv(devices::kBusyWordSetting);
  }
}

TEST_F(BusyWordTest, ASetOfAnotherSizeUnderTheKeyIsLeftAlone) {
  for (const int size : {1, 5}) {
    SCOPED_TRACE(size);
    const int id = semget(BusyWord::key_of(name), size, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    ASSERT_EQ(semctl(id, 0, SETVAL, 5), 0);
    testing::internal::CaptureStderr();
    {
      BusyWord w(name);
      EXPECT_FALSE(w.shared());
      w.take();
      EXPECT_TRUE(w.busy());
      w.release();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be shared (Invalid argument)"), std::string::npos) << said;
    EXPECT_EQ(semctl(id, 0, GETVAL), 5);
    BusyWord::remove(name);
  }
}

namespace {

mode_t word_mode(const std::string& name) {
  semid_ds info{};
  const int id = semget(BusyWord::key_of(name), 0, 0);
  return id >= 0 && semctl(id, 0, IPC_STAT, busy_testing::SemArg{.buf = &info}) == 0 ? (info.sem_perm.mode & 0777) : 0;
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
  BusyWord again(name);
  EXPECT_TRUE(again.shared());
  EXPECT_EQ(word_mode(name), 0666u);
}

TEST_F(BusyWordTest, AWordCreatedByRootIsSharedWithALaterUser) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  BusyWord w(name);
  w.take();
  EXPECT_TRUE(holds_as_nobody([&] {
    BusyWord later(name);
    return later.shared() && later.busy() && !later.held();
  }));
  w.release();
}

TEST_F(BusyWordTest, AWordOfAnotherUserWithoutAccessIsSaidWithItsRemedy) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  ASSERT_GE(semget(BusyWord::key_of(name), BusyWord::kSemaphores, IPC_CREAT | IPC_EXCL | 0600), 0);
  char key[16];
  std::snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(BusyWord::key_of(name)));
  EXPECT_TRUE(holds_as_nobody([&] {
    testing::internal::CaptureStderr();
    BusyWord refused(name);
    const std::string text = testing::internal::GetCapturedStderr();
    return !refused.shared() && text.find("Permission denied") != std::string::npos &&
           text.find(std::string("created by another user without access for this one; remove it (ipcrm -S ") + key +
                     ") while no program uses it\n") != std::string::npos;
  }));
}
