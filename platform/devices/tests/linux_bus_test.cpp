// The hardware bus as the libraries see it, on sample trees: drive letters and interfaces,
// opening with no device present, and devices that go away while open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "hardware_bus.h"
#include "platform/debug_output.h"
#include "linux_testing.h"

using namespace devices;
using namespace devices::linux_hw;
using platform::testing::TempDir;

namespace {

constexpr Guid kModuleClass{0xE2B5183A, 0x99EA, 0x4CC3, {0xAD, 0x6B, 0x80, 0xCA, 0x8D, 0x71, 0x5B, 0x80}};
constexpr Guid kProbeClass{0x0172AC5A, 0xBE8B, 0x4630, {0x9E, 0xDD, 0x8F, 0x20, 0x4C, 0x25, 0xB5, 0xDD}};
const std::string kModulePath = "\\\\?\\usb#vid_7a41&pid_0101#1-2#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
const std::string kProbePath = "\\\\?\\usb#vid_0b6a&pid_5346#vk-0042_a#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}";
const std::string kFingerCdPath =
    "\\\\?\\scsi#cdrom&ven_finger&prod_module_cd&rev_1.00#5&0&0&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

std::vector<std::string> members(Backend& bus, const Guid& cls) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < 8; ++i) {
    std::string path;
    const auto r = bus.interface_path(cls, i, &path);
    if (r == EnumResult::NoMoreItems) break;
    out.push_back(r == EnumResult::Found ? path : "<failed>");
  }
  return out;
}

uint32_t open_error_of(Backend& bus, const std::string& path) {
  uint32_t error = 0;
  const Handle h = bus.open(path, &error);
  EXPECT_FALSE(valid_handle(h)) << path;
  if (valid_handle(h)) bus.close(h);
  return error;
}

// The bus on a copy of the sample tree, with a device folder of the test's own.
class LinuxBusTest : public ::testing::Test {
 protected:
  TempDir dir, dev;
  std::filesystem::path sysfs = linux_testing::copy_of_samples(dir.path());
  HardwareBus bus{sysfs, dev.path()};

  // A stand-in node: a plain file opens like the device node but takes no SG_IO request.
  void make_node(const std::string& name) { platform::testing::write_file(dev.path() / name, ""); }
};

}  // namespace

TEST_F(LinuxBusTest, DriveTypesOfEveryLetter) {
  std::string types;
  for (char letter = 'A'; letter <= 'Z'; ++letter) types += static_cast<char>('0' + static_cast<int>(bus.drive_type(letter)));
  // D sg3 CD-ROM, E sg1 removable, F sg10 removable, G sg2 CD-ROM; every other letter has no root.
  EXPECT_EQ(types, "11152251111111111111111111");
  EXPECT_EQ(bus.drive_type('e'), DriveType::Removable);
}

TEST_F(LinuxBusTest, InterfacesOfEachClass) {
  EXPECT_EQ(members(bus, kModuleClass), (std::vector<std::string>{kModulePath, "<failed>"}));
  EXPECT_EQ(members(bus, kProbeClass), (std::vector<std::string>{kProbePath}));
  EXPECT_EQ(members(bus, kGuidDevinterfaceCdrom),
            (std::vector<std::string>{
                "\\\\?\\scsi#cdrom&ven_hl-dt-st&prod_dvdram_gh24nsd1&rev_lg00#2&0&0&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}",
                kFingerCdPath}));
  EXPECT_TRUE(members(bus, Guid{1, 2, 3, {4}}).empty());
  // Counting passes no path.
  EXPECT_EQ(bus.interface_path(kProbeClass, 0, nullptr), EnumResult::Found);
}

TEST_F(LinuxBusTest, NothingPresentOnAnEmptySystem) {
  TempDir empty;
  HardwareBus nothing(empty.path(), empty.path());
  for (char letter = 'A'; letter <= 'Z'; ++letter) EXPECT_EQ(nothing.drive_type(letter), DriveType::NoRootDir) << letter;
  for (const Guid& cls : {kModuleClass, kProbeClass, kGuidDevinterfaceCdrom}) {
    std::string path = "unchanged";
    EXPECT_EQ(nothing.interface_path(cls, 0, &path), EnumResult::NoMoreItems);
    EXPECT_EQ(path, "unchanged");
  }
  for (const std::string& path : {std::string("\\\\.\\D:"), std::string("\\\\.\\Z:"), kModulePath, kModulePath + "\\PIPE01",
                                  kModulePath + "\\PIPE01\\PIPE00", kFingerCdPath, std::string("COM1"), std::string("")}) {
    EXPECT_EQ(open_error_of(nothing, path), kErrorFileNotFound) << path;
  }
  EXPECT_EQ(nothing.open_handle_count(), 0u);
  EXPECT_FALSE(nothing.close(0x100));
}

TEST_F(LinuxBusTest, ListedDevicesWhoseNodesAreMissingAreNotFound) {
  // The drive letters and interfaces are listed, but no node of them exists under the device
  // folder (the device went between listing and opening, or this system has no usbfs).
  for (const std::string& path : {std::string("\\\\.\\E:"), std::string("\\\\.\\G:"), kFingerCdPath, kModulePath,
                                  kModulePath + "\\PIPE01", kModulePath + "\\PIPE01\\PIPE00", kProbePath,
                                  kProbePath + "\\PIPE01\\PIPE00"}) {
    EXPECT_EQ(open_error_of(bus, path), kErrorFileNotFound) << path;
  }
  // Paths that name nothing at all.
  for (const std::string& path : {std::string("\\\\.\\H:"), kModulePath + "\\PIPE00", kModulePath + "x",
                                  std::string("\\\\?\\usb#vid_7a41&pid_0101#2-1#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}")}) {
    EXPECT_EQ(open_error_of(bus, path), kErrorFileNotFound) << path;
  }
  EXPECT_EQ(bus.open_handle_count(), 0u);
}

TEST_F(LinuxBusTest, AFailedPassThroughIsReported) {
  make_node("sg1");
  uint32_t error = 99;
  const Handle drive = bus.open("\\\\.\\E:", &error);
  ASSERT_TRUE(valid_handle(drive));
  EXPECT_EQ(error, 0u);
  uint8_t data[4] = {};
  ScsiPassThroughDirect r;
  r.CdbLength = 10;
  r.DataIn = kScsiDataIn;
  r.DataTransferLength = 4;
  r.TimeOutValue = 3;
  r.DataBuffer = data;
  r.Cdb[0] = 0x91;
  r.ScsiStatus = 0x77;
  std::string said;
  platform::set_debug_sink([&](std::string_view text) { said += text; });
  EXPECT_FALSE(bus.scsi_pass_through(drive, r));  // the node takes no SG_IO: the ioctl fails
  platform::set_debug_sink(nullptr);
  EXPECT_EQ(r.DataTransferLength, 4u);
  EXPECT_EQ(r.ScsiStatus, 0x77);
  EXPECT_EQ(said, "SG_IO on sg1, CDB 91 00 00 00 00 00 00 00 00 00: the request failed (Inappropriate ioctl for device)\n");
  // A drive handle carries no pipe transfers, and a request that cannot be put never goes out.
  uint32_t done = 0;
  EXPECT_FALSE(bus.read(drive, data, 4, &done));
  EXPECT_FALSE(bus.write(drive, data, 4, &done));
  r.CdbLength = 0;
  EXPECT_FALSE(bus.scsi_pass_through(drive, r));
  EXPECT_FALSE(bus.set_serial_line(drive, 9600));
  EXPECT_FALSE(bus.scsi_pass_through(drive + 4, r));  // no such handle
  EXPECT_TRUE(bus.close(drive));
  EXPECT_FALSE(bus.close(drive));
}

TEST_F(LinuxBusTest, CdRomInterfacesOpenTheirDrive) {
  make_node("sg2");
  uint32_t error = 99;
  Handle h = bus.open(kFingerCdPath, &error);
  EXPECT_TRUE(valid_handle(h));
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(bus.close(h));
  // Paths compare without regard to case.
  std::string upper = kFingerCdPath;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  h = bus.open(upper, &error);
  EXPECT_TRUE(valid_handle(h));
  bus.close(h);
}

TEST_F(LinuxBusTest, ANodeWithoutAccessRightsIsRefused) {
  make_node("sg1");
  std::filesystem::permissions(dev.path() / "sg1", std::filesystem::perms::none);
  if (geteuid() == 0) GTEST_SKIP() << "root opens any node";
  EXPECT_EQ(open_error_of(bus, "\\\\.\\E:"), kErrorAccessDenied);
}

TEST(LinuxOpenErrors, ErrnoToWindowsErrors) {
  struct Case {
    int errno_value;
    uint32_t error;
  } cases[] = {
      {ENOENT, kErrorFileNotFound}, {ENODEV, kErrorFileNotFound}, {ENXIO, kErrorFileNotFound},
      {EACCES, kErrorAccessDenied}, {EPERM, kErrorAccessDenied},  {EBUSY, kErrorGenFailure},
      {EIO, kErrorGenFailure},      {EMFILE, kErrorGenFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.errno_value), c.error) << c.errno_value;
}

TEST_F(LinuxBusTest, ADriveThatGoesFailsAsOnTheSimulator) {
  make_node("sg1");
  make_node("sg10");
  uint32_t opened = 99;
  const Handle e = bus.open("\\\\.\\E:", &opened);
  ASSERT_TRUE(valid_handle(e));
  // The drive at D (sg3) and the one at E (sg1) are unplugged: sysfs drops them, the nodes go.
  std::filesystem::remove_all(sysfs / "class/scsi_generic/sg3");
  std::filesystem::remove_all(sysfs / "class/scsi_generic/sg1");
  std::filesystem::remove(dev.path() / "sg1");
  EXPECT_EQ(bus.drive_type('D'), DriveType::NoRootDir);
  EXPECT_EQ(bus.drive_type('E'), DriveType::NoRootDir);
  EXPECT_EQ(bus.drive_type('F'), DriveType::Removable);  // the others keep their letters
  EXPECT_EQ(bus.drive_type('G'), DriveType::CdRom);
  EXPECT_EQ(open_error_of(bus, "\\\\.\\E:"), kErrorFileNotFound);
  // The handle still open fails its requests, closes normally and counts until then.
  uint8_t data[4];
  ScsiPassThroughDirect r;
  r.CdbLength = 10;
  r.DataIn = kScsiDataIn;
  r.DataTransferLength = 4;
  r.DataBuffer = data;
  EXPECT_FALSE(bus.scsi_pass_through(e, r));
  EXPECT_EQ(bus.open_handle_count(), 1u);
  EXPECT_TRUE(bus.close(e));
  EXPECT_EQ(bus.open_handle_count(), 0u);
  // F still opens.
  uint32_t error = 99;
  const Handle f = bus.open("\\\\.\\F:", &error);
  EXPECT_TRUE(valid_handle(f));
  bus.close(f);
}

TEST_F(LinuxBusTest, AUsbDeviceThatGoesIsNoLongerListed) {
  std::filesystem::remove_all(sysfs / "bus/usb/devices/1-2");
  EXPECT_EQ(members(bus, kModuleClass), (std::vector<std::string>{"<failed>"}));
  EXPECT_EQ(open_error_of(bus, kModulePath), kErrorFileNotFound);
}
