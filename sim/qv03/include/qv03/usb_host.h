// A simulated USB host on the module's bus: control transfers with their setup, data and status
// stages, bulk transfers on endpoints 0x01 and 0x81 with data toggles, bus reset, suspend and
// resume, and the enumeration a PC runs when a device appears. It drives the controller model
// and lets the chip run while it waits for the device, in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/recording.h"
#include "qv03/chip.h"

namespace qv03 {

enum class UsbResult { Ok, Stall, Timeout, Gone, Babble };
const char* to_string(UsbResult r);

struct SetupPacket {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
};

struct ControlReply {
  UsbResult result = UsbResult::Timeout;
  std::vector<uint8_t> data;
};

class UsbHost {
 public:
  static constexpr uint8_t kAddress = 5;

  explicit UsbHost(Chip& chip) : chip_(chip) {}

  // Waits for the device to appear, resets the bus and enumerates it: device descriptor, address,
  // configuration descriptor, SET_CONFIGURATION(1). True when every step answered.
  bool enumerate();
  bool configured() const { return configured_ && still_connected(); }
  // The device has stayed on the bus since it was enumerated.
  bool still_connected() const;
  const std::vector<uint8_t>& device_descriptor() const { return device_desc_; }
  const std::vector<uint8_t>& config_descriptor() const { return config_desc_; }

  ControlReply control(const SetupPacket& setup, Ns timeout = ms(500));
  // The two halves of a control transfer, for tests that interleave other traffic: the setup
  // packet, then the data and status stages.
  bool control_setup(const SetupPacket& setup);
  ControlReply control_finish(const SetupPacket& setup, Ns timeout = ms(500));
  // SET_ADDRESS, and the host talks to the new address from then on.
  UsbResult set_address(uint8_t addr);
  void bus_reset();
  void suspend() { chip_.usb.host_suspend(); }
  void resume() { chip_.usb.host_resume(); }

  UsbResult bulk_out(const uint8_t* data, size_t n, Ns timeout);
  // Reads IN packets until n bytes or a short packet; a packet beyond n bytes fails (Babble).
  UsbResult bulk_in(uint8_t* buf, size_t n, size_t* got, Ns timeout);
  // CLEAR_FEATURE(ENDPOINT_HALT) of endpoint `ep` (0x01 or 0x81), and the host's toggle to DATA0.
  UsbResult clear_halt(uint8_t ep);

  uint8_t address() const { return address_; }
  // The sizes of the bulk IN packets taken, in order, for a test that turns it on (the first
  // kPacketLimit since the last clear).
  static constexpr std::size_t kPacketLimit = 1000000;
  platform::Recording<size_t> in_packets{kPacketLimit};

 private:
  bool wait(const std::function<bool()>& ready, Ns deadline, UsbResult* failure);
  Chip& chip_;
  uint8_t address_ = 0;
  uint32_t connection_ = 0;
  bool configured_ = false;
  bool out_toggle_ = false;
  bool in_toggle_ = false;
  std::vector<uint8_t> device_desc_, config_desc_;
};

}  // namespace qv03
