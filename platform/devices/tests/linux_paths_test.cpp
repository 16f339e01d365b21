// The Windows path forms the hardware backend reads and writes.
#include <gtest/gtest.h>

#include "drives.h"
#include "sysfs.h"
#include "usb_devices.h"
#include "win_paths.h"

using namespace devices;
using namespace devices::linux_hw;

TEST(LinuxPaths, ClassTextIsLowerCaseWithBraces) {
  // Lower-case hexadecimal in 8-4-4-4-12 groups inside braces.
  EXPECT_EQ(guid_text(kGuidDevinterfaceCdrom), "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  // The first field keeps its leading zero (0x0172AC5A → "0172ac5a"), and the eight trailing bytes
  // split into groups of two and six.
  EXPECT_EQ(guid_text(Guid{0x0172AC5A, 0xBE8B, 0x4630, {0x9E, 0xDD, 0x8F, 0x20, 0x4C, 0x25, 0xB5, 0xDD}}),
            "{0172ac5a-be8b-4630-9edd-8f204c25b5dd}");
}

TEST(LinuxPaths, DriveLetters) {
  struct Case {
    const char* path;
    std::optional<char> letter;
  } cases[] = {
      {"\\\\.\\E:", 'E'}, {"\\\\.\\v:", 'V'}, {"\\\\.\\Z:", 'Z'},  {"\\\\.\\E", std::nullopt},
      {"\\\\.\\E:\\", std::nullopt},          {"E:", std::nullopt}, {"\\\\?\\E:", std::nullopt},
      {"\\\\.\\1:", std::nullopt},            {"", std::nullopt},
  };
  // Only the exact form backslash-backslash-dot-backslash, letter, colon is accepted; a lower-case
  // letter comes back upper-case, and Z passes although assign_letters stops at V.
  for (const auto& c : cases) EXPECT_EQ(drive_letter(c.path), c.letter) << c.path;
}

TEST(LinuxPaths, SerialPorts) {
  struct Case {
    const char* path;
    std::optional<unsigned> port;
  } cases[] = {
      {"COM1", 1u},         {"com3", 3u},          {"\\\\.\\COM12", 12u}, {"COM0", std::nullopt},
      {"COM", std::nullopt}, {"COM1a", std::nullopt}, {"COM01", std::nullopt}, {"LPT1", std::nullopt},
      {"\\\\?\\COM1", std::nullopt}, {"COM12345", std::nullopt},
  };
  // COM matches in any case, with or without the "\\.\" prefix; the number must be non-zero,
  // digits only, without a leading zero, and "COM12345" is refused.
  for (const auto& c : cases) EXPECT_EQ(com_port(c.path), c.port) << c.path;
}

TEST(LinuxPaths, PathFieldsKeepLettersDigitsDotsAndDashes) {
  EXPECT_EQ(path_field("VK-0042#A"), "vk-0042_a");
  EXPECT_EQ(path_field("DVDRAM GH24NSD1"), "dvdram_gh24nsd1");
  // Each character that is not a letter, digit, dot or dash becomes one '_', so the eight
  // characters of a\b&c{d} give eight back.
  EXPECT_EQ(path_field("a\\b&c{d}"), "a_b_c_d_");
  EXPECT_EQ(path_field("1.00"), "1.00");
}

TEST(LinuxPaths, UsbPathsAndTheirPipes) {
  const std::string iface = "\\\\?\\usb#vid_7a41&pid_0101#1-2#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
  // Vendor and product ids are written as four lower-case hex digits each, followed by the port
  // path and the text of the first class in usb_class_table.
  EXPECT_EQ(usb_interface_path({0x7A41, 0x0101}, "1-2", usb_class_table()[0].cls), iface);
  struct Case {
    std::string path;
    UsbPathPart part;
  } cases[] = {
      {iface, UsbPathPart::Interface},
      {iface + "\\PIPE01", UsbPathPart::WritePipe},
      {iface + "\\PIPE01\\PIPE00", UsbPathPart::ReadPipe},
      {iface + "\\pipe01\\pipe00", UsbPathPart::ReadPipe},
  };
  for (const auto& c : cases) {
    // The base is the interface path without pipe names; pipe names match in any case, and PIPE01
    // followed by PIPE00 names the read pipe.
    const auto [base, part] = split_usb_path(c.path);
    EXPECT_EQ(base, iface) << c.path;
    EXPECT_EQ(part, c.part) << c.path;
  }
  // The read pipe is reached only behind the write pipe's name, as the drivers are given it.
  EXPECT_EQ(split_usb_path(iface + "\\PIPE00").first, iface + "\\pipe00");
  // Upper-case paths name the same interface.
  EXPECT_EQ(split_usb_path("\\\\?\\USB#VID_7A41&PID_0101#1-2#{E2B5183A-99EA-4CC3-AD6B-80CA8D715B80}").first, iface);
}

TEST(LinuxPaths, PortPaths) {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  ASSERT_TRUE(parse_port_path("1-2", &bus, &ports));
  EXPECT_EQ(bus, 1);
  EXPECT_EQ(ports, (std::vector<uint8_t>{2}));
  // The second call yields {1, 4, 2}, not {2, 1, 4, 2}: `ports` is replaced, not appended to.
  ASSERT_TRUE(parse_port_path("3-1.4.2", &bus, &ports));
  EXPECT_EQ(bus, 3);
  EXPECT_EQ(ports, (std::vector<uint8_t>{1, 4, 2}));
  // Refused: a name without a dash, an interface suffix, empty bus or port fields, a trailing or
  // doubled dot, a port over 255 that does not fit in uint8_t, and a non-numeric bus.
  for (const char* name : {"usb1", "1-2:1.0", "1-", "-2", "1-2.", "1-2..3", "1-256", "x-1"}) {
    EXPECT_FALSE(parse_port_path(name, &bus, &ports)) << name;
  }
}

TEST(LinuxPaths, ScsiAddresses) {
  const auto a = parse_scsi_address("4:0:12:1");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (ScsiAddress{4, 0, 12, 1}));
  // Exactly four colon-separated decimal fields: three or five fields, a non-numeric or empty
  // field, and an empty text all give no address.
  for (const char* text : {"4:0:0", "4:0:0:0:0", "host4", "4:0:a:0", "4::0:0", ""}) {
    EXPECT_FALSE(parse_scsi_address(text)) << text;
  }
}
