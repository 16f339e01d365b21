// Transfers on the bulk pipes of a USB driver, with the retry bounds the libraries share: a write
// that the driver refuses is repeated for up to 100 ms (measured on the current platform clock
// from the first refusal, 1 ms apart), a read up to 502 calls in all, back to back, and no longer
// than kPipeReadSilenceMs on the platform clock from its first call: a driver whose every read
// waits out its own time-out (1 s on USB) would otherwise hold one read for over 8 minutes. The
// bytes the driver moved are reported in *done; callers compare them with those asked for.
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
inline constexpr uint32_t kPipeReadSilenceMs = 3000;
inline constexpr uint32_t kPipeMaxTransfer = 65536;

// n must be 1..kPipeMaxTransfer. `done` may be null.
TK_EXPORT int pipe_write(Handle pipe, const uint8_t* buffer, uint32_t n, uint32_t* done);
TK_EXPORT int pipe_read(Handle pipe, uint8_t* buffer, uint32_t n, uint32_t* done);

}  // namespace devices
