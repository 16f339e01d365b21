// Test helpers for code that waits on a BusyWord: a virtual clock that runs a step on every
// sleep (to free a word while someone waits on it), and the word's cells mapped directly, as
// another process would see them, for setting states by hand.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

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

// The cells of the word `name` (which must exist), mapped for the life of this object.
class RawCells {
 public:
  explicit RawCells(const std::string& name) {
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    EXPECT_GE(fd, 0);
    void* p = fd >= 0 ? mmap(nullptr, sizeof(Cells), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    EXPECT_NE(p, MAP_FAILED);
    cells_ = p == MAP_FAILED ? &fallback_ : static_cast<Cells*>(p);
  }
  ~RawCells() {
    if (cells_ != &fallback_) munmap(cells_, sizeof(Cells));
  }
  RawCells(const RawCells&) = delete;
  RawCells& operator=(const RawCells&) = delete;
  Cells& operator*() { return *cells_; }
  Cells* operator->() { return cells_; }

 private:
  Cells fallback_{};
  Cells* cells_;
};

}  // namespace busy_testing
