#include "sg_io.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace devices::linux_hw {

bool to_sg_io(ScsiPassThroughDirect& r, uint8_t (&sense)[kSenseMax], sg_io_hdr_t* out) {
  if (r.CdbLength < 1 || r.CdbLength > sizeof r.Cdb) return false;
  if (r.DataIn != kScsiDataIn && r.DataIn != kScsiDataOut) return false;
  if (r.DataTransferLength > 0 && !r.DataBuffer) return false;
  std::memset(out, 0, sizeof *out);
  out->interface_id = 'S';
  if (r.DataTransferLength == 0) {
    out->dxfer_direction = SG_DXFER_NONE;
  } else {
    out->dxfer_direction = r.DataIn == kScsiDataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  }
  out->cmd_len = r.CdbLength;
  out->cmdp = r.Cdb;
  out->mx_sb_len = r.SenseInfoLength;
  out->sbp = sense;
  out->dxfer_len = r.DataTransferLength;
  out->dxferp = r.DataTransferLength > 0 ? r.DataBuffer : nullptr;
  const uint64_t ms = uint64_t{r.TimeOutValue} * 1000;
  out->timeout = static_cast<unsigned>(std::min<uint64_t>(ms, UINT_MAX));
  return true;
}

bool from_sg_io(const sg_io_hdr_t& done, bool ioctl_ok, ScsiPassThroughDirect& r) {
  if (!ioctl_ok) return false;
  r.ScsiStatus = done.status;
  const int64_t moved = int64_t{done.dxfer_len} - done.resid;
  r.DataTransferLength = static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, done.dxfer_len));
  r.SenseInfoLength = std::min<uint8_t>(done.sb_len_wr, done.mx_sb_len);
  return done.host_status == 0 && done.driver_status == 0 && done.status == kScsiStatusGood;
}

}  // namespace devices::linux_hw
