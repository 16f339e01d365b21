/*
 * Keeps the registry of live probe records behind the caller's opaque handles: adopt registers
 * one, live_record looks it up, and release_record unregisters it and hands it back for
 * close_devices.
 */
#include "probe_handle.h"

#include "platform/live_records.h"

namespace jtagpod {
namespace {

platform::LiveRecords<ProbeHandle> live;

void close_if_valid(devices::Handle& h) {
  if (devices::valid_handle(h)) devices::close(h);
  // Marking the handle invalid means a second close_devices on the same record skips it rather
  // than closing it again.
  h = devices::kInvalidHandle;
}

}  // namespace

void* adopt(std::unique_ptr<ProbeHandle> record) { return live.adopt(std::move(record)); }
ProbeHandle* live_record(void* h) { return live.find(h); }
std::unique_ptr<ProbeHandle> release_record(void* h) { return live.release(h); }

void close_devices(ProbeHandle& record) {
  close_if_valid(record.write_pipe);
  close_if_valid(record.read_pipe);
  close_if_valid(record.device);
}

}  // namespace jtagpod
