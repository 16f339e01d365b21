// Serial ports: which node "COMn" is, the line settings, and transfers through a pseudo-terminal
// standing in for a USB serial adapter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>

#include "hardware_bus.h"
#include "linux_testing.h"
#include "platform/debug_output.h"
#include "serial_ports.h"
#include "serial_rate.h"

using namespace devices;
using namespace devices::linux_hw;
using platform::testing::TempDir;

TEST(LinuxSerial, PortsAreUsbAdaptersThenModemsEachByNumber) {
  TempDir dev;
  for (const char* name : {"ttyACM0", "ttyUSB10", "ttyS0", "ttyUSB2", "ttyUSB", "ttyUSBx", "ttyACM1", "sg0", "ttyUSB0"}) {
    platform::testing::write_file(dev.path() / name, "");
  }
  EXPECT_EQ(serial_nodes(dev.path()), (std::vector<std::string>{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1"}));
  EXPECT_EQ(serial_node(dev.path(), 1), dev.path() / "ttyUSB0");
  EXPECT_EQ(serial_node(dev.path(), 3), dev.path() / "ttyUSB10");
  EXPECT_EQ(serial_node(dev.path(), 5), dev.path() / "ttyACM1");
  EXPECT_FALSE(serial_node(dev.path(), 6));
  EXPECT_FALSE(serial_node(dev.path(), 0));
}

TEST(LinuxSerial, Speeds) {
  EXPECT_EQ(serial_speed(9600), B9600);
  EXPECT_EQ(serial_speed(115200), B115200);
  EXPECT_EQ(serial_speed(921600), B921600);
  for (uint32_t odd : {0u, 300u, 9601u, 128000u, 5000000u}) EXPECT_FALSE(serial_speed(odd)) << odd;
}

TEST(LinuxSerial, LineSettingsAreRaw8N1WithoutFlowControl) {
  termios t{};
  // A line as a terminal leaves it: canonical, echo, 7 bits, even parity, two stop bits, flow control.
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  ASSERT_TRUE(line_settings(t, 115200));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(cfgetospeed(&t), B115200);

  termios keep = t;
  cfsetispeed(&keep, B4800);
  cfsetospeed(&keep, B4800);
  ASSERT_TRUE(line_settings(keep, 0));  // 0: the speed stays
  EXPECT_EQ(cfgetospeed(&keep), B4800);
  EXPECT_FALSE(line_settings(keep, 12345));
}

namespace {

// A pseudo-terminal: the bus opens its slave as "ttyUSB0" under a device folder of the test's
// own; the test plays the adapter's other end on the master.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::filesystem::create_symlink(name, dev.path() / "ttyUSB0");
    port = bus.open("COM1", &error);
    ASSERT_TRUE(valid_handle(port)) << error;
  }
  void TearDown() override {
    if (valid_handle(port)) bus.close(port);
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  TempDir sysfs, dev;
  HardwareBus bus{sysfs.path(), dev.path()};
  int master = -1, slave = -1;
  uint32_t error = 99;
  Handle port = kInvalidHandle;
};

}  // namespace

TEST_F(SerialPortTest, BytesBothWays) {
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(bus.open_handle_count(), 1u);
  const uint8_t out[] = {0xEF, 0x01, 0x04, 0x00, 0x00, 0x00, '\n', 0x03, 0x7F};
  uint32_t done = 0;
  ASSERT_TRUE(bus.write(port, out, sizeof out, &done));
  EXPECT_EQ(done, sizeof out);
  uint8_t seen[sizeof out] = {};
  ASSERT_EQ(::read(master, seen, sizeof seen), static_cast<ssize_t>(sizeof seen));  // raw: nothing translated
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + sizeof seen), std::vector<uint8_t>(out, out + sizeof out));

  const uint8_t in[] = {0x00, 0x00, 0x20, 0x00, '\r', 0x11};
  ASSERT_EQ(::write(master, in, sizeof in), static_cast<ssize_t>(sizeof in));
  uint8_t got[sizeof in] = {};
  ASSERT_TRUE(bus.read(port, got, sizeof got, &done));
  EXPECT_EQ(done, sizeof in);
  EXPECT_EQ(std::vector<uint8_t>(got, got + done), std::vector<uint8_t>(in, in + sizeof in));
}

TEST_F(SerialPortTest, LineSetting) {
  ASSERT_TRUE(bus.set_serial_line(port, 115200));
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  EXPECT_EQ(line_rate(slave), 115200u);
  EXPECT_FALSE(bus.set_serial_line(port + 4, 9600));  // no such handle
}

TEST_F(SerialPortTest, RatesWithoutATermiosConstantAreSetAsRatesOfTheirOwn) {
  // The rates of the other system's serial ports that termios has no constant for, and odd ones.
  for (uint32_t baud : {14400u, 56000u, 128000u, 256000u, 12345u, 9600u, 250000u}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(bus.set_serial_line(port, baud));
    EXPECT_EQ(line_rate(slave), baud);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);  // and the line stays raw 8N1
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  }
  // A rate with a constant after a rate of its own is set through its constant again.
  ASSERT_TRUE(bus.set_serial_line(port, 19200));
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_EQ(line_rate(slave), 19200u);
}

TEST_F(SerialPortTest, ARateOfZeroIsRefusedAndSaid) {
  std::string said;
  platform::set_debug_sink([&](std::string_view text) { said += text; });
  EXPECT_FALSE(bus.set_serial_line(port, 0));
  platform::set_debug_sink(nullptr);
  EXPECT_EQ(said, "serial port " + (dev.path() / "ttyUSB0").string() + ": no rate of 0 baud (0 is no rate)\n");
}

TEST(LinuxSerial, ARateIsServedWithinTwoPercent) {
  struct Case {
    uint32_t asked, actual;
    bool serves;
  } cases[] = {
      {14400, 14400, true},   {14400, 14688, true},  {14400, 14112, true},  {14400, 14689, false},
      {14400, 14111, false},  {5000000, 9600, false}, {9600, 0, false},      {0, 0, false},
      {UINT32_MAX, UINT32_MAX, true}, {UINT32_MAX, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_serves(c.asked, c.actual), c.serves) << c.asked << " " << c.actual;
}

TEST(LinuxSerial, ASettingNamesThePortOfItsNumber) {
  int master = -1, slave = -1;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  TempDir sysfs, dev;
  // The adapter's stable name, as udev links it; and a plain node that the count would give COM1.
  std::filesystem::create_directories(dev.path() / "serial/by-id");
  const auto by_id = dev.path() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10KQ2B4-if00-port0";
  std::filesystem::create_symlink(name, by_id);
  platform::testing::write_file(dev.path() / "ttyUSB0", "");
  HardwareBus bus(sysfs.path(), dev.path());
  struct Case {
    std::string setting;
    uint32_t error;
  } cases[] = {
      {by_id.string(), 0},                                                     // a full path
      {"serial/by-id/usb-FTDI_FT232R_USB_UART_A10KQ2B4-if00-port0", 0},        // in the device folder
      {(dev.path() / "serial/by-id/usb-gone-if00-port0").string(), kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    platform::testing::ScopedEnv setting("TOOLKIT_COM7", c.setting);
    uint32_t error = 99;
    const Handle h = bus.open("\\\\.\\COM7", &error);
    EXPECT_EQ(error, c.error);
    if (!valid_handle(h)) continue;
    const uint8_t out[] = {0xEF, 0x01};
    uint32_t done = 0;
    EXPECT_TRUE(bus.write(h, out, sizeof out, &done));
    uint8_t seen[2] = {};
    EXPECT_EQ(::read(master, seen, sizeof seen), 2);
    EXPECT_EQ(seen[0], 0xEF);
    bus.close(h);
  }
  // Without the setting COM7 is counted, and there is one node only.
  platform::testing::ScopedEnv unset("TOOLKIT_COM7", std::nullopt);
  uint32_t error = 99;
  EXPECT_FALSE(valid_handle(bus.open("COM7", &error)));
  EXPECT_EQ(error, kErrorFileNotFound);
  // Other numbers still count the nodes.
  EXPECT_EQ(serial_node(dev.path(), 1), dev.path() / "ttyUSB0");
  ::close(master);
  ::close(slave);
}

TEST_F(SerialPortTest, AReadReturnsWhatCameWithinTheTimeOut) {
  const uint8_t in[] = {1, 2, 3};
  ASSERT_EQ(::write(master, in, sizeof in), 3);
  uint8_t got[8] = {};
  uint32_t done = 99;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bus.read(port, got, sizeof got, &done));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(done, 3u);
  EXPECT_GE(waited, std::chrono::milliseconds(kSerialTimeoutMs - 50));
  EXPECT_LT(waited, std::chrono::milliseconds(kSerialTimeoutMs * 3));
}

TEST_F(SerialPortTest, TheSecondOpenerIsRefused) {
  uint32_t second_error = 0;
  // Exclusive use: a second open of the port fails (root may still open it).
  if (geteuid() != 0) {
    EXPECT_FALSE(valid_handle(bus.open("COM1", &second_error)));
    EXPECT_EQ(second_error, kErrorGenFailure);
  }
  EXPECT_FALSE(valid_handle(bus.open("COM2", &second_error)));
  EXPECT_EQ(second_error, kErrorFileNotFound);
}

TEST_F(SerialPortTest, AnUnpluggedAdapterFailsLikeARemovedDevice) {
  ::close(master);  // the adapter's side hangs up
  master = -1;
  uint8_t got[4];
  uint32_t done = 0;
  EXPECT_FALSE(bus.read(port, got, sizeof got, &done));
  EXPECT_EQ(done, 0u);
  const uint8_t out[] = {1};
  EXPECT_FALSE(bus.write(port, out, 1, &done));
  // The node goes with the adapter: COM1 no longer opens; the old handle closes normally.
  std::filesystem::remove(dev.path() / "ttyUSB0");
  uint32_t reopen_error = 0;
  EXPECT_FALSE(valid_handle(bus.open("COM1", &reopen_error)));
  EXPECT_EQ(reopen_error, kErrorFileNotFound);
  EXPECT_EQ(bus.open_handle_count(), 1u);
  EXPECT_TRUE(bus.close(port));
  port = kInvalidHandle;
  EXPECT_EQ(bus.open_handle_count(), 0u);
}
