// The serial line setting on the bus, and the hardware backend as the library offers it.
#include <gtest/gtest.h>

#include <memory>

#include "devices/device_bus.h"
#include "devices/hardware_backend.h"
#include "devices/sim_bus.h"

using namespace devices;

namespace {

// A backend that only records the line settings it is asked for.
class LineRecorder : public Backend {
 public:
  Handle handle = kInvalidHandle;
  uint32_t baud = 0;
  // The other operations answer as an empty bus would: no drive, no member, no handle to open,
  // every request refused.
  DriveType drive_type(char) override { return DriveType::NoRootDir; }
  EnumResult interface_path(const Guid&, uint32_t, std::string*) override { return EnumResult::NoMoreItems; }
  Handle open(const std::string&, uint32_t*) override { return kInvalidHandle; }
  bool close(Handle) override { return false; }
  bool scsi_pass_through(Handle, ScsiPassThroughDirect&) override { return false; }
  bool read(Handle, uint8_t*, uint32_t, uint32_t*) override { return false; }
  bool write(Handle, const uint8_t*, uint32_t, uint32_t*) override { return false; }
  std::size_t open_handle_count() const override { return 0; }
  // Records the pair and reports success, so a test can see that the free set_serial_line reached
  // this object unchanged.
  bool set_serial_line(Handle h, uint32_t b) override {
    handle = h;
    baud = b;
    return true;
  }
};

}  // namespace

TEST(SerialLine, GoesToTheCurrentBackend) {
  LineRecorder recorder;
  ScopedBackend scoped(recorder);
  // The recorder never checks the handle, so 0x104 needs no open.
  EXPECT_TRUE(set_serial_line(0x104, 115200));
  EXPECT_EQ(recorder.handle, 0x104);
  EXPECT_EQ(recorder.baud, 115200u);
}

// The path is added with no device, so the handle opens but nothing stands behind it to take the
// line setting.
TEST(SerialLine, ABackendWithoutSerialPortsRefusesEveryHandle) {
  SimBus bus;
  ScopedBackend scoped(bus);
  bus.add_path("COM3", nullptr, 0);
  uint32_t error = 0;
  const Handle h = open("COM3", &error);
  ASSERT_TRUE(valid_handle(h));
  EXPECT_FALSE(set_serial_line(h, 9600));
  close(h);
}

// The endpoint 7 given to add_path comes back as the first argument of the device's
// set_serial_line.
TEST(SerialLine, TheSimulatorHandsItToTheDeviceOfThePort) {
  class Port : public SimDevice {
   public:
    int endpoint = -1;
    uint32_t baud = 0;
    bool set_serial_line(int e, uint32_t b) override {
      endpoint = e;
      baud = b;
      return true;
    }
  };
  SimBus bus;
  ScopedBackend scoped(bus);
  auto port = std::make_shared<Port>();
  bus.add_path("\\\\.\\COM3", port, 7);
  uint32_t error = 0;
  const Handle h = open("\\\\.\\COM3", &error);
  ASSERT_TRUE(valid_handle(h));
  EXPECT_TRUE(set_serial_line(h, 115200));
  EXPECT_EQ(port->endpoint, 7);
  EXPECT_EQ(port->baud, 115200u);
  close(h);
  // Once closed, the handle names nothing, so the request fails and the device keeps its last baud
  // of 115200.
  EXPECT_FALSE(set_serial_line(h, 9600)) << "a closed handle";
  EXPECT_EQ(port->baud, 115200u);
}

TEST(HardwareBackend, IsOneObject) {
  Backend& hw = hardware_backend();
  EXPECT_EQ(&hw, &hardware_backend());
  // A serial port that cannot exist: "COM0" names no port.
  uint32_t error = 0;
  // An open through the hardware backend itself fails here, with kErrorFileNotFound as its error.
  EXPECT_FALSE(valid_handle(hw.open("COM0", &error)));
  EXPECT_EQ(error, kErrorFileNotFound);
}
