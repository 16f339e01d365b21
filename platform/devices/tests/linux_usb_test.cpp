// USB descriptors, bulk pipe selection, the class table and the class members found in sysfs.
#include <gtest/gtest.h>
#include <libusb.h>

#include <vector>

#include "linux_testing.h"
#include "usb_descriptors.h"
#include "usb_devices.h"
#include "usb_session.h"

using namespace devices;
using namespace devices::linux_hw;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left side by value and appends to it, so descriptors chain as a + b + c without
// changing the operands.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// bLength, DEVICE, bcdUSB 1.10, class/subclass/protocol 0, bMaxPacketSize0 64, idVendor 0x7A41,
// idProduct 0x0101, bcdDevice 0, no strings, one configuration.
const Bytes kModuleDevice{0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x41, 0x7A,
                          0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

// CONFIGURATION header: wTotalLength, one interface, bConfigurationValue `value`.
Bytes config(uint16_t total, uint8_t value) {
  // wTotalLength is stored low byte first, as USB stores multi-byte fields. The bytes after
  // `value` are fixed, and no case varies them.
  return {0x09, 0x02, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), 0x01, value, 0x00, 0xA0, 0x64};
}
// INTERFACE: number, alternate setting, endpoint count, class.
Bytes interface(uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls) {
  // The last three bytes are always zero here.
  return {0x09, 0x04, number, alternate, endpoints, cls, 0x00, 0x00, 0x00};
}
// ENDPOINT: address, attributes (2 bulk, 3 interrupt), wMaxPacketSize 64.
Bytes endpoint(uint8_t address, uint8_t attributes) { return {0x07, 0x05, address, attributes, 0x40, 0x00, 0x00}; }

// The module firmware's configuration: interface 0 with bulk IN 0x81 and bulk OUT 0x01.
Bytes module_config() { return config(32, 1) + interface(0, 0, 2, 0) + endpoint(0x81, 2) + endpoint(0x01, 2); }

}  // namespace

TEST(LinuxUsbDescriptors, TheModulesOwnDescriptors) {
  std::string error;
  const auto d = parse_usb_descriptors(kModuleDevice + module_config(), 1, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->ids.vendor, 0x7A41);
  EXPECT_EQ(d->ids.product, 0x0101);
  ASSERT_TRUE(d->pipes);
  EXPECT_EQ(d->pipes->interface, 0);
  EXPECT_EQ(d->pipes->out_endpoint, 0x01);
  EXPECT_EQ(d->pipes->in_endpoint, 0x81);
}

// Each total length is the exact sum of its parts, such as 39 = 9 + 9 + 3 × 7 and 64 = 9 + 3 × 9 +
// 4 × 7. So parsing succeeds in every case, and only pipe selection differs.
TEST(LinuxUsbDescriptors, PipeSelection) {
  struct Case {
    const char* what;
    Bytes configuration;
    uint8_t active;
    std::optional<BulkPipes> pipes;
  } cases[] = {
      {"interrupt endpoints are passed over",
       config(39, 1) + interface(0, 0, 3, 0xFF) + endpoint(0x83, 3) + endpoint(0x02, 2) + endpoint(0x82, 2), 1,
       BulkPipes{0, 0x02, 0x82}},
      {"the first bulk endpoint of each direction",
       config(46, 1) + interface(0, 0, 4, 0xFF) + endpoint(0x84, 2) + endpoint(0x03, 2) + endpoint(0x81, 2) +
           endpoint(0x01, 2),
       1, BulkPipes{0, 0x03, 0x84}},
      {"an interface with one direction only is passed over",
       config(48, 1) + interface(0, 0, 1, 0xFF) + endpoint(0x81, 2) + interface(1, 0, 2, 0xFF) + endpoint(0x02, 2) +
           endpoint(0x82, 2),
       1, BulkPipes{1, 0x02, 0x82}},
      {"alternate settings are passed over",
       config(64, 1) + interface(0, 0, 0, 0xFF) + interface(0, 1, 2, 0xFF) + endpoint(0x01, 2) + endpoint(0x81, 2) +
           interface(1, 0, 2, 0xFF) + endpoint(0x02, 2) + endpoint(0x82, 2),
       1, BulkPipes{1, 0x02, 0x82}},
      {"mass storage is a drive, not a pipe pair",
       config(32, 1) + interface(0, 0, 2, 8) + endpoint(0x81, 2) + endpoint(0x02, 2), 1, std::nullopt},
      {"no endpoints", config(18, 1) + interface(0, 0, 0, 0xFF), 1, std::nullopt},
      {"the active configuration counts",
       config(32, 1) + interface(0, 0, 2, 0) + endpoint(0x81, 2) + endpoint(0x01, 2) + config(32, 2) +
           interface(3, 0, 2, 0) + endpoint(0x85, 2) + endpoint(0x05, 2),
       2, BulkPipes{3, 0x05, 0x85}},
      {"the first configuration when none is active",
       config(32, 1) + interface(0, 0, 2, 0) + endpoint(0x81, 2) + endpoint(0x01, 2) + config(32, 2) +
           interface(3, 0, 2, 0) + endpoint(0x85, 2) + endpoint(0x05, 2),
       0, BulkPipes{0, 0x01, 0x81}},
      {"other descriptors between them", config(41, 1) + interface(0, 0, 2, 0) + Bytes{0x09, 0x21, 1, 1, 0, 1, 0x22, 0x41, 0} +
                                             endpoint(0x81, 2) + endpoint(0x01, 2),
       1, BulkPipes{0, 0x01, 0x81}},
      {"device descriptor only", {}, 1, std::nullopt},
  };
  // The same device descriptor leads every case. An active value of 0 falls back to the first
  // configuration, and with no configuration bytes at all the parse still succeeds with no pipes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto d = parse_usb_descriptors(kModuleDevice + c.configuration, c.active, &error);
    ASSERT_TRUE(d) << error;
    // has_value is compared first, so a missing pair fails here instead of dereferencing an empty
    // optional below.
    ASSERT_EQ(d->pipes.has_value(), c.pipes.has_value());
    if (c.pipes) {
      EXPECT_EQ(d->pipes->interface, c.pipes->interface);
      EXPECT_EQ(d->pipes->out_endpoint, c.pipes->out_endpoint);
      EXPECT_EQ(d->pipes->in_endpoint, c.pipes->in_endpoint);
    }
  }
}

TEST(LinuxUsbDescriptors, MalformedDescriptorsAreRefusedWithTheirOffset) {
  // 17 of the 18 bytes a device descriptor needs.
  Bytes short_device(kModuleDevice.begin(), kModuleDevice.begin() + 17);
  // Inside module_config the interface starts at 9 and the endpoints at 18 and 25. After the
  // 18-byte device descriptor these become offsets 36 and 43 in the error texts.
  Bytes zero_length = module_config();
  zero_length[18] = 0;  // the first endpoint's bLength
  Bytes past_end = module_config();
  past_end[25] = 9;  // the second endpoint claims 9 bytes, 7 are left
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"cut device descriptor", short_device, "no device descriptor at offset 0 (17 bytes)"},
      {"not a device descriptor", Bytes{0x09, 0x02} + Bytes(16, 0), "no device descriptor at offset 0 (18 bytes)"},
      {"cut configuration header", kModuleDevice + Bytes{0x09, 0x02, 0x20, 0x00}, "no configuration descriptor at offset 18"},
      {"total length past the end", kModuleDevice + config(40, 1) + interface(0, 0, 0, 0),
       "configuration at offset 18 has total length 40; between 9 and 18 allowed"},
      {"total length below the header", kModuleDevice + config(4, 1), "configuration at offset 18 has total length 4; between 9 and 9 allowed"},
      {"zero-length descriptor", kModuleDevice + zero_length, "descriptor at offset 36 has length 0; between 2 and 14 allowed"},
      {"descriptor past the configuration", kModuleDevice + past_end,
       "descriptor at offset 43 has length 9; between 2 and 7 allowed"},
      {"one byte left", kModuleDevice + config(10, 1) + Bytes{0x01}, "descriptor at offset 27 is cut off at 28"},
  };
  // Offsets in the errors count from the start of the whole byte string. "between 9 and 18" holds
  // because only 9 + 9 bytes follow the header at 18. "one byte left" names offset 27 (18 + 9),
  // cut off at 28, the end set by total length 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(parse_usb_descriptors(c.bytes, 1, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(LinuxUsbDevices, ClassTable) {
  // Exactly two entries, checked in order.
  const auto table = usb_class_table();
  ASSERT_EQ(table.size(), 2u);
  // The module's bulk driver {E2B5183A-99EA-4CC3-AD6B-80CA8D715B80}: vendor 0x7A41, product 0x0101.
  EXPECT_EQ(table[0].cls, (Guid{0xE2B5183A, 0x99EA, 0x4CC3, {0xAD, 0x6B, 0x80, 0xCA, 0x8D, 0x71, 0x5B, 0x80}}));
  EXPECT_EQ(table[0].ids.vendor, 0x7A41);
  EXPECT_EQ(table[0].ids.product, 0x0101);
  // The probe's bulk driver {0172AC5A-BE8B-4630-9EDD-8F204C25B5DD}: vendor 0x0B6A, product 0x5346.
  EXPECT_EQ(table[1].cls, (Guid{0x0172AC5A, 0xBE8B, 0x4630, {0x9E, 0xDD, 0x8F, 0x20, 0x4C, 0x25, 0xB5, 0xDD}}));
  EXPECT_EQ(table[1].ids.vendor, 0x0B6A);
  EXPECT_EQ(table[1].ids.product, 0x5346);
}

TEST(LinuxUsbDevices, MembersFromTheSampleTree) {
  const auto sysfs = linux_testing::sample_sysfs();
  // Scans the sample sysfs tree for members of the first table entry's class.
  const auto modules = scan_usb_class(sysfs, usb_class_table()[0].cls);
  ASSERT_EQ(modules.size(), 2u);
  // 1-2: the module, no serial number: its port path stands in.
  EXPECT_EQ(modules[0].path, "\\\\?\\usb#vid_7a41&pid_0101#1-2#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}");
  EXPECT_EQ(modules[0].bus, 1);
  EXPECT_EQ(modules[0].ports, (std::vector<uint8_t>{2}));
  // devnum is kept as text.
  EXPECT_EQ(modules[0].devnum, "5");
  ASSERT_TRUE(modules[0].pipes);
  EXPECT_EQ(modules[0].pipes->out_endpoint, 0x01);
  EXPECT_EQ(modules[0].pipes->in_endpoint, 0x81);
  // 2-1: descriptors cut short; its ids still name it, but it cannot be enumerated.
  EXPECT_EQ(modules[1].port, "2-1");
  // A member whose descriptors do not parse is still listed, with no pipes and an empty path.
  EXPECT_FALSE(modules[1].pipes);
  EXPECT_EQ(modules[1].path, "");

  const auto probes = scan_usb_class(sysfs, usb_class_table()[1].cls);
  ASSERT_EQ(probes.size(), 1u);  // 1-3.2 is the probe's drive personality
  // When a serial number is present, it takes the place of the port path, in lower case.
  EXPECT_EQ(probes[0].path, "\\\\?\\usb#vid_0b6a&pid_5346#vk-0042_a#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}");
  EXPECT_EQ(probes[0].ports, (std::vector<uint8_t>{3, 1}));
  EXPECT_EQ(probes[0].pipes->interface, 0);
  EXPECT_EQ(probes[0].pipes->out_endpoint, 0x02);
  EXPECT_EQ(probes[0].pipes->in_endpoint, 0x82);

  // A class absent from the sample tree gives an empty list.
  EXPECT_TRUE(scan_usb_class(sysfs, kGuidDevinterfaceCdrom).empty());
}

TEST(LinuxUsbDevices, MembersInBusAndPortOrderWithDistinctPaths) {
  // Works on a copy of the samples in a temporary directory, so the sample tree itself is left
  // untouched.
  platform::testing::TempDir dir;
  const auto sysfs = linux_testing::copy_of_samples(dir.path());
  const auto devices_dir = sysfs / "bus/usb/devices";
  // Two more modules: 1-10 sorts after 1-2 by number; 1-9 has the serial number of 1-11.
  for (const char* port : {"1-10", "1-9", "1-11"}) {
    // Each copy is the 1-2 module under a new port name, so it has no serial file until one is
    // written below.
    std::filesystem::copy(devices_dir / "1-2", devices_dir / port, std::filesystem::copy_options::recursive);
  }
  platform::testing::write_file(devices_dir / "1-9/serial", "SN01\n");
  platform::testing::write_file(devices_dir / "1-11/serial", "SN01\n");
  const auto modules = scan_usb_class(sysfs, usb_class_table()[0].cls);
  std::vector<std::string> order, paths;
  for (const auto& m : modules) {
    order.push_back(m.port);
    paths.push_back(m.path);
  }
  // Ports are ordered by bus and then by port number, so 1-9 < 1-10 < 1-11. Text order would put
  // 1-10 and 1-11 before 1-2.
  EXPECT_EQ(order, (std::vector<std::string>{"1-2", "1-9", "1-10", "1-11", "2-1"}));
  const std::string tail = "#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
  // 1-9, met first, gets its serial as "sn01". 1-11 has the same serial and so keeps its port
  // path, and no two members share a path. 2-1 keeps the empty path of its unparseable
  // descriptors.
  EXPECT_EQ(paths, (std::vector<std::string>{"\\\\?\\usb#vid_7a41&pid_0101#1-2" + tail,
                                             "\\\\?\\usb#vid_7a41&pid_0101#sn01" + tail,
                                             "\\\\?\\usb#vid_7a41&pid_0101#1-10" + tail,
                                             "\\\\?\\usb#vid_7a41&pid_0101#1-11" + tail, ""}));
}

TEST(LinuxUsbDevices, OpenErrorsOfLibusb) {
  struct Case {
    int libusb_error;
    uint32_t windows_error;
  } cases[] = {
      {LIBUSB_ERROR_NO_DEVICE, kErrorFileNotFound}, {LIBUSB_ERROR_NOT_FOUND, kErrorFileNotFound},
      {LIBUSB_ERROR_ACCESS, kErrorAccessDenied},    {LIBUSB_ERROR_BUSY, kErrorGenFailure},
      {LIBUSB_ERROR_IO, kErrorGenFailure},          {LIBUSB_ERROR_OTHER, kErrorGenFailure},
  };
  // NO_DEVICE and NOT_FOUND map to file-not-found and ACCESS to access-denied. Every other code
  // listed, BUSY included, maps to general failure.
  for (const auto& c : cases) EXPECT_EQ(usb_open_error(c.libusb_error), c.windows_error) << c.libusb_error;
}
