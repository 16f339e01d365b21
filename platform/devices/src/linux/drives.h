// Drives: the removable SCSI disks and the CD-ROMs that the kernel offers through its SCSI generic
// driver, read from sysfs, and the drive letters they get.
//
// Which devices are drives: every entry of <sysfs>/class/scsi_generic whose SCSI device has
// type 5 (CD-ROM, drive type 5), or type 0 or 14 (disk, reduced-command disk) with a block
// device whose "removable" attribute is 1 (drive type 2). Fixed disks and other types are not
// drives here.
//
// Letters: from D upward, never past V, so that every scan of the libraries (V down to D, Z
// down to D, Z down to C) reaches each of them. The drives are ordered by their SCSI address
// (host, channel, target, lun, numerically), then by node name. A drive keeps its letter for as
// long as it stays present; a drive that appears takes the lowest free letter, in that order;
// the letter of a drive that goes is free again. Drives beyond the 19th get no letter. Letters
// are kept by each process; processes that start with the same drives give them the same letters.
//
// CD-ROM interfaces: each CD-ROM drive is also a member of the CD-ROM interface class, by the
// path "\\?\scsi#cdrom&ven_<vendor>&prod_<model>&rev_<revision>#<host>&<channel>&<target>&<lun>#
// {53f56308-b6bf-11d0-94f2-00a0c91efb8b}", in lower case, each text with its characters other
// than letters, digits, '.' and '-' made '_'.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_bus.h"

namespace devices::linux_hw {

struct ScsiAddress {
  uint32_t host = 0, channel = 0, target = 0, lun = 0;
  friend auto operator<=>(const ScsiAddress&, const ScsiAddress&) = default;
};

struct ScsiDrive {
  std::string node;  // SCSI generic node name, "sg2"
  ScsiAddress address;
  DriveType type = DriveType::Removable;
  std::string vendor, model, revision;  // the INQUIRY texts as sysfs gives them
};

inline constexpr char kFirstDriveLetter = 'D';
inline constexpr char kLastDriveLetter = 'V';

using DriveLetters = std::map<char, ScsiDrive>;

// "2:0:1:0" → {2, 0, 1, 0}; none for any other text.
std::optional<ScsiAddress> parse_scsi_address(const std::string& text);

// The drives present under `sysfs_root`, in letter order.
std::vector<ScsiDrive> scan_drives(const std::filesystem::path& sysfs_root);

// The letters of the drives `present` (in letter order), given the letters of the previous scan.
DriveLetters assign_letters(const DriveLetters& previous, const std::vector<ScsiDrive>& present);

// The CD-ROM interface path of a drive.
std::string cdrom_interface_path(const ScsiDrive& drive);

}  // namespace devices::linux_hw
