// What an IDE brings to the library besides its calls: a UI thread that runs the work handed to
// it in order while the caller waits (as SendMessage does), a progress callback that hands its
// work to that thread, and a watchdog that ends a test that hangs instead of hanging its run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "targetctl/TargetCtl.h"

namespace tctest {

// One thread that runs the jobs handed to it, one at a time, in order.
class UiThread {
 public:
  UiThread() : thread_([this] { Loop(); }) {}
  ~UiThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Hands `job` over and waits (in real time, at most `limit`) until it has run: false when it
  // had not run by then (the job still runs later).
  bool Send(std::function<void()> job, std::chrono::milliseconds limit) {
    auto done = std::make_shared<Done>();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([job = std::move(job), done] {
        job();
        std::lock_guard held(done->mutex);
        done->ran = true;
        done->cv.notify_all();
      });
    }
    wake_.notify_all();
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, limit, [&] { return done->ran; });
  }

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool ran = false;
  };
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

// The host's progress callback for PrepareDebug: it runs the test's `OnProgress` (none: nothing).
inline std::function<void()>& OnProgress() {
  static std::function<void()> f;
  return f;
}

inline bool TK_STDCALL HostProgress(uint32_t, uint32_t, const char*, uint32_t) {
  if (OnProgress()) OnProgress()();
  return true;
}

// Ends the process with a failure when it is not disarmed within `limit` (real time): threads
// caught in a deadlock never return, and a test run must not wait for them.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return disarmed_; })) {
            std::fprintf(stderr, "Watchdog: %s did not end within %lld s (a deadlock)\n", what,
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  std::thread thread_;
};

}  // namespace tctest
