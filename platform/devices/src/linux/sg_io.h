// One pass-through request as the kernel's SG_IO request (scsi/sg.h) and back.
//
// To the kernel: the command block (CdbLength bytes, 6..16: the sg driver refuses shorter ones)
// and the data buffer go as they are; DataIn 1 reads from the device, 0 writes to it, and a
// DataTransferLength of 0 moves no data. PathId, TargetId and Lun are not carried: the node
// opened names one logical unit, and the system's own pass-through on a drive handle fills them
// in itself. Length and SenseInfoOffset describe the caller's block and have no counterpart.
//
// Time-out: TimeOutValue counts seconds, as the pass-through record does. What reaches the
// kernel is at most kPassThroughTimeoutMaxS (the sd driver's own default for a command): the
// callers ask for 200 to 3000 seconds, and a device that never answers would otherwise hold the
// caller, and with it every process waiting on the same drive, that long. 0 leaves the device's
// default to the kernel.
//
// Sense data: the kernel always gets room for kSenseBytes of them in a buffer of the backend
// (the request has no room for them and the callers read none, most asking for 0), so that a
// failure can be told with its sense data (failure_text).
//
// Back from the kernel: a failed ioctl, a host or driver status other than 0 or a SCSI status
// other than GOOD makes the request fail. Whenever the kernel ran the request, ScsiStatus gets
// its SCSI status, DataTransferLength the bytes moved (asked − residue, never below 0 or above
// what was asked) and SenseInfoLength the sense bytes written up to the number the caller asked
// for, also when the request failed.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <string>

#include "devices/device_bus.h"

namespace devices::linux_hw {

inline constexpr uint8_t kSenseBytes = 32;
inline constexpr uint8_t kScsiStatusGood = 0;
inline constexpr uint8_t kCdbMin = 6;

using SenseBuffer = uint8_t[kSenseBytes];

// The time-out given to the kernel, in milliseconds, for a TimeOutValue in seconds.
unsigned pass_through_timeout_ms(uint32_t timeout_s);

// The SG_IO request for `request`; false when the request cannot be put (a command block
// shorter than 6 or longer than 16 bytes, an unknown direction, data without a buffer).
bool to_sg_io(ScsiPassThroughDirect& request, SenseBuffer& sense, sg_io_hdr_t* out);

// The outcome of SG_IO: `ioctl_ok` false when the ioctl itself failed.
bool from_sg_io(const sg_io_hdr_t& done, bool ioctl_ok, ScsiPassThroughDirect& request);

// One line (with its line end) for the debug output on a failed request on `node`: the command
// block, then the error of a failed ioctl (`ioctl_errno`), or the statuses and the sense bytes
// the kernel wrote.
std::string failure_text(const std::string& node, const sg_io_hdr_t& done, bool ioctl_ok, int ioctl_errno);

}  // namespace devices::linux_hw
