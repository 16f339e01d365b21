// Test helpers for code that waits on a BusyWord: a virtual clock that runs a step on every look
// and sleep (to change the word, or the time, while someone waits on it), a virtual clock shared
// with forked processes, the word's semaphores read and written directly, as any process could,
// processes forked from the test that take part, and processes of another user that do what such
// a process can to the word.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "devices/busy_word.h"
#include "own_busy_word.h"
#include "platform/clock.h"
#include "platform/debug_output.h"

namespace busy_testing {

class SteppingClock final : public platform::Clock {
 public:
  uint32_t tick_ms() override {
    ++reads;
    if (on_tick) on_tick(now_);
    return now_;
  }
  void sleep_ms(uint32_t ms) override {
    now_ += ms;
    sleeps.push_back(ms);
    if (on_sleep) on_sleep(sleeps.size());
  }
  std::tm local_time() override { return {}; }
  // Moves the time on without a sleep, as a process stopped for that long finds it.
  void jump_ms(uint32_t ms) { now_ += ms; }
  // The busy word never waits on a condition; a wait here only looks once.
  bool wait_for(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t,
                const std::function<bool()>& done) override {
    return done();
  }
  uint32_t kernel_wait_ms(uint32_t ms) override { return std::min(ms, real_wait_ms); }
  std::size_t reads = 0;  // the times the time was read
  // The longest real wait in the kernel before the waiter reads the time again (a look).
  uint32_t real_wait_ms = 1;
  std::vector<uint32_t> sleeps;
  std::function<void(std::size_t)> on_sleep;  // called with the number of sleeps so far
  std::function<void(uint32_t)> on_tick;      // called with the time read

 private:
  uint32_t now_ = 0;
};

// A clock shared by the test and the processes it forks: its time sits in a shared page and moves
// when any of them sleeps on it or jumps it, and it counts the times processes other than
// `quiet` read it (a waiter on the busy word reads it once a look).
class SharedClock final : public platform::Clock {
 public:
  SharedClock() {
    void* page = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    page_ = page == MAP_FAILED ? nullptr : new (page) Page{};
  }
  ~SharedClock() override {
    if (page_) munmap(page_, sizeof(Page));
  }
  SharedClock(const SharedClock&) = delete;
  SharedClock& operator=(const SharedClock&) = delete;
  bool ready() const { return page_ != nullptr; }
  uint32_t tick_ms() override {
    if (getpid() != quiet) page_->reads.fetch_add(1);
    return page_->now.load();
  }
  void sleep_ms(uint32_t ms) override { page_->now.fetch_add(ms); }
  std::tm local_time() override { return {}; }
  bool wait_for(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t,
                const std::function<bool()>& done) override {
    return done();
  }
  uint32_t kernel_wait_ms(uint32_t ms) override { return std::min(ms, real_wait_ms); }
  void jump_ms(uint32_t ms) { page_->now.fetch_add(ms); }
  int reads() const { return page_->reads.load(); }
  pid_t quiet = 0;
  uint32_t real_wait_ms = 1;  // as SteppingClock's

 private:
  struct Page {
    std::atomic<uint32_t> now{1000};
    std::atomic<int> reads{0};
  };
  Page* page_ = nullptr;
};

// Polls `holds` for up to 10 s of real time.
inline bool soon(const std::function<bool()>& holds) {
  for (int i = 0; i < 10000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return holds();
}

// The argument of semctl's SETVAL and IPC_STAT.
union SemArg {
  int val;
  semid_ds* buf;
};

// The semaphores of the word `name` (which must exist), read and written directly.
class RawWord {
 public:
  explicit RawWord(const std::string& name) : id_(semget(devices::BusyWord::key_of(name), 0, 0)) {
    EXPECT_GE(id_, 0) << name;
  }
  int get(devices::BusyWord::Semaphore s) const { return semctl(id_, s, GETVAL); }
  bool set(devices::BusyWord::Semaphore s, int value) const { return semctl(id_, s, SETVAL, SemArg{.val = value}) == 0; }
  // Waiters in the kernel's queue for the word.
  int queued() const { return semctl(id_, devices::BusyWord::kWord, GETZCNT); }
  // The process that set the word last, as this process sees it.
  pid_t setter() const { return semctl(id_, devices::BusyWord::kWord, GETPID); }
  int id() const { return id_; }

 private:
  int id_;
};

// A waiter's time that moves by `jumps[k]` at its look k (from 0), as if it had waited that long
// in the kernel's queue; from the 20th look on, the word is freed, so that a take that never
// takes the word over ends (and fails its test) instead of hanging.
class MovingTime {
 public:
  MovingTime(const std::string& name, std::vector<uint32_t> jumps) : raw_(name), jumps_(std::move(jumps)) {
    clock_.on_tick = [this](uint32_t) {
      const std::size_t look = clock_.reads - 1;
      if (look < jumps_.size()) clock_.jump_ms(jumps_[look]);
      if (look >= 20) raw_.set(devices::BusyWord::kWord, 0);
      if (at_look) at_look(look);
    };
  }
  std::size_t looks() const { return clock_.reads; }
  std::function<void(std::size_t)> at_look;  // runs at each look, after the jump

 private:
  SteppingClock clock_;
  platform::ScopedClock scoped_{clock_};
  RawWord raw_;
  std::vector<uint32_t> jumps_;
};

// The time of a hold taken over at the third look: the first sees the hold, the second finds it
// one millisecond short of the longest hold, the third at it.
inline const std::vector<uint32_t> kToTheLongestHold = {0, devices::BusyWord::kLongestHoldMs - 1, 1};

// Collects the debug output for the life of a scope.
class DebugLines {
 public:
  DebugLines() {
    platform::set_debug_sink([this](std::string_view text) { text_ += text; });
  }
  ~DebugLines() { platform::set_debug_sink({}); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The debug line of a waiter on the word `name` that took it over after `waited_ms`, the word
// set last by process `holder`.
inline std::string taken_over_line(const std::string& name, pid_t holder,
                                   uint32_t waited_ms = devices::BusyWord::kLongestHoldMs) {
  return "toolkit: the busy word " + name + " stayed busy for " + std::to_string(waited_ms) + " ms, held by process " +
         std::to_string(holder) + "; taken over\n";
}

// A process forked from the test, talking with it a byte at a time over a socket pair (a byte
// said to a side that ended is lost, not a SIGPIPE). The child runs `body` and ends with its
// result as exit status; the object kills and reaps a child that still runs when it goes.
class Party {
 public:
  explicit Party(const std::function<int(Party&)>& body) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      in_child_ = true;
      close(ends[0]);
      fd_ = ends[1];
      _exit(body(*this));
    }
    close(ends[1]);
    fd_ = ends[0];
  }
  ~Party() {
    if (!in_child_ && pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      end();
    }
    close(fd_);
  }
  Party(const Party&) = delete;
  Party& operator=(const Party&) = delete;

  void say(char c) const { (void)!send(fd_, &c, 1, MSG_NOSIGNAL); }
  // The next byte from the other side; 0 when it closed its end (ended).
  char hear() const {
    char c = 0;
    return recv(fd_, &c, 1, 0) == 1 ? c : 0;
  }
  // The same within `ms` of real time; 0 when none came by then.
  char hear_within(int ms) const {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, ms) == 1 ? hear() : 0;
  }
  // Waits for the child's end: its wait status.
  int end() {
    int status = -1;
    if (waitpid(pid_, &status, 0) == pid_) ended_ = true;
    return status;
  }
  void kill() const { ::kill(pid_, SIGKILL); }
  // Stops the child (SIGSTOP) and waits until it is stopped; true when it is.
  bool stop() const {
    int status = 0;
    return ::kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  void resume() const { ::kill(pid_, SIGCONT); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool in_child_ = false;
  bool ended_ = false;
};

constexpr uid_t kNobody = 65534;
inline constexpr const char* kNeedsRoot = "needs root to run a process of another user";

// The wait status of a child process that ran `body` and ended with its result as exit status.
inline int status_of_child(const std::function<int()>& body) {
  Party child([&](Party&) { return body(); });
  return child.end();
}

// Runs `check` in a child process under the user nobody; true when it held there.
inline bool holds_as_nobody(const std::function<bool()>& check) {
  const int status = status_of_child([&] { return setgid(kNobody) == 0 && setuid(kNobody) == 0 && check() ? 0 : 1; });
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Describes a wait status, for failure messages.
inline std::string said_by(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "wait status " + std::to_string(status);
}

inline bool ended_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace busy_testing
