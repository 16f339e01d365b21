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
using busy_testing::kToTheLongestHold;
using busy_testing::MovingTime;
using busy_testing::Party;
using busy_testing::RawWord;
using busy_testing::said_by;
using busy_testing::SharedClock;
using busy_testing::soon;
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

  // The body of a process that asks for the word, says 'h' when it has it, and keeps it until it
  // hears a byte.
  std::function<int(Party&)> waiter() {
    return [this](Party& me) {
      BusyWord mine(name);
      mine.take();
      me.say(mine.held() ? 'h' : 'n');
      me.hear();
      return 0;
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

  // Once `waiting` waiters are in the kernel's queue for the word, tells `other` to give it back
  // (as release_on_r), on a thread of its own.
  std::thread let_go_once_queued(Party& other, int waiting = 1) {
    return std::thread([this, &other, waiting] {
      RawWord raw(name);
      EXPECT_TRUE(soon([&] { return raw.queued() == waiting; })) << "the waiter waits in the kernel's queue";
      other.say('r');
      EXPECT_EQ(other.hear(), 'R');
    });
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

// Takes `w` and gives it back, expecting it free at once: one look, and no wait.
void expect_taken_at_once(BusyWord& w) {
  SteppingClock clock;
  platform::ScopedClock scoped(clock);
  const auto begun = std::chrono::steady_clock::now();
  w.take();
  EXPECT_EQ(clock.reads, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(500));
  EXPECT_TRUE(w.held());
  w.release();
}

}  // namespace

TEST_F(BusyWordTest, TakeAndReleaseAFreeWordWithoutWaiting) {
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
  EXPECT_EQ(clock.reads, 1u) << "one look";
  EXPECT_TRUE(clock.sleeps.empty());
}

// The waiter waits in the kernel's queue for the word itself, and gets it as its holder gives it
// back: at its first look, with no sleep.
TEST_F(BusyWordTest, AWaiterInAnotherProcessGetsTheWordAsItsHolderLetsGo) {
  Party other(holder(release_on_r));
  ASSERT_EQ(other.hear(), 'h');
  SteppingClock clock;
  clock.real_wait_ms = kLongest;  // as on the machine's clock
  platform::ScopedClock scoped(clock);
  BusyWord w(name);
  std::thread let_go = let_go_once_queued(other);
  w.take();
  let_go.join();
  EXPECT_TRUE(w.held());
  EXPECT_EQ(clock.reads, 1u);
  EXPECT_TRUE(clock.sleeps.empty());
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
  Party first(waiter());
  ASSERT_TRUE(soon([&] { return raw.queued() == 1; })) << "the first waiter waits";
  Party second(waiter());
  ASSERT_TRUE(soon([&] { return raw.queued() == 2; })) << "the second waits behind it";
  second.kill();
  second.end();
  EXPECT_TRUE(soon([&] { return raw.queued() == 1; }));
  first.kill();
  first.end();
  EXPECT_TRUE(soon([&] { return raw.queued() == 0; }));
  Party last(waiter());
  ASSERT_TRUE(soon([&] { return raw.queued() == 1; }));
  w.release();
  EXPECT_EQ(last.hear(), 'h') << "the word goes to the waiter left";
}

namespace {

bool is_sem_call(uint64_t nr) { return nr == SYS_semget || nr == SYS_semctl || nr == SYS_semop || nr == SYS_semtimedop; }

// A semaphore call of a traced child: the call and its third argument.
struct SemCall {
  uint64_t nr;
  uint64_t third;
};

// Runs `body` in a child traced from its first step: `at_wait` runs at the entry of the child's
// first semaphore call with a time limit (a wait for the word), and the child is killed at the
// entry (or the exit) of its semaphore call number `kill_at` (from 0; none when past its last).
// Result: the number of its semaphore calls up to its end or its kill, or -1 when the child could
// not be traced; the calls, in `seen` when given.
int run_traced(const std::function<void()>& body, const std::function<void()>& at_wait, int kill_at, bool at_exit,
               std::vector<SemCall>* seen = nullptr) {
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
  bool waited = false;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    __ptrace_syscall_info info{};
    ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    const bool entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
    if (entry) nr = info.entry.nr;
    if (!is_sem_call(nr)) continue;
    if (entry && nr == SYS_semtimedop && info.entry.args[3] != 0 && !waited) {
      waited = true;
      at_wait();
    }
    if (entry && seen) seen->push_back({nr, info.entry.args[2]});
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
    bool held_by_another;  // this process holds the word until the child waits in the queue for it
  };
  const Case cases[] = {{"the word is free", false}, {"the child waits in the queue for another holder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusyWord mine(name);
    auto body = [this] {
      BusyWord w(name);
      w.take();
      w.release();
    };
    // Gives the word back 100 ms into the child's wait, on a thread of its own.
    std::thread letting_go;
    auto let_go = [&] {
      if (c.held_by_another) letting_go = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        mine.release();
      });
    };
    if (c.held_by_another) mine.take();
    const int calls = run_traced(body, let_go, -1, false);
    if (letting_go.joinable()) letting_go.join();
    if (calls < 0) GTEST_SKIP() << "this system does not let a test trace its child";
    ASSERT_GT(calls, 4);
    for (int k = 0; k < calls; ++k) {
      for (const bool at_exit : {false, true}) {
        SCOPED_TRACE("killed at the " + std::string(at_exit ? "exit" : "entry") + " of semaphore call " +
                     std::to_string(k));
        if (c.held_by_another) mine.take();
        run_traced(body, let_go, k, at_exit);
        if (letting_go.joinable()) letting_go.join();
        mine.release();  // when the child was killed before it waited
        RawWord raw(name);
        EXPECT_EQ(raw.get(BusyWord::kWord), 0);
        EXPECT_EQ(raw.queued(), 0);
        expect_taken_at_once(mine);
      }
    }
  }
}

// A process killed at any step of taking a hold over (the word written set here) leaves the word
// free or set by nobody: the next waiter takes it at once, or takes it over as any hold that
// stands the longest hold.
TEST_F(BusyWordTest, AProcessKilledAtAnyStepOfATakeOverLeavesTheWordToTheNextWaiter) {
  BusyWord mine(name);
  RawWord raw(name);
  auto body = [this] {
    MovingTime time(name, kToTheLongestHold);
    BusyWord w(name);
    w.take();
    w.release();
  };
  ASSERT_TRUE(raw.set(BusyWord::kWord, 7));
  std::vector<SemCall> seen;
  if (run_traced(body, [] {}, -1, false, &seen) < 0) GTEST_SKIP() << "this system does not let a test trace its child";
  // The take-over's steps: the look at who set the word, the step that takes it over (the word
  // and the last number drawn, six operations), the word set anew, the hold of the taker.
  std::size_t over = 0;
  while (over < seen.size() && !(seen[over].nr == SYS_semtimedop && seen[over].third == 6)) ++over;
  ASSERT_LT(over + 2, seen.size()) << "no take-over seen";
  for (int k = static_cast<int>(over) - 1; k <= static_cast<int>(over) + 2; ++k) {
    for (const bool at_exit : {false, true}) {
      SCOPED_TRACE("killed at the " + std::string(at_exit ? "exit" : "entry") + " of semaphore call " +
                   std::to_string(k));
      ASSERT_TRUE(raw.set(BusyWord::kWord, 7));
      run_traced(body, [] {}, k, at_exit);
      {
        MovingTime time(name, kToTheLongestHold);
        mine.take();
        EXPECT_LE(time.looks(), 3u);
      }
      EXPECT_TRUE(mine.held());
      mine.release();
      EXPECT_EQ(raw.get(BusyWord::kWord), 0);
      EXPECT_EQ(raw.queued(), 0);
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
  RawWord raw(name);
  {
    SCOPED_TRACE("this process holds; the waiter is process 1 of another namespace");
    w.take();
    Party waiter = in_new_pid_namespace(this->waiter());
    ASSERT_TRUE(soon([&] { return raw.queued() == 1; })) << "the waiter waits";
    EXPECT_TRUE(w.held());
    w.release();
    EXPECT_EQ(waiter.hear(), 'h');
    waiter.say('x');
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
    std::thread let_go = let_go_once_queued(other);
    w.take();
    let_go.join();
    EXPECT_TRUE(w.held());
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

// The issue of a process stopped in the queue (Ctrl-Z, a debugger): the process behind it gets
// the word as soon as its holder gives it back. The waiters ask one after the other, so that the
// one stopped is the first in line.
TEST_F(BusyWordTest, AStoppedWaiterHoldsNobodyUp) {
  struct Case {
    const char* what;
    bool by_a_debugger;  // stopped by a tracer (PTRACE_INTERRUPT), else by SIGSTOP
  };
  for (const Case& c : {Case{"stopped by SIGSTOP", false}, Case{"paused by a debugger", true}}) {
    SCOPED_TRACE(c.what);
    BusyWord a(name);
    a.take();
    Party b(waiter());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Party then(waiter());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (c.by_a_debugger) {
      int status = 0;
      if (ptrace(PTRACE_SEIZE, b.pid(), nullptr, nullptr) != 0) GTEST_SKIP() << "this system does not let a test trace";
      ASSERT_EQ(ptrace(PTRACE_INTERRUPT, b.pid(), nullptr, nullptr), 0);
      ASSERT_EQ(waitpid(b.pid(), &status, 0), b.pid());
      ASSERT_TRUE(WIFSTOPPED(status));
    } else {
      ASSERT_TRUE(b.stop());
    }
    a.release();
    EXPECT_EQ(then.hear_within(1000), 'h') << "the waiter behind the stopped one has the word within a second";
    EXPECT_EQ(b.hear_within(0), 0);
    if (c.by_a_debugger) {
      ptrace(PTRACE_DETACH, b.pid(), nullptr, nullptr);
    } else {
      b.resume();
    }
    then.say('x');
    EXPECT_EQ(b.hear_within(5000), 'h') << "the stopped waiter, going on, gets the word after it";
    b.say('x');
    EXPECT_TRUE(ended_with(then.end(), 0));
    EXPECT_TRUE(ended_with(b.end(), 0));
  }
}

// A hold that stands the longest hold is taken over, whoever set the word: written by hand, a
// live holder that never lets go, a holder stopped while it holds. The waiter counts the hold
// from its first look, and takes it over at the look that finds the hold that old, not before.
TEST_F(BusyWordTest, AWaiterTakesOverAHoldThatStandsTheLongestHold) {
  enum class Setter { kHand, kHolder, kStoppedHolder };
  struct Case {
    const char* what;
    Setter setter;
  };
  for (const Case& c : {Case{"a word written set, held by nobody", Setter::kHand},
                        Case{"a live holder that never lets go", Setter::kHolder},
                        Case{"a holder stopped while it holds", Setter::kStoppedHolder}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Party> other;
    BusyWord w(name);
    RawWord raw(name);
    pid_t setter = getpid();
    if (c.setter == Setter::kHand) {
      ASSERT_TRUE(raw.set(BusyWord::kWord, 7));
    } else {
      other = std::make_unique<Party>(holder(release_on_r));
      ASSERT_EQ(other->hear(), 'h');
      setter = other->pid();
      if (c.setter == Setter::kStoppedHolder) {
        ASSERT_TRUE(other->stop());
      }
    }
    {
      MovingTime time(name, kToTheLongestHold);
      DebugLines debug;
      w.take();
      EXPECT_EQ(time.looks(), 3u);
      EXPECT_EQ(debug.text(), taken_over_line(name, setter));
    }
    EXPECT_TRUE(w.held());
    EXPECT_EQ(raw.setter(), getpid());
    if (other) {
      // The holder taken over, going on, gives back nothing.
      other->resume();
      other->say('r');
      EXPECT_EQ(other->hear(), 'R');
      EXPECT_TRUE(w.busy());
    }
    w.release();
    EXPECT_FALSE(w.busy());
  }
}

// Whatever the holder taken over does as it is taken over or later (give the word back, end),
// the hold stays with its taker until the taker gives it back.
TEST_F(BusyWordTest, AHoldTakenOverStaysWithItsTaker) {
  enum class When { kAfterwards, kAsTakenOver, kEndsAsTakenOver };
  struct Case {
    const char* what;
    When when;
  };
  for (const Case& c : {Case{"the holder lets go afterwards", When::kAfterwards},
                        Case{"the holder lets go as it is taken over", When::kAsTakenOver},
                        Case{"the holder ends as it is taken over", When::kEndsAsTakenOver}}) {
    SCOPED_TRACE(c.what);
    Party other(holder(release_on_r));
    ASSERT_EQ(other.hear(), 'h');
    auto let_go = [&] {
      other.say('r');
      EXPECT_EQ(other.hear(), 'R');
    };
    BusyWord w(name);
    {
      MovingTime time(name, kToTheLongestHold);
      // The taker says so on the debug output once the word is its to take.
      platform::set_debug_sink([&](std::string_view) {
        if (c.when == When::kAsTakenOver) let_go();
        if (c.when == When::kEndsAsTakenOver) {
          other.kill();
          other.end();
        }
      });
      w.take();
      platform::set_debug_sink({});
      EXPECT_EQ(time.looks(), 3u);
    }
    if (c.when == When::kAfterwards) let_go();
    other.say('x');
    other.end();  // its end undoes nothing of the word either
    EXPECT_TRUE(w.held());
    EXPECT_TRUE(w.busy());
    // A process asking now waits for the taker.
    RawWord raw(name);
    Party third(waiter());
    EXPECT_TRUE(soon([&] { return raw.queued() == 1; }));
    EXPECT_EQ(third.hear_within(0), 0);
    w.release();
    EXPECT_EQ(third.hear(), 'h');
    third.say('x');
    EXPECT_TRUE(ended_with(third.end(), 0));
  }
}

// The numbers of holds come round. A holder taken over that gives its hold back after its number
// came round to another holder gives back nothing of the other's hold.
TEST_F(BusyWordTest, AHolderTakenOverCannotGiveBackALaterHoldWithItsNumber) {
  Party late(holder(release_on_r));
  ASSERT_EQ(late.hear(), 'h');
  RawWord raw(name);
  const int number = raw.get(BusyWord::kWord);
  BusyWord w(name);
  {
    MovingTime time(name, kToTheLongestHold);
    w.take();
  }
  ASSERT_TRUE(w.held());
  w.release();
  // The next number drawn is the one taken over.
  ASSERT_TRUE(raw.set(BusyWord::kLastNumber, number - 1));
  Party later(holder());
  ASSERT_EQ(later.hear(), 'h');
  ASSERT_EQ(raw.get(BusyWord::kWord), number);
  late.say('r');
  EXPECT_EQ(late.hear(), 'R');
  EXPECT_EQ(raw.get(BusyWord::kWord), number) << "the later hold stands";
  EXPECT_EQ(raw.setter(), later.pid());
}

// A waiter takes over only the hold it counted, and counts afresh a hold it cannot tell from a
// new one: a new hold with that number made between two of its looks (the last number drawn
// shows it), a new hold that began just as the first was to be taken over, or one made while the
// waiter was stopped for longer than a look (when the numbers drawn meanwhile may have gone
// round: made so here). It takes over a new hold only once that one has stood the longest hold.
TEST_F(BusyWordTest, AWaiterCountsAfreshAHoldItCannotTellFromANewOne) {
  BusyWord w(name);
  RawWord raw(name);
  // A process that takes the word when told 'g', says 'h', and keeps it until it hears again.
  auto on_g = [this](Party& me) {
    if (me.hear() != 'g') return 1;
    BusyWord mine(name);
    mine.take();
    me.say('h');
    me.hear();
    return 0;
  };
  {
    SCOPED_TRACE("a new hold with the same number between two looks");
    Party first(holder(release_on_r));
    ASSERT_EQ(first.hear(), 'h');
    const int number = raw.get(BusyWord::kWord);
    Party second(on_g);
    // Between the first and the second look, the first holder gives the word back and the second
    // takes it under the same number; the time moves on the longest hold at the second look, and
    // again at the fourth.
    MovingTime time(name, {0, kLongest, 0, kLongest});
    time.at_look = [&](std::size_t look) {
      if (look != 1) return;
      first.say('r');
      EXPECT_EQ(first.hear(), 'R');
      raw.set(BusyWord::kLastNumber, number - 1);
      second.say('g');
      EXPECT_EQ(second.hear(), 'h');
      EXPECT_EQ(raw.get(BusyWord::kWord), number);
    };
    DebugLines debug;
    w.take();
    EXPECT_EQ(time.looks(), 4u) << "taken over when the second hold stood the longest hold";
    EXPECT_EQ(debug.text(), taken_over_line(name, second.pid()));
    w.release();
  }
  {
    SCOPED_TRACE("the hold ends as the longest hold runs out, and a waiter ahead takes the word");
    Party first(holder(release_on_r));
    ASSERT_EQ(first.hear(), 'h');
    Party ahead(waiter());
    ASSERT_TRUE(soon([&] { return raw.queued() == 1; }));
    // At the look that finds the first hold as old as the longest hold, it ends and the waiter
    // ahead has the word; that one gives it back two looks later.
    MovingTime time(name, {0, kLongest});
    time.at_look = [&](std::size_t look) {
      if (look == 1) {
        first.say('r');
        EXPECT_EQ(first.hear(), 'R');
        EXPECT_EQ(ahead.hear(), 'h');
      }
      if (look == 3) ahead.say('x');
    };
    DebugLines debug;
    w.take();
    EXPECT_EQ(debug.text(), "") << "the waiter ahead is not taken over";
    EXPECT_TRUE(w.held());
    EXPECT_TRUE(ended_with(ahead.end(), 0));
    w.release();
  }
  {
    SCOPED_TRACE("a new hold with the same number while the waiter was stopped");
    SharedClock clock;
    ASSERT_TRUE(clock.ready());
    clock.real_wait_ms = kLongest;  // the waiter keeps its place until it is stopped
    Party first(holder(release_on_r));
    ASSERT_EQ(first.hear(), 'h');
    const int number = raw.get(BusyWord::kWord);
    Party waiting([&](Party& me) {
      platform::ScopedClock scoped(clock);
      DebugLines debug;
      BusyWord mine(name);
      mine.take();
      me.say(debug.text().empty() ? 'h' : 't');
      me.hear();
      return 0;
    });
    ASSERT_TRUE(soon([&] { return raw.queued() == 1; }));
    ASSERT_TRUE(waiting.stop());
    const int last = raw.get(BusyWord::kLastNumber);
    first.say('r');
    EXPECT_EQ(first.hear(), 'R');
    raw.set(BusyWord::kLastNumber, number - 1);
    Party second(on_g);
    second.say('g');
    EXPECT_EQ(second.hear(), 'h');
    EXPECT_EQ(raw.get(BusyWord::kWord), number);
    raw.set(BusyWord::kLastNumber, last);  // as after the numbers went round
    clock.jump_ms(kLongest);
    waiting.resume();
    // Two looks more: the waiter is in the queue again, and has not taken the new hold over.
    const int reads = clock.reads();
    EXPECT_TRUE(soon([&] { return clock.reads() >= reads + 2 && raw.queued() == 1; }));
    EXPECT_EQ(waiting.hear_within(0), 0);
    EXPECT_EQ(raw.setter(), second.pid());
    second.say('x');
    EXPECT_EQ(waiting.hear(), 'h') << "the waiter gets the word as the second holder ends, not taken over";
    waiting.say('x');
  }
}

TEST_F(BusyWordTest, AnotherUserCanHoldUpAWaiterOnlyForTheLongestHoldAndCannotRemoveTheWord) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  BusyWord w(name);
  EXPECT_TRUE(holds_as_nobody([&] {
    RawWord theirs(name);
    return semctl(theirs.id(), 0, IPC_RMID) != 0 && errno == EPERM && theirs.set(BusyWord::kWord, 9);
  }));
  MovingTime time(name, kToTheLongestHold);
  w.take();
  EXPECT_EQ(time.looks(), 3u);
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
  ASSERT_TRUE(soon([&] { return raw.queued() == 1; }));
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
