/*
 * Keeps opened key records in a registry, so a caller's handle resolves only while its record is
 * registered. Closing unregisters the record first, then shuts each valid device handle and marks
 * it invalid.
 */
#include "key_handle.h"

#include "platform/live_records.h"

namespace tokendev {
namespace {

platform::LiveRecords<KeyHandle> live;

void close_if_valid(devices::Handle& h) {
  if (devices::valid_handle(h)) devices::close(h);
  h = devices::kInvalidHandle;
}

}  // namespace

void* adopt(std::unique_ptr<KeyHandle> record) { return live.adopt(std::move(record)); }
KeyHandle* live_record(void* h) { return live.find(h); }
std::unique_ptr<KeyHandle> release_record(void* h) { return live.release(h); }

void close_devices(KeyHandle& record) {
  close_if_valid(record.spare1);
  close_if_valid(record.spare2);
  close_if_valid(record.device);
}

}  // namespace tokendev
