// The record behind every handle that DevLink gives out.
#pragma once

#include <cstdint>

namespace devlink {

enum Mode : int {
  kModeScsi = 1,  // SCSI pass-through on a drive or CD-ROM device
  kModeUsb = 2,   // the module's USB bulk driver
  kModeDiy = 3,   // caller channels through IoBridge
  kModeCom = 4,   // a serial port (a chip in update mode)
};

struct DevHandle {
  int mode = 0;
  intptr_t hDev = -1;    // SCSI: the device; USB: the interface; bridge: the read channel; serial: the port
  intptr_t hWrite = -1;  // USB: the write pipe; bridge: the write channel
  intptr_t hRead = -1;   // USB: the read pipe; bridge: the read channel
  int chipType = 0;      // from the version text at open
  int blockSize = 0;     // flash block size paired with chipType
};

// The record of a caller's handle; null for a null or -1 handle.
inline DevHandle* handle_of(void* h) {
  if (h == nullptr || reinterpret_cast<intptr_t>(h) == -1) return nullptr;
  return static_cast<DevHandle*>(h);
}

}  // namespace devlink
