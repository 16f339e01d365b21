// Transfers on the bulk pipes of a USB driver, with the retry bounds the libraries share, on the
// current platform clock:
// - a write that the driver refuses is repeated: after a call that failed having taken part of
//   the bytes it goes on at once with the bytes after those taken, never sending a byte twice; a
//   call that failed taking nothing is repeated, 1 ms apart, until 100 ms have passed since the
//   first of such calls in a row; and the whole write, repeats included, ends with
//   kPipeWriteTimeout once kPipeWriteLimitMs have passed since it began (looked at after each
//   call): a device that takes a few bytes at a time would otherwise hold it for as long as it
//   trickles. A call that works ends the write. *done = the bytes the driver took in all, which
//   callers compare with those asked for (a driver may say a call worked that took fewer);
// - a read is called up to 502 times in all, back to back, and no longer than kPipeReadSilenceMs
//   from its first call: a driver whose every read waits out its own time-out (1 s on USB) would
//   otherwise hold one read for over 8 minutes. *done = the bytes it moved, which callers
//   compare with those asked for.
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
// As long as a pass-through request may wait.
inline constexpr uint32_t kPipeWriteLimitMs = kPassThroughTimeoutMaxS * 1000;
inline constexpr uint32_t kPipeReadCalls = 502;
inline constexpr uint32_t kPipeReadSilenceMs = 3000;
inline constexpr uint32_t kPipeMaxTransfer = 65536;

// n must be 1..kPipeMaxTransfer. `done` may be null.
TK_EXPORT int pipe_write(Handle pipe, const uint8_t* buffer, uint32_t n, uint32_t* done);
TK_EXPORT int pipe_read(Handle pipe, uint8_t* buffer, uint32_t n, uint32_t* done);

}  // namespace devices
