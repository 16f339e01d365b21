// Drives from sysfs and their letters.
#include <gtest/gtest.h>

#include "drives.h"
#include "linux_testing.h"

using namespace devices;
using namespace devices::linux_hw;

namespace {

// Sets only node, address and type; vendor, model and revision keep their defaults, so the letter
// tests below compare nothing but nodes and addresses.
ScsiDrive drive(const std::string& node, ScsiAddress address, DriveType type = DriveType::Removable) {
  ScsiDrive d;
  d.node = node;
  d.address = address;
  d.type = type;
  return d;
}

// Reduces a letter map to letter → node so expectations can be written as literal maps; letters
// compare in order because both sides are std::map.
std::map<char, std::string> nodes(const DriveLetters& letters) {
  std::map<char, std::string> out;
  for (const auto& [letter, d] : letters) out[letter] = d.node;
  return out;
}

}  // namespace

TEST(LinuxDrives, RemovableDisksAndCdRomsInAddressOrder) {
  // Scans the committed sample tree; the expected rows below are in SCSI address order, not
  // node-name order.
  const auto drives = scan_drives(linux_testing::sample_sysfs());
  // sg0 is a fixed disk and sg4 a tape: no drives. sg10 sorts after sg1 by its address.
  struct Expected {
    const char* node;
    ScsiAddress address;
    DriveType type;
    const char* vendor;
    const char* model;
    const char* revision;
  } expected[] = {
      {"sg3", {2, 0, 0, 0}, DriveType::CdRom, "HL-DT-ST", "DVDRAM GH24NSD1", "LG00"},
      {"sg1", {4, 0, 0, 0}, DriveType::Removable, "JTAG Ves", "k ARC Probe", "1.00"},
      {"sg10", {4, 0, 0, 1}, DriveType::Removable, "Generic", "SD Card Reader", "1.01"},
      {"sg2", {5, 0, 0, 0}, DriveType::CdRom, "FINGER", "Module CD", "1.00"},
  };
  // ASSERT rather than EXPECT stops the test before the loop could index past `expected` when the
  // counts differ.
  ASSERT_EQ(drives.size(), std::size(expected));
  for (std::size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(expected[i].node);
    EXPECT_EQ(drives[i].node, expected[i].node);
    EXPECT_EQ(drives[i].address, expected[i].address);
    EXPECT_EQ(drives[i].type, expected[i].type);
    EXPECT_EQ(drives[i].vendor, expected[i].vendor);
    EXPECT_EQ(drives[i].model, expected[i].model);
    EXPECT_EQ(drives[i].revision, expected[i].revision);
  }
  // With no earlier assignment, letters go out from D in scan order: sg3 at 2:0:0:0 gets D, then
  // sg1 E, sg10 F, sg2 G.
  EXPECT_EQ(nodes(assign_letters({}, drives)),
            (std::map<char, std::string>{{'D', "sg3"}, {'E', "sg1"}, {'F', "sg10"}, {'G', "sg2"}}));
}

TEST(LinuxDrives, NoScsiGenericFolderMeansNoDrives) {
  platform::testing::TempDir dir;
  EXPECT_TRUE(scan_drives(dir.path()).empty());
  // Both an empty folder and a path that does not exist give an empty list, not an error.
  EXPECT_TRUE(scan_drives(dir.path() / "missing").empty());
}

TEST(LinuxDrives, DrivesWithUnreadableAttributesAreLeftOut) {
  platform::testing::TempDir dir;
  // Works on a copy so that removing files never touches the committed samples.
  const auto sysfs = linux_testing::copy_of_samples(dir.path());
  std::filesystem::remove(sysfs / "devices/scsi/4:0:0:0/type");           // sg1: type unknown
  std::filesystem::remove(sysfs / "devices/scsi/4:0:0:1/block/sdc/removable");  // sg10: not known removable
  std::filesystem::remove(sysfs / "class/scsi_generic/sg3/device");         // sg3: no device link
  // sg3 keeps its entry under class/scsi_generic, but its device entry is now a plain directory
  // instead of a link to an address folder.
  std::filesystem::create_directory(sysfs / "class/scsi_generic/sg3/device");  // a folder with a bad name
  const auto drives = scan_drives(sysfs);
  // Each of the four drives of the first test but sg2 lost an attribute it needs, and none of them
  // is reported with partial data.
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].node, "sg2");
}

TEST(LinuxDrives, LettersStayWhileTheirDrivesStay) {
  const ScsiDrive a = drive("sg1", {1, 0, 0, 0}), b = drive("sg2", {2, 0, 0, 0}), c = drive("sg3", {3, 0, 0, 0});
  const auto first = assign_letters({}, {a, b, c});
  EXPECT_EQ(nodes(first), (std::map<char, std::string>{{'D', "sg1"}, {'E', "sg2"}, {'F', "sg3"}}));
  // a goes: b and c keep E and F.
  const auto second = assign_letters(first, {b, c});
  // D is not handed to c: a drive keeps its letter as long as it appears in the new list, even
  // when a lower letter becomes free.
  EXPECT_EQ(nodes(second), (std::map<char, std::string>{{'E', "sg2"}, {'F', "sg3"}}));
  // A new drive takes the lowest free letter, whatever its address.
  const ScsiDrive d = drive("sg4", {9, 0, 0, 0});
  const auto third = assign_letters(second, {b, c, d});
  // d has the highest address yet takes D, the lowest letter free after a left.
  EXPECT_EQ(nodes(third), (std::map<char, std::string>{{'D', "sg4"}, {'E', "sg2"}, {'F', "sg3"}}));
  // A node name taken over by another device (other address) is a new drive.
  const ScsiDrive b2 = drive("sg2", {7, 0, 0, 0});
  // b2 reuses node sg2 with address 7:0:0:0, so b's E is freed and b2 takes the lowest free
  // letter, which is E again; only the address below tells the two apart.
  EXPECT_EQ(nodes(assign_letters(third, {b2, c, d})),
            (std::map<char, std::string>{{'D', "sg4"}, {'F', "sg3"}, {'E', "sg2"}}));
  // The E entry carries the new address, so the drive was assigned afresh rather than carried over
  // from `third`.
  EXPECT_EQ(assign_letters(third, {b2, c, d}).at('E').address, (ScsiAddress{7, 0, 0, 0}));
}

TEST(LinuxDrives, LettersRunFromDToVAndNoFurther) {
  std::vector<ScsiDrive> many;
  // 21 drives, sg0 to sg20, with addresses 0 to 20 so that address order matches the loop.
  for (uint32_t i = 0; i < 21; ++i) many.push_back(drive("sg" + std::to_string(i), {i, 0, 0, 0}));
  const auto letters = assign_letters({}, many);
  // D through V is 'V' - 'D' + 1 = 19 letters, so two of the 21 drives get none.
  ASSERT_EQ(letters.size(), 19u);
  EXPECT_EQ(letters.begin()->first, 'D');
  EXPECT_EQ(letters.rbegin()->first, 'V');
  // The 19th drive in address order, sg18, takes V; drives past the last letter are left out
  // rather than wrapped.
  EXPECT_EQ(letters.at('V').node, "sg18");  // sg19 and sg20 get none
  for (char letter : {'A', 'B', 'C', 'W', 'X', 'Y', 'Z'}) EXPECT_FALSE(letters.contains(letter)) << letter;
}

TEST(LinuxDrives, CdRomInterfacePath) {
  const auto drives = scan_drives(linux_testing::sample_sysfs());
  // sg2 is last because its address 5:0:0:0 is the highest in the sample.
  ASSERT_EQ(drives.back().node, "sg2");
  // Vendor, model and revision pass through path_field ("Module CD" → "module_cd") and the address
  // joins with '&' (5:0:0:0 → 5&0&0&0), followed by the class text in braces.
  EXPECT_EQ(cdrom_interface_path(drives.back()),
            "\\\\?\\scsi#cdrom&ven_finger&prod_module_cd&rev_1.00#5&0&0&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(cdrom_interface_path(drives.front()),
            "\\\\?\\scsi#cdrom&ven_hl-dt-st&prod_dvdram_gh24nsd1&rev_lg00#2&0&0&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
}
