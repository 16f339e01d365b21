// One pass-through request as the kernel's SG_IO request (scsi/sg.h) and back.
//
// To the kernel: the command block (CdbLength bytes, 1..16) and the data buffer go as they are;
// DataIn 1 reads from the device, 0 writes to it, and a DataTransferLength of 0 moves no data;
// the time-out is TimeOutValue seconds, given to the kernel in milliseconds; sense data, up to
// SenseInfoLength bytes, go into a buffer of the backend (the request has no room for them and
// the callers read none). PathId, TargetId and Lun are not carried: the node opened names one
// logical unit, and the system's own pass-through on a drive handle fills them in itself. Length
// and SenseInfoOffset describe the caller's block and have no counterpart.
//
// Back from the kernel: a failed ioctl, a host or driver status other than 0 or a SCSI status
// other than GOOD makes the request fail. Whenever the kernel ran the request, ScsiStatus gets
// its SCSI status, DataTransferLength the bytes moved (asked − residue, never below 0 or above
// what was asked) and SenseInfoLength the sense bytes written, also when the request failed.
#pragma once

#include <scsi/sg.h>

#include <cstdint>

#include "devices/device_bus.h"

namespace devices::linux_hw {

inline constexpr uint8_t kSenseMax = 255;
inline constexpr uint8_t kScsiStatusGood = 0;

// The SG_IO request for `request`; false when the request cannot be put (no command block, one
// longer than 16 bytes, an unknown direction, data without a buffer).
bool to_sg_io(ScsiPassThroughDirect& request, uint8_t (&sense)[kSenseMax], sg_io_hdr_t* out);

// The outcome of SG_IO: `ioctl_ok` false when the ioctl itself failed.
bool from_sg_io(const sg_io_hdr_t& done, bool ioctl_ok, ScsiPassThroughDirect& request);

}  // namespace devices::linux_hw
