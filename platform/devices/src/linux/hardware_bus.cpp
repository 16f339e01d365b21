/*
 * Routes the Backend calls to Linux hardware. A path given to open is tried in a fixed order: as a
 * drive letter, as a COM port, as a CD-ROM interface path, then as a USB device path. The first
 * form that matches fills an Entry, which is stored in open_ under a new handle. Transfers,
 * pass-through and line settings look the handle up and act on the entry's descriptor or USB
 * session. USB sessions are shared per port through weak pointers in sessions_. One mutex guards
 * the handle table, the drive letters, the sessions and the libusb context; find copies an entry
 * so that transfers can run outside the lock.
 */
#include "hardware_bus.h"

#include <fcntl.h>
#include <libusb.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/debug_output.h"
#include "serial_ports.h"
#include "sg_io.h"
#include "win_paths.h"

namespace devices::linux_hw {

namespace fs = std::filesystem;

// ENOENT, ENODEV and ENXIO all mean the node or its device is not there, so each maps to file not
// found; every errno not listed falls to the general failure.
uint32_t open_error(int errno_value) {
  switch (errno_value) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    default: return kErrorGenFailure;
  }
}

HardwareBus::HardwareBus(fs::path sysfs_root, fs::path dev_root)
    : sysfs_(std::move(sysfs_root)), dev_(std::move(dev_root)) {}

// The entries hold the shared owners of the USB sessions, so clearing open_ releases those
// sessions before libusb_exit ends the context they were opened in.
HardwareBus::~HardwareBus() {
  for (auto& [handle, entry] : open_) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  open_.clear();
  sessions_.clear();
  if (usb_) libusb_exit(usb_);
}

// Takes no lock of its own, so callers must hold mutex_. It rescans the drives on every call and
// hands assign_letters the previous assignment along with the fresh scan.
const DriveLetters& HardwareBus::rescan_letters() {
  letters_ = assign_letters(letters_, scan_drives(sysfs_));
  return letters_;
}

DriveType HardwareBus::drive_type(char letter) {
  std::lock_guard lock(mutex_);
  const auto& letters = rescan_letters();
  // The letter is upper-cased before the lookup, so 'd' and 'D' find the same drive; a letter with
  // no drive, such as one that went away, answers NoRootDir.
  const auto it = letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  return it == letters.end() ? DriveType::NoRootDir : it->second.type;
}

EnumResult HardwareBus::interface_path(const Guid& cls, uint32_t index, std::string* path) {
  std::lock_guard lock(mutex_);
  if (cls == kGuidDevinterfaceCdrom) {
    uint32_t i = 0;
    for (const auto& d : scan_drives(sysfs_)) {
      // The type test short-circuits, so i counts only CdRom drives: with drives [disk, cdrom,
      // cdrom] and index 1, the disk is skipped, the first cdrom counts as 0, and the second
      // matches.
      if (d.type != DriveType::CdRom || i++ != index) continue;
      if (path) *path = cdrom_interface_path(d);
      return EnumResult::Found;
    }
    return EnumResult::NoMoreItems;
  }
  const auto members = scan_usb_class(sysfs_, cls);
  if (index >= members.size()) return EnumResult::NoMoreItems;
  // A class member without bulk pipes still takes its index, so later members keep theirs, but
  // asking for that member fails.
  if (!members[index].pipes) return EnumResult::Failed;
  if (path) *path = members[index].path;
  return EnumResult::Found;
}

// Handles start at 0x100 and grow by 4 (0x100, 0x104, 0x108, ...); the counter only grows, so a
// closed handle's number is not handed out again here.
Handle HardwareBus::add(Entry entry) {
  const Handle h = next_handle_;
  next_handle_ += 4;
  open_[h] = std::move(entry);
  return h;
}

// With no node (no drive under the letter), it returns false without touching *error, so the
// caller's file not found stands.
bool HardwareBus::open_drive(const std::optional<std::string>& node, uint32_t* error, Entry* entry) {
  if (!node) return false;
  entry->kind = Kind::Drive;
  entry->node = *node;
  entry->fd = ::open((dev_ / *node).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (entry->fd < 0) *error = open_error(errno);
  return entry->fd >= 0;
}

bool HardwareBus::open_port(unsigned com, uint32_t* error, Entry* entry) {
  const auto node = serial_node(dev_, com);
  if (!node) return false;
  entry->kind = Kind::Serial;
  entry->node = node->string();
  entry->fd = open_serial(*node);
  if (entry->fd < 0) *error = open_error(errno);
  return entry->fd >= 0;
}

// Like rescan_letters, this relies on the caller holding mutex_.
std::optional<std::string> HardwareBus::letter_node(char letter) {
  const auto& letters = rescan_letters();
  const auto it = letters.find(letter);
  if (it == letters.end()) return std::nullopt;
  return it->second.node;
}

// Scans the drives afresh on each call, so a CD-ROM that went away no longer resolves and the path
// falls through to the USB lookup.
std::optional<std::string> HardwareBus::cdrom_node(const std::string& path) const {
  const std::string wanted = lower(path);
  for (const auto& d : scan_drives(sysfs_)) {
    if (d.type == DriveType::CdRom && cdrom_interface_path(d) == wanted) return d.node;
  }
  return std::nullopt;
}

// *error starts as file not found, and the helpers overwrite it only when errno tells more; a path
// that matches no form keeps it. On success *error is set to 0.
Handle HardwareBus::open(const std::string& path, uint32_t* error) {
  std::lock_guard lock(mutex_);
  *error = kErrorFileNotFound;
  Entry entry;
  bool opened = false;
  // The first form recognised decides: a path taken as a drive letter is never tried as a USB
  // path, even when its drive is gone.
  if (const auto letter = drive_letter(path)) {
    opened = open_drive(letter_node(*letter), error, &entry);
  } else if (const auto com = com_port(path)) {
    opened = open_port(*com, error, &entry);
  } else if (const auto node = cdrom_node(path)) {
    opened = open_drive(node, error, &entry);
  } else {
    opened = open_usb(path, error, &entry);
  }
  if (!opened) return kInvalidHandle;
  *error = 0;
  return add(std::move(entry));
}

bool HardwareBus::open_usb(const std::string& path, uint32_t* error, Entry* entry) {
  // Every class of the table is rescanned until a device with bulk pipes has the path's base; the
  // part picks the interface, the write pipe or the read pipe.
  const auto [base, part] = split_usb_path(path);
  for (const auto& row : usb_class_table()) {
    for (const auto& d : scan_usb_class(sysfs_, row.cls)) {
      if (!d.pipes || d.path != base) continue;
      // The device's node: gone when the device went, refused without the access rights.
      char node[32];
      // Both numbers are zero-padded to three digits: bus 1 with devnum "5" gives bus/usb/001/005
      // under dev_.
      std::snprintf(node, sizeof node, "bus/usb/%03u/%03u", d.bus, static_cast<unsigned>(std::atoi(d.devnum.c_str())));
      // Checking access before libusb opens anything lets a refusal come back as 5 rather than as
      // the general failure.
      if (::access((dev_ / node).c_str(), R_OK | W_OK) != 0) {
        *error = open_error(errno);
        return false;
      }
      entry->session = session_for(d, error);
      if (!entry->session) return false;
      // An interface handle also gets the IN endpoint, but read and write accept only UsbPipe, so
      // an interface handle moves no data.
      entry->kind = part == UsbPathPart::Interface ? Kind::UsbInterface : Kind::UsbPipe;
      entry->endpoint = part == UsbPathPart::WritePipe ? d.pipes->out_endpoint : d.pipes->in_endpoint;
      return true;
    }
  }
  return false;
}

// A session is reused only while some handle still holds it and the device at that port has the
// same devnum; a different devnum at the port gets a new session.
std::shared_ptr<UsbSession> HardwareBus::session_for(const UsbDevice& device, uint32_t* error) {
  if (const auto it = sessions_.find(device.port); it != sessions_.end()) {
    auto s = it->second.lock();
    if (s && s->device().devnum == device.devnum) return s;
  }
  // libusb is started once, at the first USB open. If libusb_init fails, usb_ stays null and every
  // later USB open fails with the general failure, without trying again.
  if (!usb_started_) {
    usb_started_ = true;
    if (libusb_init(&usb_) != LIBUSB_SUCCESS) usb_ = nullptr;
  }
  if (!usb_) {
    *error = kErrorGenFailure;
    return nullptr;
  }
  auto s = UsbSession::open(usb_, device, error);
  // Only a weak pointer is kept here, so the session ends when the last handle holding it closes.
  if (s) sessions_[device.port] = s;
  return s;
}

// The entry of an open handle, copied, so that the transfer runs without the lock (a transfer
// waits up to its time-out; callers do not close a handle while they use it).
std::optional<HardwareBus::Entry> HardwareBus::find(Handle handle) const {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(handle);
  if (it == open_.end()) return std::nullopt;
  return it->second;
}

bool HardwareBus::close(Handle handle) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(handle);
  if (it == open_.end()) return false;
  if (it->second.fd >= 0) ::close(it->second.fd);
  open_.erase(it);
  return true;
}

bool HardwareBus::scsi_pass_through(Handle handle, ScsiPassThroughDirect& request) {
  const auto entry = find(handle);
  if (!entry || entry->kind != Kind::Drive) return false;
  // h.sbp points into this stack buffer, so sense must outlive both the ioctl and failure_text.
  SenseBuffer sense;
  sg_io_hdr_t h;
  if (!to_sg_io(request, sense, &h)) return false;
  const bool ioctl_ok = ::ioctl(entry->fd, SG_IO, &h) == 0;
  // errno is taken right after the ioctl, before later calls can change it, so that failure_text
  // reports the ioctl's own error.
  const int ioctl_errno = errno;
  const bool ok = from_sg_io(h, ioctl_ok, request);
  if (!ok) platform::debug_output(failure_text(entry->node, h, ioctl_ok, ioctl_errno));
  return ok;
}

bool HardwareBus::read(Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done) {
  const auto found = find(handle);
  if (!found) return false;
  const Entry& entry = *found;
  *done = 0;
  if (entry.kind == Kind::Serial) return serial_read(entry.fd, buffer, n, done);
  // A read needs an IN pipe, whose endpoint address has bit 0x80 set; a drive, an interface or an
  // OUT pipe fails.
  if (entry.kind != Kind::UsbPipe || !(entry.endpoint & 0x80)) return false;
  return entry.session->transfer(entry.endpoint, buffer, n, done);
}

bool HardwareBus::write(Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  const auto found = find(handle);
  if (!found) return false;
  const Entry& entry = *found;
  *done = 0;
  if (entry.kind == Kind::Serial) return serial_write(entry.fd, buffer, n, done);
  // A write needs an OUT pipe, whose bit 0x80 is clear.
  if (entry.kind != Kind::UsbPipe || (entry.endpoint & 0x80)) return false;
  // libusb only reads an OUT transfer's buffer.
  return entry.session->transfer(entry.endpoint, const_cast<uint8_t*>(buffer), n, done);
}

std::size_t HardwareBus::open_handle_count() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

// Unlike the transfers, this holds the lock while the line is set, so the handle cannot close
// meanwhile.
bool HardwareBus::set_serial_line(Handle handle, uint32_t baud) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(handle);
  return it != open_.end() && it->second.kind == Kind::Serial && set_line(it->second.fd, baud, it->second.node);
}

}  // namespace devices::linux_hw
