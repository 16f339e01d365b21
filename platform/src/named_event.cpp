/*
 * Keeps named manual-reset events for the whole process: each event stays set, waking every
 * waiter, until reset, and open_named_event shares one event per name while anyone holds it.
 */
#include "platform/named_event.h"

#include <map>

#include "platform/clock.h"

namespace platform {

void ManualResetEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void ManualResetEvent::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool ManualResetEvent::is_set() {
  std::lock_guard lock(mutex_);
  return set_;
}

bool ManualResetEvent::wait(std::optional<uint32_t> timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!timeout_ms) {
    changed_.wait(lock, [this] { return set_; });
    return true;
  }
  return clock().wait_for(changed_, lock, *timeout_ms, [this] { return set_; });
}

std::shared_ptr<ManualResetEvent> open_named_event(const std::string& name, bool initially_set) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<ManualResetEvent>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[name];
  // Only weak pointers are kept, so a live event is shared and initially_set is ignored, while a
  // name whose event every holder dropped gets a fresh one.
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<ManualResetEvent>(initially_set);
  slot = created;
  return created;
}

}  // namespace platform
