// Test helpers for code that waits on a BusyWord: a virtual clock that runs a step on every
// sleep (to free a word while someone waits on it), the word's cells mapped directly, as
// another process would see them, for setting states by hand, and processes of another user
// that do what such a process can to the word.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/busy_word.h"
#include "platform/clock.h"
#include "platform/debug_output.h"

namespace busy_testing {

class SteppingClock final : public platform::Clock {
 public:
  uint32_t tick_ms() override { return now_; }
  void sleep_ms(uint32_t ms) override {
    now_ += ms;
    sleeps.push_back(ms);
    if (on_sleep) on_sleep(sleeps.size());
  }
  std::tm local_time() override { return {}; }
  // The busy word never waits on a condition; a wait here only looks once.
  bool wait_for(std::condition_variable&, std::unique_lock<std::mutex>&, uint32_t,
                const std::function<bool()>& done) override {
    return done();
  }
  std::vector<uint32_t> sleeps;
  std::function<void(std::size_t)> on_sleep;  // called with the number of sleeps so far

 private:
  uint32_t now_ = 0;
};

struct Cells {
  uint32_t word;
  int32_t holder;
};

// The cells of the word `name` (which must exist), attached for the life of this object.
class RawCells {
 public:
  explicit RawCells(const std::string& name) {
    const int id = shmget(devices::BusyWord::key_of(name), 0, 0);
    EXPECT_GE(id, 0);
    void* p = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    EXPECT_NE(p, reinterpret_cast<void*>(-1));
    cells_ = p == reinterpret_cast<void*>(-1) ? &fallback_ : static_cast<Cells*>(p);
  }
  ~RawCells() {
    if (cells_ != &fallback_) shmdt(cells_);
  }
  RawCells(const RawCells&) = delete;
  RawCells& operator=(const RawCells&) = delete;
  Cells& operator*() { return *cells_; }
  Cells* operator->() { return cells_; }

 private:
  Cells fallback_{};
  Cells* cells_;
};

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

// The debug line of a waiter on the word `name` that took it over from `holder`.
inline std::string taken_over_line(const std::string& name, int32_t holder) {
  return "toolkit: the busy word " + name + " stayed busy for " + std::to_string(devices::BusyWord::kLongestHoldMs) +
         " ms, held by process " + std::to_string(holder) + "; taken over\n";
}

constexpr uid_t kNobody = 65534;
inline constexpr const char* kNeedsRoot = "needs root to run a process of another user";

// The wait status of a child process that ran `body` and ended with its result as exit status.
inline int status_of_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

// Runs `check` in a child process under the user nobody; true when it held there.
inline bool holds_as_nobody(const std::function<bool()>& check) {
  const int status = status_of_child([&] { return setgid(kNobody) == 0 && setuid(kNobody) == 0 && check() ? 0 : 1; });
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a process of another user can try, to take the word `name` from under the processes that
// have it: cut a shared-memory object of that name to nothing, and remove the word's segment.
// True when the attacker ran.
inline bool shrink_as_nobody(const std::string& name) {
  return holds_as_nobody([&] {
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd >= 0) {
      (void)!ftruncate(fd, 0);
      close(fd);
    }
    const int id = shmget(devices::BusyWord::key_of(name), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    return true;
  });
}

// Describes a wait status, for failure messages.
inline std::string said_by(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "wait status " + std::to_string(status);
}

}  // namespace busy_testing
