// What a simulated device records of its work for the test that asks for it (the calls a bus
// carried, the requests a probe served, the changes of a flash). Nothing is recorded until the
// test turns recording on, so a device that runs for as long as a program does (the simulated
// bench) keeps nothing; once on, the first `limit` entries since the last clear are kept, and
// the later ones are only counted.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace platform {

template <typename Entry>
class Recording {
 public:
  explicit Recording(std::size_t limit) : limit_(limit) {}

  void turn_on() { on_ = true; }
  bool on() const { return on_; }

  // Keeps `entry` while recording is on and fewer than `limit` are kept; counts it as dropped
  // when they are.
  void add(Entry entry) {
    if (!on_) return;
    if (entries_.size() < limit_) {
      entries_.push_back(std::move(entry));
    } else {
      ++dropped_;
    }
  }

  // The entry added last, for an owner that merges the next one into it; null when none is kept
  // or a later one was dropped.
  Entry* last() { return entries_.empty() || dropped_ > 0 ? nullptr : &entries_.back(); }

  const std::vector<Entry>& entries() const { return entries_; }
  // Entries left out since the last clear because `limit` were kept.
  std::size_t dropped() const { return dropped_; }

  // Forgets what was kept and dropped; recording stays on or off.
  void clear() {
    entries_.clear();
    dropped_ = 0;
  }

 private:
  std::size_t limit_;
  bool on_ = false;
  std::vector<Entry> entries_;
  std::size_t dropped_ = 0;
};

}  // namespace platform
