// One command of the key protocol: the request with its payload, the status block, and the reply
// data, each one pass-through phase on the key's drive. A phase counts only when it moved every
// byte it asked for: a status block short of its 4 bytes, or data short of the length the status
// announced, is a failed phase.
#pragma once

#include <cstdint>
#include <optional>

#include "key_handle.h"

namespace tokendev {

// Where the reply data go, for a call that takes reply data.
struct ReplyBuffer {
  uint8_t* out = nullptr;             // null only when `capacity` is 0
  uint32_t capacity = 0;              // bytes `out` holds
  std::optional<uint32_t> exact;      // the data must be exactly this many bytes
  int* out_len = nullptr;             // gets the data length (written only on success)
};

// Sends the request; 0, or RT_PACKAGE_ERR when the phase failed or did not take the whole payload.
int send_request(KeyHandle& h, uint8_t code, uint16_t param, const uint8_t* payload, uint16_t len);

// Reads the status and, when it announces data and the call takes them (`reply` given), the data.
// Result: the key's code, or RT_PACKAGE_ERR when a phase failed or the data do not fit `reply`
// (data announced beyond the capacity are read and discarded first).
int receive_reply(KeyHandle& h, const std::optional<ReplyBuffer>& reply);

// Both, the receive only when the send worked.
int command(KeyHandle& h, uint8_t code, uint16_t param, const uint8_t* payload, uint16_t len,
            const std::optional<ReplyBuffer>& reply = std::nullopt);

}  // namespace tokendev
