// Transfers on the bulk pipes of a USB driver, with the retry bounds the libraries share: a write
// that the driver refuses is repeated for up to 100 ms (measured on the current platform clock
// from the first refusal, 1 ms apart), a read up to 502 calls in all, back to back. The bytes
// a driver reports as moved are not compared with those asked for.
#pragma once

#include <cstdint>

#include "devices/device_bus.h"

namespace devices {

enum PipeResult : int {
  kPipeOk = 0,
  kPipeInvalidHandle = 1,
  kPipeWriteTimeout = 4,
  kPipeBadLength = 7,
  kPipeReadRetriesExhausted = 16,
};

inline constexpr uint32_t kPipeWriteRetryMs = 100;
inline constexpr uint32_t kPipeReadCalls = 502;
inline constexpr uint32_t kPipeMaxTransfer = 65536;

// n must be 1..kPipeMaxTransfer. `done` may be null.
TK_EXPORT int pipe_write(Handle pipe, const uint8_t* buffer, uint32_t n, uint32_t* done);
TK_EXPORT int pipe_read(Handle pipe, uint8_t* buffer, uint32_t n, uint32_t* done);

}  // namespace devices
