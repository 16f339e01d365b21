// The records behind the opaque handles a library gives its callers, and which of them are live:
// a handle that was never given out, or was released, names no record, so a stale or made-up
// handle is refused instead of being followed.
#pragma once

#include <memory>
#include <mutex>
#include <set>

namespace platform {

template <typename Record>
class LiveRecords {
 public:
  // Takes an opened record and gives the caller's handle for it.
  void* adopt(std::unique_ptr<Record> record) {
    std::lock_guard lock(mutex_);
    Record* p = record.release();
    live_.insert(p);
    return p;
  }

  // The live record of a caller's handle; null for a null, -1, released or unknown handle.
  Record* find(void* h) const {
    std::lock_guard lock(mutex_);
    auto it = live_.find(static_cast<Record*>(h));
    return it == live_.end() ? nullptr : *it;
  }

  // Hands a live record back (it is no longer live); null when `h` names none.
  std::unique_ptr<Record> release(void* h) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(static_cast<Record*>(h));
    if (it == live_.end()) return nullptr;
    std::unique_ptr<Record> record(*it);
    live_.erase(it);
    return record;
  }

 private:
  mutable std::mutex mutex_;
  std::set<Record*> live_;
};

}  // namespace platform
