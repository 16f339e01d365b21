#include "probe_handle.h"

#include <mutex>
#include <set>

namespace jtagpod {
namespace {

std::mutex registry_mutex;
std::set<ProbeHandle*> live;

void close_if_valid(devices::Handle& h) {
  if (devices::valid_handle(h)) devices::close(h);
  h = devices::kInvalidHandle;
}

}  // namespace

void* adopt(std::unique_ptr<ProbeHandle> record) {
  std::lock_guard lock(registry_mutex);
  ProbeHandle* p = record.release();
  live.insert(p);
  return p;
}

ProbeHandle* live_record(void* h) {
  std::lock_guard lock(registry_mutex);
  auto it = live.find(static_cast<ProbeHandle*>(h));
  return it == live.end() ? nullptr : *it;
}

std::unique_ptr<ProbeHandle> release_record(void* h) {
  std::lock_guard lock(registry_mutex);
  auto it = live.find(static_cast<ProbeHandle*>(h));
  if (it == live.end()) return nullptr;
  std::unique_ptr<ProbeHandle> record(*it);
  live.erase(it);
  return record;
}

void close_devices(ProbeHandle& record) {
  close_if_valid(record.write_pipe);
  close_if_valid(record.read_pipe);
  close_if_valid(record.device);
}

}  // namespace jtagpod
