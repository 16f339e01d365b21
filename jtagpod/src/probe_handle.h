// The record behind every probe handle that JtagPod gives out, and the registry of the live
// ones: a handle that was never given out, or was closed, names no record.
#pragma once

#include <memory>

#include "devices/device_bus.h"

namespace jtagpod {

enum Mode : int {
  kModeScsi = 1,  // vendor SCSI commands on a drive
  kModeUsb = 2,   // the probe's USB bulk driver
};

struct ProbeHandle {
  int mode = 0;
  devices::Handle device = devices::kInvalidHandle;      // SCSI: the drive; USB: the interface
  devices::Handle write_pipe = devices::kInvalidHandle;  // USB only
  devices::Handle read_pipe = devices::kInvalidHandle;   // USB only
};

// Registers an opened record and gives the caller's handle for it.
void* adopt(std::unique_ptr<ProbeHandle> record);

// The live record of a caller's handle; null for a null, -1, closed or unknown handle.
ProbeHandle* live_record(void* h);

// Unregisters a live record and hands it back for closing; null when `h` names none.
std::unique_ptr<ProbeHandle> release_record(void* h);

// Closes every valid device of a record (pipes first).
void close_devices(ProbeHandle& record);

}  // namespace jtagpod
