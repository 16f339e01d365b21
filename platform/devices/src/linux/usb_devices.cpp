/*
 * Finds the USB devices in sysfs that stand for a device-interface class, gives each one an
 * interface path, and splits such paths back into interface and pipe. scan_usb_class walks the
 * sysfs device folders and keeps the names parse_port_path accepts. It parses each descriptors
 * file, or reads the idVendor and idProduct attributes when that fails, and checks the ids with
 * stands_for. It then sorts by bus and port path, and only after that builds paths, so a clash of
 * serial numbers is settled in port order.
 */
#include "usb_devices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "devlink/usb_bulk_if.h"
#include "probe_protocol.h"
#include "sysfs.h"
#include "win_paths.h"

namespace devices::linux_hw {
namespace {

namespace fs = std::filesystem;

// The probe's bulk driver: the probe in its USB personality.
constexpr Guid kProbeClass{PROBE_USB_GUID_DATA1, PROBE_USB_GUID_DATA2, PROBE_USB_GUID_DATA3, PROBE_USB_GUID_DATA4};

// Each row pairs a class with one vendor and product id pair; a device matches only when the
// class, the vendor and the product all agree.
constexpr std::array<UsbClassIds, 2> kClassTable{{
    {devlink::kUsbBulkIfGuid, {0x7A41, 0x0101}},  // the fingerprint module
    {kProbeClass, {0x0B6A, 0x5346}},              // the JTAG probe
}};

// The largest descriptors file read: a device descriptor and a few full configurations.
constexpr std::size_t kDescriptorsLimit = 4096;

// Lower case, because split_usb_path compares them with a lowercased path; so "\PIPE01" in any
// case matches.
constexpr const char* kWritePipeSuffix = "\\pipe01";
constexpr const char* kReadPipeSuffix = "\\pipe01\\pipe00";

bool stands_for(const Guid& cls, const UsbIds& ids) {
  return std::any_of(kClassTable.begin(), kClassTable.end(), [&](const UsbClassIds& e) {
    return e.cls == cls && e.ids.vendor == ids.vendor && e.ids.product == ids.product;
  });
}

// Reads text[begin, end) as 1 to 3 decimal digits worth at most 255: "4" gives 4 and "007" gives
// 7, while "", "1234", "256" or "2:1" give none. The length limit keeps v from overflowing before
// the 255 check.
std::optional<uint8_t> small_number(const std::string& text, std::size_t begin, std::size_t end) {
  if (begin >= end || end - begin > 3) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

// "7a41" → 0x7A41, as sysfs writes the ids.
std::optional<uint16_t> hex16(const std::optional<std::string>& text) {
  uint16_t v = 0;
  if (!text || text->empty()) return std::nullopt;
  // from_chars must use all of the text, so "7a41x" gives none, and so does "17a41", which is out
  // of uint16_t range; letters are read in either case.
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v, 16);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return v;
}

}  // namespace

std::span<const UsbClassIds> usb_class_table() { return kClassTable; }

// The part before the first '-' is the bus, and each '.'-separated part after it is a port, each
// read by small_number. "usb1" has no dash, "1-2:1.0" fails on "2:1", and "1-" or "1-2." fail on
// an empty part. *bus and *ports are written only on success.
bool parse_port_path(const std::string& name, uint8_t* bus, std::vector<uint8_t>* ports) {
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos) return false;
  const auto b = small_number(name, 0, dash);
  if (!b) return false;
  std::vector<uint8_t> found;
  for (std::size_t begin = dash + 1;;) {
    const std::size_t end = std::min(name.find('.', begin), name.size());
    const auto p = small_number(name, begin, end);
    if (!p) return false;
    found.push_back(*p);
    if (end == name.size()) break;
    begin = end + 1;
  }
  *bus = *b;
  *ports = std::move(found);
  return true;
}

std::string usb_interface_path(const UsbIds& ids, const std::string& instance, const Guid& cls) {
  char head[40];
  // %04x writes the ids in lower-case hex; the fixed part is 26 characters, well within head.
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", ids.vendor, ids.product);
  return head + path_field(instance) + "#" + guid_text(cls);
}

std::vector<UsbDevice> scan_usb_class(const fs::path& sysfs_root, const Guid& cls) {
  const fs::path folder = sysfs_root / "bus" / "usb" / "devices";
  std::vector<UsbDevice> found;
  for (const auto& name : entry_names(folder)) {
    UsbDevice d;
    if (!parse_port_path(name, &d.bus, &d.ports)) continue;
    const fs::path dir = folder / name;
    // A missing or unreadable descriptors file leaves bytes empty, which leads to the sysfs-ids
    // branch below.
    const auto bytes = read_bytes(dir / "descriptors", kDescriptorsLimit);
    const auto active = read_attribute(dir / "bConfigurationValue");
    // A missing or non-numeric bConfigurationValue becomes 0, which parse_usb_descriptors takes as
    // no active configuration.
    const uint8_t config = active ? small_number(*active, 0, active->size()).value_or(0) : 0;
    const auto parsed = bytes ? parse_usb_descriptors(*bytes, config, nullptr) : std::nullopt;
    d.port = name;
    d.devnum = read_attribute(dir / "devnum").value_or("");
    if (parsed) {
      // A device whose descriptors parse but offer no bulk pipes is dropped, even when its ids
      // match.
      if (!stands_for(cls, parsed->ids) || !parsed->pipes) continue;
      d.ids = parsed->ids;
      d.pipes = parsed->pipes;
    } else {
      // Unreadable descriptors: the ids still tell whether the device stands for the class.
      const auto vendor = hex16(read_attribute(dir / "idVendor"));
      const auto product = hex16(read_attribute(dir / "idProduct"));
      if (!vendor || !product) continue;
      d.ids = UsbIds{*vendor, *product};
      if (!stands_for(cls, d.ids)) continue;
    }
    found.push_back(std::move(d));
  }
  std::sort(found.begin(), found.end(), [](const UsbDevice& a, const UsbDevice& b) {
    // Ports compare lexicographically, so on bus 1 "1-2" sorts before "1-2.4", which sorts before
    // "1-3".
    return a.bus != b.bus ? a.bus < b.bus : a.ports < b.ports;
  });
  // Paths are given in sorted order, so the check below sees only paths already given. The first
  // device in port order keeps a shared serial, and each later one falls back to its port path.
  // Devices without pipes keep an empty path.
  for (UsbDevice& d : found) {
    if (!d.pipes) continue;
    const std::string serial = read_attribute(folder / d.port / "serial").value_or("");
    std::string path = usb_interface_path(d.ids, serial.empty() ? d.port : serial, cls);
    const bool taken = std::any_of(found.begin(), found.end(), [&](const UsbDevice& o) { return o.path == path; });
    if (taken) path = usb_interface_path(d.ids, d.port, cls);
    d.path = std::move(path);
  }
  return found;
}

std::pair<std::string, UsbPathPart> split_usb_path(const std::string& path) {
  // Lowercased first, so the suffix tests and the returned interface path ignore case; a path with
  // neither suffix names the interface itself.
  std::string p = lower(path);
  if (p.ends_with(kReadPipeSuffix)) {
    p.resize(p.size() - std::char_traits<char>::length(kReadPipeSuffix));
    return {p, UsbPathPart::ReadPipe};
  }
  if (p.ends_with(kWritePipeSuffix)) {
    p.resize(p.size() - std::char_traits<char>::length(kWritePipeSuffix));
    return {p, UsbPathPart::WritePipe};
  }
  return {p, UsbPathPart::Interface};
}

}  // namespace devices::linux_hw
