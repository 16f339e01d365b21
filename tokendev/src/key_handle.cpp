#include "key_handle.h"

#include <mutex>
#include <set>

namespace tokendev {
namespace {

std::mutex registry_mutex;
std::set<KeyHandle*> live;

void close_if_valid(devices::Handle& h) {
  if (devices::valid_handle(h)) devices::close(h);
  h = devices::kInvalidHandle;
}

}  // namespace

void* adopt(std::unique_ptr<KeyHandle> record) {
  std::lock_guard lock(registry_mutex);
  KeyHandle* p = record.release();
  live.insert(p);
  return p;
}

KeyHandle* live_record(void* h) {
  std::lock_guard lock(registry_mutex);
  auto it = live.find(static_cast<KeyHandle*>(h));
  return it == live.end() ? nullptr : *it;
}

std::unique_ptr<KeyHandle> release_record(void* h) {
  std::lock_guard lock(registry_mutex);
  auto it = live.find(static_cast<KeyHandle*>(h));
  if (it == live.end()) return nullptr;
  std::unique_ptr<KeyHandle> record(*it);
  live.erase(it);
  return record;
}

void close_devices(KeyHandle& record) {
  close_if_valid(record.spare1);
  close_if_valid(record.spare2);
  close_if_valid(record.device);
}

}  // namespace tokendev
