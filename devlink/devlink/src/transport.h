// One exchange of the module protocol: a request header with its payload, then a reply block with
// its data, over the transport that the handle's mode names.
#pragma once

#include <cstdint>

#include "dev_handle.h"

namespace devlink {

// Sends the header (cParam 0, cLen = len) and the payload. 0, or RT_PARAM_ERR for a null handle
// or a length outside 0..65535 (never cut to 16 bits), or RT_PACKAGE_ERR.
int send_request(DevHandle* h, uint8_t cmd, int len, const uint8_t* payload);

// Reads the reply block and its data. The block starts cleared, so a transport that moves
// nothing yields status 0 and length 0. With a buffer, data longer than `capacity` fail with
// RT_PACKAGE_ERR; without one the data are not wanted. Over SCSI neither case runs a data phase;
// over USB and the bridge the data are read and discarded so the stream stays in step.
// Every pass-through phase and every pipe transfer must move all the bytes it asked for: a status
// block short of its 4 bytes, or data short of the length the block announced, is RT_PACKAGE_ERR
// (the bridge hooks' counts are theirs: a hook that reports success moved everything).
// On success *pLen (when given) = the data length. Result: the module's status, RT_PARAM_ERR or
// RT_PACKAGE_ERR.
int receive_reply(DevHandle* h, uint8_t* buffer, uint32_t capacity, int* pLen);

// One whole exchange: send, then (when the send worked) receive.
int exchange(DevHandle* h, uint8_t cmd, int len, const uint8_t* payload, uint8_t* buffer, uint32_t capacity,
             int* pLen);

}  // namespace devlink
