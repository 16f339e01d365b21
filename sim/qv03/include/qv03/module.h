// The simulated fingerprint module as a device on the device bus: the QV03 chip running the
// module firmware, with the sensor, on a USB bus driven by the simulated host. Plugged in, it is
// enumerated by real control transfers against the firmware's descriptors and, when those name
// the module (vendor 0x7A41, product 0x0101, bulk endpoints 0x81 and 0x01), it is listed as an
// interface of the module's USB bulk driver, with the write pipe "<interface>\PIPE01" and the
// read pipe "<interface>\PIPE01\PIPE00". A write sends bulk OUT packets; a read gathers bulk IN
// packets up to the bytes asked or a short packet, and fails on a stall, on a packet longer than
// asked, or after the driver's time-out of virtual time. When the chip resets, the module leaves
// the bus (open handles fail) and is enumerated and listed again as soon as it reappears.
//
// Made with std::make_shared (the bus keeps a share of it). One module exists at a time in a
// process, since the firmware's globals are the process's.
#pragma once

#include <memory>
#include <string>

#include "devices/sim_bus.h"
#include "qv03/chip.h"
#include "qv03/usb_host.h"

namespace qv03 {

// The module firmware (firmware/) built for the host, as the chip runs it.
FirmwareImage fpfw_image();

class Qv03Module : public devices::SimDevice, public std::enable_shared_from_this<Qv03Module> {
 public:
  enum Endpoint : int { kInterface = 0, kWritePipe = 1, kReadPipe = 2 };

  explicit Qv03Module(ChipConfig config = {});
  ~Qv03Module() override;

  Chip& chip() { return chip_; }
  UsbHost& host() { return host_; }

  // Powers the module on and plugs it into `bus`. True when it was enumerated and listed.
  bool plug(devices::SimBus& bus, const std::string& instance = "SIM0001");
  void unplug();
  // Lets the module run; afterwards it is listed again if it restarted meanwhile.
  void advance(Ns duration);
  // Power off and on (flash kept), then enumeration as after plugging in.
  bool power_cycle();
  bool listed() const { return listed_; }
  std::string interface_path() const;

  Ns read_timeout = sec(1);
  Ns write_timeout = sec(1);

  bool open(int endpoint) override;
  bool write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) override;
  bool read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) override;

 private:
  bool list();
  void leave_bus();
  void follow_restart();

  Chip chip_;
  UsbHost host_;
  devices::SimBus* bus_ = nullptr;
  std::string instance_;
  bool listed_ = false;
};

}  // namespace qv03
