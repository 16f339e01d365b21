/*
 * Finds the probe on one of two paths: drives of one type are asked for INQUIRY, and members of
 * the USB driver's interface class are enumerated by index. Either path yields a ProbeHandle with
 * its mode set. A SCSI handle holds only the drive; a USB handle also holds the write and read
 * pipes, which are opened after the interface itself.
 */
#include "discovery.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "devices/device_bus.h"
#include "jtagpod/jtagpod.h"
#include "probe_protocol.h"
#include "transport.h"

namespace jtagpod {
namespace {

constexpr devices::Guid kProbeInterfaceClass{PROBE_USB_GUID_DATA1, PROBE_USB_GUID_DATA2, PROBE_USB_GUID_DATA3,
                                             PROBE_USB_GUID_DATA4};

// A standard INQUIRY; true when the answer names the probe ("JTAG" and the maker word).
bool answers_as_probe(devices::Handle drive) {
  // Zeroed so that bytes the drive does not fill compare as zeros.
  uint8_t answer[PROBE_INQUIRY_SIZE] = {};
  auto r = scsi_request(PROBE_INQUIRY_OPCODE, devices::kScsiDataIn, answer, sizeof answer);
  r.CdbLength = PROBE_INQUIRY_CDB_LENGTH;
  r.SenseInfoLength = PROBE_INQUIRY_SENSE_LENGTH;
  r.TimeOutValue = PROBE_INQUIRY_TIMEOUT;
  // The INQUIRY allocation length byte, matching the buffer size.
  r.Cdb[4] = PROBE_INQUIRY_SIZE;
  if (!devices::scsi_pass_through(drive, r)) return false;
  // The maker word ends at byte 17 (13 + 4), so an answer of fewer than 17 bytes cannot name the
  // probe.
  if (r.DataTransferLength < PROBE_INQUIRY_MAKER + PROBE_INQUIRY_WORD_SIZE) return false;
  return std::memcmp(answer + PROBE_INQUIRY_KIND, PROBE_INQUIRY_KIND_TEXT, PROBE_INQUIRY_WORD_SIZE) == 0 &&
         std::memcmp(answer + PROBE_INQUIRY_MAKER, PROBE_INQUIRY_MAKER_TEXT, PROBE_INQUIRY_WORD_SIZE) == 0;
}

std::unique_ptr<ProbeHandle> scan_drives(devices::DriveType type) {
  // Letters run from 'Z' down to 'D'; A to C are never tried.
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    if (devices::drive_type(letter) != type) continue;
    char path[8];
    // For letter E this gives \\.\E:, 6 characters plus the terminator, within the 8-byte buffer.
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    const devices::Handle drive = devices::open(path);
    if (!devices::valid_handle(drive)) continue;
    if (!answers_as_probe(drive)) {
      devices::close(drive);
      continue;
    }
    // The matching drive stays open and passes to the handle, and the scan stops at the first
    // match.
    auto h = std::make_unique<ProbeHandle>();
    h->mode = kModeScsi;
    h->device = drive;
    return h;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<ProbeHandle> open_scsi_probe() {
  if (auto h = scan_drives(devices::DriveType::Removable)) return h;
  return scan_drives(devices::DriveType::CdRom);
}

int count_usb_probes() {
  int n = 0;
  // Only NoMoreItems ends the count early; any result other than Found skips that index and
  // counting goes on.
  for (uint32_t i = 0; i < PROBE_USB_MAX_INTERFACES; ++i) {
    const auto r = devices::interface_path(kProbeInterfaceClass, i, nullptr);
    if (r == devices::EnumResult::NoMoreItems) break;
    if (r == devices::EnumResult::Found) ++n;
  }
  return n;
}

int open_usb_probe(int index, std::unique_ptr<ProbeHandle>* out) {
  std::string path;
  // A negative or too-large index fails before any enumeration, with the same result as a missing
  // member.
  if (index < 0 || index >= PROBE_USB_MAX_INTERFACES ||
      devices::interface_path(kProbeInterfaceClass, static_cast<uint32_t>(index), &path) !=
          devices::EnumResult::Found) {
    return QV_OPEN_INTERFACE_FAILED;
  }
  auto h = std::make_unique<ProbeHandle>();
  h->mode = kModeUsb;
  h->device = devices::open(path);
  // Nothing was opened yet, so there is nothing to close.
  if (!devices::valid_handle(h->device)) return QV_OPEN_INTERFACE_FAILED;
  // The pipe names are appended to the path in place: "<path>\PIPE01", then "<path>\PIPE01\PIPE00".
  path += std::string("\\") + PROBE_USB_WRITE_PIPE;
  h->write_pipe = devices::open(path);
  // The read pipe is tried only once the write pipe opened, because its name extends the write
  // pipe's path.
  if (devices::valid_handle(h->write_pipe)) {
    path += std::string("\\") + PROBE_USB_READ_PIPE;
    h->read_pipe = devices::open(path);
  }
  if (!devices::valid_handle(h->write_pipe) || !devices::valid_handle(h->read_pipe)) {
    // Closes whatever did open, meaning the interface and possibly the write pipe, before the
    // handle is dropped.
    close_devices(*h);
    return QV_OPEN_PIPE_FAILED;
  }
  *out = std::move(h);
  return QV_PROBE_OK;
}

}  // namespace jtagpod
