#include "devices/pipe_io.h"

#include "platform/clock.h"

namespace devices {
namespace {

int check(Handle pipe, uint32_t n) {
  if (!valid_handle(pipe)) return kPipeInvalidHandle;
  if (n < 1 || n > kPipeMaxTransfer) return kPipeBadLength;
  return kPipeOk;
}

}  // namespace

int pipe_write(Handle pipe, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (const int r = check(pipe, n); r != kPipeOk) return r;
  if (write(pipe, buffer, n, done)) return kPipeOk;
  const uint32_t first_failure = platform::tick_ms();
  for (;;) {
    if (platform::tick_ms() - first_failure >= kPipeWriteRetryMs) return kPipeWriteTimeout;
    platform::sleep_ms(1);
    if (write(pipe, buffer, n, done)) return kPipeOk;
  }
}

int pipe_read(Handle pipe, uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (const int r = check(pipe, n); r != kPipeOk) return r;
  const uint32_t first_call = platform::tick_ms();
  for (uint32_t call = 0; call < kPipeReadCalls; ++call) {
    if (read(pipe, buffer, n, done)) return kPipeOk;
    if (platform::tick_ms() - first_call >= kPipeReadSilenceMs) break;
  }
  return kPipeReadRetriesExhausted;
}

}  // namespace devices
