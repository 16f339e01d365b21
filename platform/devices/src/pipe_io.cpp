/*
 * Wraps a handle's write and read with the length checks and the time bounds that pipe writes and
 * reads keep.
 */
#include "devices/pipe_io.h"

#include <algorithm>

#include "platform/clock.h"

namespace devices {
namespace {

int check(Handle pipe, uint32_t n) {
  if (!valid_handle(pipe)) return kPipeInvalidHandle;
  // Lengths from 1 to kPipeMaxTransfer pass; zero is refused.
  if (n < 1 || n > kPipeMaxTransfer) return kPipeBadLength;
  return kPipeOk;
}

}  // namespace

int pipe_write(Handle pipe, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  uint32_t ignored = 0;
  // done may be null; moved then counts into a local.
  uint32_t& moved = done ? *done : ignored;
  moved = 0;
  if (const int r = check(pipe, n); r != kPipeOk) return r;
  const uint32_t start = platform::tick_ms();
  bool refused = false;  // the last call failed taking nothing
  uint32_t first_refusal = 0;
  for (;;) {
    uint32_t taken = 0;
    const bool worked = write(pipe, buffer + moved, n - moved, &taken);
    // min keeps moved within n, even if write reports more than was left.
    moved += std::min(taken, n - moved);
    if (worked || moved == n) return kPipeOk;
    const uint32_t now = platform::tick_ms();
    if (now - start >= kPipeWriteLimitMs) return kPipeWriteTimeout;
    // A call that took bytes resets the refusal window and retries at once. Only calls that take
    // nothing are spaced 1 ms apart; refusals for kPipeWriteRetryMs in a row end the write, as
    // does kPipeWriteLimitMs in all.
    if (taken > 0) {
      refused = false;
      continue;
    }
    if (!refused) {
      refused = true;
      first_refusal = now;
    } else if (now - first_refusal >= kPipeWriteRetryMs) {
      return kPipeWriteTimeout;
    }
    platform::sleep_ms(1);
  }
}

int pipe_read(Handle pipe, uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (const int r = check(pipe, n); r != kPipeOk) return r;
  const uint32_t first_call = platform::tick_ms();
  // Makes up to kPipeReadCalls attempts, stopping early once kPipeReadSilenceMs has passed since
  // the first; each attempt reads into the start of buffer.
  for (uint32_t call = 0; call < kPipeReadCalls; ++call) {
    if (read(pipe, buffer, n, done)) return kPipeOk;
    if (platform::tick_ms() - first_call >= kPipeReadSilenceMs) break;
  }
  return kPipeReadRetriesExhausted;
}

}  // namespace devices
