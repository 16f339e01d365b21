/*
 * Answers the vendor pass-through phases from the fuzz input. A send phase consumes one scripted
 * reply, and the status and data phases then hand out pieces of that same reply, so a status or
 * data phase before any send sees an empty reply. The cut flags and the sent bytes build up across
 * phases until start_call() resets them, which lets a harness compare what a call reported with
 * what actually reached the host.
 */
#include "scripted_drive.h"

#include <algorithm>

namespace fuzz {
namespace {

constexpr uint8_t kHead = 0xEF;
enum Phase : uint8_t { kSend = 1, kStatus = 2, kData = 3 };
constexpr uint32_t kStatusSize = 4;

}  // namespace

void ScriptedDrive::start_call() {
  status_cut_ = data_cut_ = false;
  sent_.clear();
}

std::string ScriptedDrive::cut() const {
  return status_cut_ ? "a status block cut short" : data_cut_ ? "fewer data bytes than announced" : "";
}

bool ScriptedDrive::scsi(int, devices::ScsiPassThroughDirect& r) {
  if (r.Cdb[0] != kHead) return false;
  switch (r.Cdb[1]) {
    case kSend:
      if (in_.empty()) return false;
      reply_.status_moved = in_.u8();
      reply_.result = in_.u8();
      reply_.announced = in_.u16();
      reply_.data = in_.bytes(in_.u16());
      return true;
    case kStatus: {
      // Rebuilt from the current reply on every status phase, so repeating the phase gives the
      // same block.
      const uint8_t block[kStatusSize] = {0, reply_.result, static_cast<uint8_t>(reply_.announced),
                                          static_cast<uint8_t>(reply_.announced >> 8)};
      // Example: status_moved 2 with a 4-byte buffer moves only the echo and result bytes and
      // marks the status cut.
      const uint32_t n = std::min<uint32_t>({r.DataTransferLength, kStatusSize, reply_.status_moved});
      std::copy_n(block, n, r.DataBuffer);
      r.DataTransferLength = n;
      if (n < kStatusSize) status_cut_ = true;
      return true;
    }
    case kData: {
      const uint32_t n = std::min<uint32_t>(r.DataTransferLength, static_cast<uint32_t>(reply_.data.size()));
      std::copy_n(reply_.data.begin(), n, r.DataBuffer);
      r.DataTransferLength = n;
      // Judged against the announced length, not the host's buffer: announcing 10 while holding 6
      // data bytes marks the reply cut even though the host got every byte there was.
      if (n < reply_.announced) data_cut_ = true;
      sent_.insert(sent_.end(), reply_.data.begin(), reply_.data.begin() + n);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace fuzz
