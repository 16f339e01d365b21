/*
 * Carries one key command as up to three SCSI pass-through phases on the record's device.
 * send_request puts the 8-byte request into the CDB and sends the payload as data out.
 * receive_reply then reads the 4-byte status, and reads the announced data only when the key
 * reports success and the call gave a reply buffer. A nonzero key code ends the command before any
 * data phase. command runs the two in order and skips the receive when the send failed.
 */
#include "transport.h"

#include <vector>

#include "key_protocol.h"

namespace tokendev {
namespace {

constexpr uint32_t kTimeout = 2000;

devices::ScsiPassThroughDirect pass_through(uint8_t phase, uint8_t data_in, uint8_t* data, uint32_t length) {
  auto r = devices::drive_request(data_in, data, length, kTimeout);
  r.Cdb[0] = KEY_HEAD0;
  r.Cdb[1] = phase;
  return r;
}

// One phase that must move all `length` bytes.
bool phase_in(KeyHandle& h, uint8_t phase, uint8_t* buffer, uint32_t length) {
  auto r = pass_through(phase, devices::kScsiDataIn, buffer, length);
  return devices::whole_phase(h.device, r);
}

}  // namespace

int send_request(KeyHandle& h, uint8_t code, uint16_t param, const uint8_t* payload, uint16_t len) {
  auto r = pass_through(KEY_CDB_SEND, devices::kScsiDataOut, const_cast<uint8_t*>(payload), len);
  // Rewrites CDB bytes 0..7 with the whole request; bytes 0..1 come out the same as pass_through
  // set them, and bytes 8..9 stay as drive_request left them.
  key_make_request(r.Cdb, code, param, len);
  return devices::whole_phase(h.device, r) ? RT_OK : RT_PACKAGE_ERR;
}

int receive_reply(KeyHandle& h, const std::optional<ReplyBuffer>& reply) {
  uint8_t status[KEY_STATUS_SIZE] = {};
  if (!phase_in(h, KEY_CDB_STATUS, status, KEY_STATUS_SIZE)) return RT_PACKAGE_ERR;
  // The key's own code, for example 9 (RT_DATA_NOT_EXIST), goes back as is, and no data phase
  // follows.
  if (status[KEY_STATUS_RESULT] != RT_OK) return status[KEY_STATUS_RESULT];
  // Without a buffer, any announced data are left unread and the call still succeeds.
  if (!reply) return RT_OK;
  const uint16_t len = key_get_u16(&status[KEY_STATUS_LEN]);
  if (len > 0) {
    if (len > reply->capacity) {
      // More than the caller's buffer takes: fetch and drop it, and refuse the reply.
      std::vector<uint8_t> discard(len);
      phase_in(h, KEY_CDB_DATA, discard.data(), len);
      return RT_PACKAGE_ERR;
    }
    if (!phase_in(h, KEY_CDB_DATA, reply->out, len)) return RT_PACKAGE_ERR;
  }
  // Checked after the read: if NK_GenRandomNum asks for 16 and the key announces 8, the 8 bytes
  // land in out, the result is 8 and out_len is not written.
  if (reply->exact && len != *reply->exact) return RT_PACKAGE_ERR;
  if (reply->out_len) *reply->out_len = len;
  return RT_OK;
}

int command(KeyHandle& h, uint8_t code, uint16_t param, const uint8_t* payload, uint16_t len,
            const std::optional<ReplyBuffer>& reply) {
  if (const int r = send_request(h, code, param, payload, len); r != RT_OK) return r;
  return receive_reply(h, reply);
}

}  // namespace tokendev
