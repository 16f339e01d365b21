/*
 * Turns a pass-through record into an sg_io_hdr_t and back, and words a failed request for the
 * debug output. The header built by to_sg_io points into the caller's record and sense buffer, so
 * both must live until from_sg_io and failure_text have run.
 */
#include "sg_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devices::linux_hw {
namespace {

// Two hex digits per byte, separated by spaces: {0x12, 0x00} gives "12 00".
std::string hex_bytes(const uint8_t* bytes, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
    text += b;
  }
  return text;
}

}  // namespace

// The limit is applied to the seconds before they turn into milliseconds; 0 stays 0.
unsigned pass_through_timeout_ms(uint32_t timeout_s) { return std::min(timeout_s, kPassThroughTimeoutMaxS) * 1000; }

bool to_sg_io(ScsiPassThroughDirect& r, SenseBuffer& sense, sg_io_hdr_t* out) {
  if (r.CdbLength < kCdbMin || r.CdbLength > sizeof r.Cdb) return false;
  if (r.DataIn != kScsiDataIn && r.DataIn != kScsiDataOut) return false;
  if (r.DataTransferLength > 0 && !r.DataBuffer) return false;
  std::memset(out, 0, sizeof *out);
  // The sg driver takes only requests whose interface_id is 'S'.
  out->interface_id = 'S';
  if (r.DataTransferLength == 0) {
    out->dxfer_direction = SG_DXFER_NONE;
  } else {
    out->dxfer_direction = r.DataIn == kScsiDataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  }
  out->cmd_len = r.CdbLength;
  out->cmdp = r.Cdb;
  out->mx_sb_len = kSenseBytes;
  out->sbp = sense;
  out->dxfer_len = r.DataTransferLength;
  out->dxferp = r.DataTransferLength > 0 ? r.DataBuffer : nullptr;
  out->timeout = pass_through_timeout_ms(r.TimeOutValue);
  return true;
}

bool from_sg_io(const sg_io_hdr_t& done, bool ioctl_ok, ScsiPassThroughDirect& r) {
  if (!ioctl_ok) return false;
  r.ScsiStatus = done.status;
  // resid is signed, and the clamp keeps the count between 0 and what was asked: asked 2048 with
  // resid 512 gives 1536.
  const int64_t moved = int64_t{done.dxfer_len} - done.resid;
  r.DataTransferLength = static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, done.dxfer_len));
  // The caller's own SenseInfoLength is a cap, so a caller asking for 0 gets 0 even when the
  // kernel wrote sense bytes.
  r.SenseInfoLength = std::min({done.sb_len_wr, done.mx_sb_len, r.SenseInfoLength});
  return done.host_status == 0 && done.driver_status == 0 && done.status == kScsiStatusGood;
}

std::string failure_text(const std::string& node, const sg_io_hdr_t& done, bool ioctl_ok, int ioctl_errno) {
  std::string text = "SG_IO on " + node + ", CDB " + hex_bytes(done.cmdp, done.cmd_len) + ": ";
  if (!ioctl_ok) return text + "the request failed (" + std::strerror(ioctl_errno) + ")\n";
  char statuses[64];
  std::snprintf(statuses, sizeof statuses, "status 0x%02x, host 0x%04x, driver 0x%04x, ", done.status,
                done.host_status, done.driver_status);
  const std::size_t sense = std::min(done.sb_len_wr, done.mx_sb_len);
  return text + statuses + (sense ? "sense " + hex_bytes(done.sbp, sense) : std::string("no sense data")) + "\n";
}

}  // namespace devices::linux_hw
