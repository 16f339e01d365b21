// The descriptors of a USB device as its sysfs "descriptors" file holds them: the device
// descriptor (18 bytes), then each configuration with all its interface and endpoint
// descriptors (wTotalLength bytes). Every read is bounded by the end of the bytes; a malformed
// set is refused with a text naming the offset.
//
// The bulk pipes of a device: in the active configuration (the first when none is active), the
// first interface in descriptor order, alternate setting 0, that is not a mass-storage interface
// (class 8: that personality is a drive) and has a bulk OUT and a bulk IN endpoint; its first
// bulk OUT endpoint is the write pipe, its first bulk IN endpoint the read pipe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace devices::linux_hw {

struct UsbIds {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

struct BulkPipes {
  uint8_t interface = 0;
  uint8_t out_endpoint = 0;  // address, bit 7 clear
  uint8_t in_endpoint = 0;   // address, bit 7 set
};

struct UsbDescriptors {
  UsbIds ids;
  std::optional<BulkPipes> pipes;  // none: the device has no such interface
};

// Parses the descriptors; `active_config` is the bConfigurationValue in use (0: none). None,
// with the reason in *error, when the bytes are malformed.
std::optional<UsbDescriptors> parse_usb_descriptors(std::span<const uint8_t> bytes, uint8_t active_config,
                                                    std::string* error);

}  // namespace devices::linux_hw
