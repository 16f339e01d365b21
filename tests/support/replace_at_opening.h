// Renames a replacement file over a path at the nth opening of the file the path names when the
// watch starts, while that opening waits for the permission to open: that opening gets the file as
// it was, every later opening of the path the replacement (as a build that renames its output over
// the program does). Counts the openings of that file, so a test can tell how many openings a
// call made. Needs fanotify's permission events (root): active() says whether it watches.
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace testsupport {

class ReplaceAtOpening {
 public:
  // nth 0 replaces nothing and only counts.
  ReplaceAtOpening(const std::filesystem::path& path, const std::filesystem::path& replacement, int nth);
  ~ReplaceAtOpening();
  ReplaceAtOpening(const ReplaceAtOpening&) = delete;
  ReplaceAtOpening& operator=(const ReplaceAtOpening&) = delete;

  bool active() const { return fd_ >= 0; }
  // The openings of the watched file so far.
  int openings() const { return seen_.load(); }
  // Whether the replacement was renamed over the path.
  bool replaced() const { return replaced_.load(); }

 private:
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> seen_{0};
  std::atomic<bool> replaced_{false};
  std::thread watcher_;
};

}  // namespace testsupport
