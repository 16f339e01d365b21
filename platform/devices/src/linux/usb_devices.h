// The USB devices that stand for device interfaces of a class, found in sysfs.
//
// A class's members are the devices under <sysfs>/bus/usb/devices whose vendor and product ids
// stand for the class in the table below (the system's bulk drivers bind to the same ids),
// ordered by bus and port numbers. Each has the interface path
//   \\?\usb#vid_xxxx&pid_xxxx#<instance>#{class}
// in lower case, where <instance> is the device's serial number (characters other than letters,
// digits, '.' and '-' made '_'), or its port path ("1-2.4": bus 1, port 2, then port 4) when it
// has none or another member already uses it. A device whose descriptors do not offer bulk
// pipes (a drive personality) is not a member; one whose descriptors cannot be read is a member
// that cannot be enumerated.
//
// The list comes from sysfs rather than from libusb's: sysfs holds the serial number without
// opening the device (libusb reads strings only from an opened one), and its folders can be
// stood in for in tests. libusb opens the device when a path of it is opened (usb_session.h).
//
// Pipes: "<interface path>\PIPE01" is the write pipe (the bulk OUT endpoint) and
// "<interface path>\PIPE01\PIPE00" the read pipe (the bulk IN endpoint), in any case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/device_bus.h"
#include "usb_descriptors.h"

namespace devices::linux_hw {

struct UsbClassIds {
  Guid cls;
  UsbIds ids;
};

// Which devices stand for which class.
std::span<const UsbClassIds> usb_class_table();

struct UsbDevice {
  std::string port;            // sysfs name, "1-2.4"
  uint8_t bus = 0;
  std::vector<uint8_t> ports;  // port numbers from the root hub down
  std::string devnum;          // number on its bus; a device plugged in again gets a new one
  UsbIds ids;
  std::optional<BulkPipes> pipes;  // none: its descriptors could not be read
  std::string path;                // interface path ("" when its descriptors could not be read)
};

// "1-2.4" → bus 1, ports {2, 4}; false for any other name (root hubs, interfaces).
bool parse_port_path(const std::string& name, uint8_t* bus, std::vector<uint8_t>* ports);

// The members of class `cls` present under `sysfs_root`, in order.
std::vector<UsbDevice> scan_usb_class(const std::filesystem::path& sysfs_root, const Guid& cls);

std::string usb_interface_path(const UsbIds& ids, const std::string& instance, const Guid& cls);

enum class UsbPathPart { Interface, WritePipe, ReadPipe };

// Splits a path into its interface path (lower case) and the part it names.
std::pair<std::string, UsbPathPart> split_usb_path(const std::string& path);

}  // namespace devices::linux_hw
