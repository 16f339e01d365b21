// The record behind every key handle that TokenDev gives out, and the registry of the live ones:
// a handle that was never given out, or was closed, names no record.
#pragma once

#include <memory>

#include "devices/device_bus.h"

namespace tokendev {

struct KeyHandle {
  int kind = 1;
  devices::Handle device = devices::kInvalidHandle;  // the key's drive
  devices::Handle spare1 = devices::kInvalidHandle;
  devices::Handle spare2 = devices::kInvalidHandle;
};

// Registers an opened record and gives the caller's handle for it.
void* adopt(std::unique_ptr<KeyHandle> record);

// The live record of a caller's handle; null for a null, -1, closed or unknown handle.
KeyHandle* live_record(void* h);

// Unregisters a live record and hands it back for closing; null when `h` names none.
std::unique_ptr<KeyHandle> release_record(void* h);

// Closes every valid handle of a record.
void close_devices(KeyHandle& record);

}  // namespace tokendev
