// The loopback hook library: every channel handle is an IoBridgeChannel whose functions move the
// bytes.
#include "iobridge/iobridge.h"
#include "iobridge/loopback_channel.h"

extern "C" {

// A null handle or a channel without a write function fails with 1; otherwise the channel's own
// result is returned unchanged, and done is handed to it as given.
TK_EXPORT int TK_STDCALL Vesk_WriteFile(void* hWrite, const uint8_t* buf, int len, int* done) {
  auto* channel = static_cast<IoBridgeChannel*>(hWrite);
  if (!channel || !channel->write) return 1;
  return channel->write(channel->context, buf, len, done);
}

TK_EXPORT int TK_STDCALL Vesk_ReadFile(void* hRead, uint8_t* buf, int len, int* done) {
  auto* channel = static_cast<IoBridgeChannel*>(hRead);
  if (!channel || !channel->read) return 1;
  return channel->read(channel->context, buf, len, done);
}

// Unlike write and read, a null read channel or one without a close function reports success, so
// closing a bridge never fails for lack of a close function; the read channel passes itself as the
// read argument.
TK_EXPORT int TK_STDCALL Vesk_CloseHandle(void* hRead, void* hWrite) {
  auto* channel = static_cast<IoBridgeChannel*>(hRead);
  if (!channel || !channel->close) return 0;
  return channel->close(channel->context, channel, static_cast<IoBridgeChannel*>(hWrite));
}

}  // extern "C"
