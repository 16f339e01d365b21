// The device bus on Linux hardware: drives (drives.h) through the SCSI generic nodes and SG_IO
// (sg_io.h), the USB bulk devices of the known classes (usb_devices.h) through libusb-1.0
// (usb_session.h), serial ports (serial_ports.h) through termios. The kernel's folders are
// given, so tests point the bus at trees of their own.
//
// Every call looks at the devices present at that moment. A device that goes away (unplugged)
// fails as on the simulator: its paths no longer open (error 2, file not found), its interfaces
// and drive letter are gone, transfers and pass-through on handles still open to it fail, and
// those handles close normally and stay counted until they are closed.
//
// Windows error numbers of a failed open: 2 for a path that names nothing present, 5 when the
// system refuses access (see the udev rules in platform/devices/udev), 31 for any other failure.
// A pass-through request that fails is told on the debug output with its sense data (sg_io.h).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "devices/device_bus.h"
#include "drives.h"
#include "usb_session.h"

namespace devices::linux_hw {

// The Windows error number for an errno of a failed open.
uint32_t open_error(int errno_value);

class HardwareBus final : public Backend {
 public:
  // `sysfs_root` stands for /sys and `dev_root` for /dev.
  HardwareBus(std::filesystem::path sysfs_root, std::filesystem::path dev_root);
  ~HardwareBus() override;

  DriveType drive_type(char letter) override;
  EnumResult interface_path(const Guid& cls, uint32_t index, std::string* path) override;
  Handle open(const std::string& path, uint32_t* error) override;
  bool close(Handle handle) override;
  bool scsi_pass_through(Handle handle, ScsiPassThroughDirect& request) override;
  bool read(Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done) override;
  bool write(Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done) override;
  std::size_t open_handle_count() const override;
  bool set_serial_line(Handle handle, uint32_t baud) override;

 private:
  enum class Kind { Drive, UsbInterface, UsbPipe, Serial };
  struct Entry {
    Kind kind = Kind::Drive;
    int fd = -1;                          // drive, serial port
    std::string node;                     // drive: its SCSI generic node, "sg1"; serial port: its node's path
    std::shared_ptr<UsbSession> session;  // USB interface and pipes
    uint8_t endpoint = 0;                 // pipe
  };

  const DriveLetters& rescan_letters();
  std::optional<std::string> letter_node(char letter);
  std::optional<std::string> cdrom_node(const std::string& path) const;
  // Each fills *entry and returns true, or sets *error (when it knows better than 2) and returns false.
  bool open_drive(const std::optional<std::string>& node, uint32_t* error, Entry* entry);
  bool open_port(unsigned com, uint32_t* error, Entry* entry);
  bool open_usb(const std::string& path, uint32_t* error, Entry* entry);
  std::shared_ptr<UsbSession> session_for(const UsbDevice& device, uint32_t* error);
  Handle add(Entry entry);
  std::optional<Entry> find(Handle handle) const;

  const std::filesystem::path sysfs_;
  const std::filesystem::path dev_;
  mutable std::mutex mutex_;
  DriveLetters letters_;
  libusb_context* usb_ = nullptr;
  bool usb_started_ = false;
  std::map<std::string, std::weak_ptr<UsbSession>> sessions_;  // by port path
  std::map<Handle, Entry> open_;
  Handle next_handle_ = 0x100;
};

}  // namespace devices::linux_hw
