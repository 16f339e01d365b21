/*
 * Parses the raw descriptor bytes of a USB device: a device descriptor, followed by
 * configurations, each holding interfaces and endpoints. It takes the two ids at offsets 8 and 10
 * (idVendor and idProduct in the USB standard). It then picks the active configuration, or the
 * first one when none matches. Of that configuration it gives, as the device's pipes, the first
 * interface that is usable and has both a bulk OUT and a bulk IN endpoint. Any malformed length
 * ends the parse, with a message in *error.
 */
#include "usb_descriptors.h"

#include <vector>

namespace devices::linux_hw {
namespace {

constexpr uint8_t kDeviceType = 1, kConfigType = 2, kInterfaceType = 4, kEndpointType = 5;
constexpr std::size_t kDeviceSize = 18, kConfigSize = 9, kInterfaceSize = 9, kEndpointSize = 7;
constexpr uint8_t kMassStorageClass = 8;
constexpr uint8_t kTransferTypeMask = 3, kBulk = 2, kDirectionIn = 0x80;

// Little-endian: the bytes 0x34 0x12 give 0x1234.
uint16_t u16(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

struct Candidate {
  uint8_t number = 0;
  bool usable = false;  // alternate setting 0, not mass storage
  std::optional<uint8_t> out, in;
};

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The interfaces of one configuration, bytes [begin, end).
bool read_interfaces(std::span<const uint8_t> b, std::size_t begin, std::size_t end, std::vector<Candidate>* out,
                     std::string* error) {
  // Steps by each descriptor's own length byte: a length below 2 would stall or misread, and a
  // length past end would read outside the configuration, so both fail.
  for (std::size_t at = begin; at < end;) {
    if (end - at < 2) return fail(error, "descriptor at offset " + std::to_string(at) + " is cut off at " + std::to_string(end));
    const std::size_t length = b[at];
    if (length < 2 || length > end - at) {
      return fail(error, "descriptor at offset " + std::to_string(at) + " has length " + std::to_string(length) +
                             "; between 2 and " + std::to_string(end - at) + " allowed");
    }
    const uint8_t type = b[at + 1];
    if (type == kInterfaceType && length >= kInterfaceSize) {
      // Offsets 2, 3 and 5 of an interface descriptor hold its number, its alternate setting and
      // its class.
      out->push_back(Candidate{b[at + 2], b[at + 3] == 0 && b[at + 5] != kMassStorageClass, {}, {}});
    } else if (type == kEndpointType && length >= kEndpointSize && !out->empty()) {
      Candidate& c = out->back();
      const uint8_t address = b[at + 2];
      if ((b[at + 3] & kTransferTypeMask) == kBulk) {
        auto& slot = (address & kDirectionIn) ? c.in : c.out;
        // Only the first bulk endpoint in each direction counts.
        if (!slot) slot = address;
      }
    }
    at += length;
  }
  return true;
}

}  // namespace

std::optional<UsbDescriptors> parse_usb_descriptors(std::span<const uint8_t> b, uint8_t active_config,
                                                    std::string* error) {
  if (b.size() < kDeviceSize || b[0] != kDeviceSize || b[1] != kDeviceType) {
    fail(error, "no device descriptor at offset 0 (" + std::to_string(b.size()) + " bytes)");
    return std::nullopt;
  }
  UsbDescriptors d;
  d.ids = UsbIds{u16(b, 8), u16(b, 10)};
  std::optional<std::vector<Candidate>> chosen;
  for (std::size_t at = kDeviceSize; at < b.size();) {
    // After the device descriptor only configurations may follow; each total length must cover at
    // least its own header and must not run past the end.
    if (b.size() - at < kConfigSize || b[at] < kConfigSize || b[at + 1] != kConfigType) {
      fail(error, "no configuration descriptor at offset " + std::to_string(at));
      return std::nullopt;
    }
    const std::size_t total = u16(b, at + 2);
    if (total < b[at] || total > b.size() - at) {
      fail(error, "configuration at offset " + std::to_string(at) + " has total length " + std::to_string(total) +
                      "; between " + std::to_string(b[at]) + " and " + std::to_string(b.size() - at) + " allowed");
      return std::nullopt;
    }
    std::vector<Candidate> interfaces;
    if (!read_interfaces(b, at + b[at], at + total, &interfaces, error)) return std::nullopt;
    // The first configuration is kept as the fallback until one whose value at offset 5 equals
    // active_config replaces it; when several match, the last one wins.
    if (!chosen || b[at + 5] == active_config) chosen = std::move(interfaces);
    at += total;
  }
  if (chosen) {
    for (const Candidate& c : *chosen) {
      // An interface with a nonzero alternate setting, or a mass-storage one, is passed over even
      // with both pipes; with no match, d.pipes stays empty.
      if (c.usable && c.out && c.in) {
        d.pipes = BulkPipes{c.number, *c.out, *c.in};
        break;
      }
    }
  }
  return d;
}

}  // namespace devices::linux_hw
