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

// One data phase of `length` bytes into `buffer`; the bytes moved, or nothing when it failed.
std::optional<uint32_t> data_phase(KeyHandle& h, uint8_t* buffer, uint32_t length) {
  auto r = pass_through(KEY_CDB_DATA, devices::kScsiDataIn, buffer, length);
  if (!devices::scsi_pass_through(h.device, r)) return std::nullopt;
  return r.DataTransferLength;
}

}  // namespace

int send_request(KeyHandle& h, uint8_t code, uint16_t param, const uint8_t* payload, uint16_t len) {
  auto r = pass_through(KEY_CDB_SEND, devices::kScsiDataOut, const_cast<uint8_t*>(payload), len);
  key_make_request(r.Cdb, code, param, len);
  if (!devices::valid_handle(h.device) || !devices::scsi_pass_through(h.device, r)) return RT_PACKAGE_ERR;
  return RT_OK;
}

int receive_reply(KeyHandle& h, const ReplyBuffer& reply) {
  uint8_t status[KEY_STATUS_SIZE] = {};
  auto r = pass_through(KEY_CDB_STATUS, devices::kScsiDataIn, status, KEY_STATUS_SIZE);
  if (!devices::valid_handle(h.device) || !devices::scsi_pass_through(h.device, r)) return RT_PACKAGE_ERR;
  if (status[KEY_STATUS_RESULT] != RT_OK) return status[KEY_STATUS_RESULT];
  const uint16_t len = key_get_u16(&status[KEY_STATUS_LEN]);
  uint32_t moved = len;
  if (len > 0 && reply.out) {
    if (len > reply.capacity) {
      // More than the caller's buffer takes: fetch and drop it, and refuse the reply.
      std::vector<uint8_t> discard(len);
      data_phase(h, discard.data(), len);
      return RT_PACKAGE_ERR;
    }
    const auto got = data_phase(h, reply.out, len);
    if (!got) return RT_PACKAGE_ERR;
    moved = *got;
  }
  if (reply.exact && moved != *reply.exact) return RT_PACKAGE_ERR;
  if (reply.out_len) *reply.out_len = static_cast<int>(moved);
  return RT_OK;
}

int command(KeyHandle& h, uint8_t code, uint16_t param, const uint8_t* payload, uint16_t len,
            const ReplyBuffer& reply) {
  if (const int r = send_request(h, code, param, payload, len); r != RT_OK) return r;
  return receive_reply(h, reply);
}

}  // namespace tokendev
