// The module's USB bulk driver as DevLink sees it: the device interface class it registers and
// the names of its two pipes. DevLink appends the pipe names to the interface path in place, so
// the write pipe is "<interface>\PIPE01" and the read pipe "<interface>\PIPE01\PIPE00"; that is
// the form in which the driver is given its pipes.
#pragma once

#include "devices/device_bus.h"

namespace devlink {

// {E2B5183A-99EA-4CC3-AD6B-80CA8D715B80}
inline constexpr devices::Guid kUsbBulkIfGuid{
    0xE2B5183A, 0x99EA, 0x4CC3, {0xAD, 0x6B, 0x80, 0xCA, 0x8D, 0x71, 0x5B, 0x80}};

inline constexpr const char* kWritePipeName = "PIPE01";
inline constexpr const char* kReadPipeName = "PIPE00";

}  // namespace devlink
