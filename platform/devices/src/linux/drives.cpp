/*
 * Reads the SCSI generic entries of sysfs into drive records, orders them, gives them letters and
 * builds CD-ROM interface paths. scan_drives visits each node under class/scsi_generic, keeps
 * those read_drive accepts and sorts them by address, then node. assign_letters takes that list
 * with the previous scan's map, so a drive keeps its letter only when the caller passes the last
 * result back in. cdrom_interface_path formats one record's texts and address into a path.
 */
#include "drives.h"

#include <algorithm>
#include <charconv>

#include "sysfs.h"
#include "win_paths.h"

namespace devices::linux_hw {
namespace {

namespace fs = std::filesystem;

// SCSI peripheral device type codes as the sysfs "type" attribute gives them.
constexpr int kTypeDisk = 0;
constexpr int kTypeCdRom = 5;
constexpr int kTypeReducedDisk = 14;

// The whole text must be decimal digits that fit in 32 bits: "", "12x", " 3" and values past
// 4294967295 all give none.
std::optional<uint32_t> number(std::string_view text) {
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Any block child whose "removable" reads exactly "1" is enough; no block entries gives false.
bool has_removable_block(const fs::path& device) {
  for (const auto& name : entry_names(device / "block")) {
    if (read_attribute(device / "block" / name / "removable") == "1") return true;
  }
  return false;
}

// None when the device link's name is not an address, the type cannot be read, or the type is not
// a drive; missing vendor, model or revision texts become empty.
std::optional<ScsiDrive> read_drive(const fs::path& sysfs_root, const std::string& node) {
  const fs::path device = sysfs_root / "class" / "scsi_generic" / node / "device";
  const auto name = resolved_name(device);
  const auto address = name ? parse_scsi_address(*name) : std::nullopt;
  const auto type_text = read_attribute(device / "type");
  const auto type = type_text ? number(*type_text) : std::nullopt;
  if (!address || !type) return std::nullopt;
  ScsiDrive d;
  if (*type == kTypeCdRom) {
    d.type = DriveType::CdRom;
  } else if ((*type == kTypeDisk || *type == kTypeReducedDisk) && has_removable_block(device)) {
    d.type = DriveType::Removable;
  } else {
    return std::nullopt;
  }
  d.node = node;
  d.address = *address;
  d.vendor = read_attribute(device / "vendor").value_or("");
  d.model = read_attribute(device / "model").value_or("");
  d.revision = read_attribute(device / "rev").value_or("");
  return d;
}

// A drive is the same across scans only when both its node and its address match; its texts play
// no part.
bool same_drive(const ScsiDrive& a, const ScsiDrive& b) { return a.node == b.node && a.address == b.address; }

}  // namespace

// The first three parts end at a ':', the fourth runs to the end: "2:0:1:0:5" fails because "0:5"
// is not a number, and "2:0:1" fails because no third ':' is found.
std::optional<ScsiAddress> parse_scsi_address(const std::string& text) {
  uint32_t parts[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? text.find(':', start) : text.size();
    if (end == std::string::npos) return std::nullopt;
    const auto v = number(std::string_view(text).substr(start, end - start));
    if (!v) return std::nullopt;
    parts[i] = *v;
    start = end + 1;
  }
  return ScsiAddress{parts[0], parts[1], parts[2], parts[3]};
}

std::vector<ScsiDrive> scan_drives(const fs::path& sysfs_root) {
  std::vector<ScsiDrive> drives;
  for (const auto& node : entry_names(sysfs_root / "class" / "scsi_generic")) {
    if (auto d = read_drive(sysfs_root, node)) drives.push_back(std::move(*d));
  }
  std::sort(drives.begin(), drives.end(), [](const ScsiDrive& a, const ScsiDrive& b) {
    return a.address != b.address ? a.address < b.address : a.node < b.node;
  });
  return drives;
}

// Kept drives are placed first, so arrivals only fill letters left free. With previous {D: sg1, E:
// sg2} and present {sg2, sg3}, sg2 stays on E and sg3 takes D. `letter` only moves upward, and
// once it passes V the remaining arrivals get no letter.
DriveLetters assign_letters(const DriveLetters& previous, const std::vector<ScsiDrive>& present) {
  DriveLetters letters;
  std::vector<const ScsiDrive*> arrived;
  for (const auto& d : present) {
    auto kept = std::find_if(previous.begin(), previous.end(), [&](const auto& e) { return same_drive(e.second, d); });
    if (kept != previous.end()) {
      letters[kept->first] = d;
    } else {
      arrived.push_back(&d);
    }
  }
  char letter = kFirstDriveLetter;
  for (const ScsiDrive* d : arrived) {
    while (letter <= kLastDriveLetter && letters.contains(letter)) ++letter;
    if (letter > kLastDriveLetter) break;
    letters[letter] = *d;
  }
  return letters;
}

std::string cdrom_interface_path(const ScsiDrive& d) {
  const ScsiAddress& a = d.address;
  return "\\\\?\\scsi#cdrom&ven_" + path_field(d.vendor) + "&prod_" + path_field(d.model) + "&rev_" +
         path_field(d.revision) + "#" + std::to_string(a.host) + "&" + std::to_string(a.channel) + "&" +
         std::to_string(a.target) + "&" + std::to_string(a.lun) + "#" + guid_text(kGuidDevinterfaceCdrom);
}

}  // namespace devices::linux_hw
