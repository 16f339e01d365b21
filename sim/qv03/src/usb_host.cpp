/*
 * Acts as a USB host to the device model. Each transaction is a direct call into chip_.usb.
 * Between transactions, wait runs the chip until the device is ready or stalling, the deadline
 * passes, or it disconnects. control splits a request into setup, an optional IN data stage and a
 * status stage. enumerate chains requests for descriptors, address and configuration. bulk_out and
 * bulk_in move endpoint 1 data under the host's own toggles. still_connected checks the connection
 * count recorded at enumeration, so detaching and reattaching counts as gone.
 */
#include "qv03/usb_host.h"

#include <algorithm>

namespace qv03 {

namespace {
constexpr size_t kPacket = USB_EP_PACKET;
}

const char* to_string(UsbResult r) {
  switch (r) {
    case UsbResult::Ok: return "ok";
    case UsbResult::Stall: return "stall";
    case UsbResult::Timeout: return "timeout";
    case UsbResult::Gone: return "device gone";
    case UsbResult::Babble: return "babble";
  }
  return "?";
}

bool UsbHost::still_connected() const {
  return chip_.usb.connected() && chip_.usb.connections() == connection_;
}

bool UsbHost::wait(const std::function<bool()>& ready, Ns deadline, UsbResult* failure) {
  const Ns now = chip_.now();
  // A deadline already passed gives zero run time, so only the condition as it stands is checked.
  const bool ok = chip_.run_until([&] { return ready() || !still_connected(); }, deadline > now ? deadline - now : 0);
  // Disconnect is checked first, so it wins over a timeout that happens at the same moment.
  if (!still_connected()) {
    *failure = UsbResult::Gone;
    return false;
  }
  if (!ok) {
    *failure = UsbResult::Timeout;
    return false;
  }
  return true;
}

void UsbHost::bus_reset() {
  chip_.usb.host_bus_reset();
  address_ = 0;
  out_toggle_ = in_toggle_ = false;
  chip_.run_for(ms(10));
}

ControlReply UsbHost::control(const SetupPacket& s, Ns timeout) {
  if (!still_connected()) return {UsbResult::Gone, {}};
  // A setup the device ignores (wrong state or address) is reported as a timeout.
  if (!control_setup(s)) return {UsbResult::Timeout, {}};
  return control_finish(s, timeout);
}

bool UsbHost::control_setup(const SetupPacket& s) {
  // Each 16-bit field goes low byte first.
  const uint8_t packet[8] = {s.bmRequestType, s.bRequest,
                             static_cast<uint8_t>(s.wValue), static_cast<uint8_t>(s.wValue >> 8),
                             static_cast<uint8_t>(s.wIndex), static_cast<uint8_t>(s.wIndex >> 8),
                             static_cast<uint8_t>(s.wLength), static_cast<uint8_t>(s.wLength >> 8)};
  return chip_.usb.host_setup(address_, packet) == Handshake::Ack;
}

UsbResult UsbHost::set_address(uint8_t addr) {
  // SET_ADDRESS. The new address is used only after the status stage, which is when the device
  // applies it.
  const UsbResult r = control({0x00, 5, addr, 0, 0}).result;
  if (r == UsbResult::Ok) {
    address_ = addr;
    chip_.run_for(ms(2));  // the device's recovery interval
  }
  return r;
}

ControlReply UsbHost::control_finish(const SetupPacket& s, Ns timeout) {
  ControlReply reply;
  const Ns deadline = chip_.now() + timeout;
  auto& usb = chip_.usb;
  auto in_ready = [&usb] { return usb.ep0_in_ready() || usb.ep0_stalling(); };
  UsbResult failure = UsbResult::Ok;

  // Bit 7 marks a device-to-host request; one with data has a data stage.
  if ((s.bmRequestType & 0x80) && s.wLength > 0) {
    // Data stage: IN packets until wLength bytes or a short packet.
    while (reply.data.size() < s.wLength) {
      if (!wait(in_ready, deadline, &failure)) return {failure, reply.data};
      std::vector<uint8_t> data;
      const Handshake h = usb.host_in(address_, 0, &data, nullptr);
      if (h == Handshake::Stall) return {UsbResult::Stall, reply.data};
      // A Nak sends the loop back to wait.
      if (h != Handshake::Ack) continue;
      // More bytes than wLength is babble, and the bytes taken so far are returned.
      if (reply.data.size() + data.size() > s.wLength) return {UsbResult::Babble, reply.data};
      reply.data.insert(reply.data.end(), data.begin(), data.end());
      // A packet shorter than a full one ends the data stage before wLength.
      if (data.size() < kPacket) break;
    }
    // Status stage: a zero-length OUT packet.
    const Handshake h = usb.host_out(address_, 0, nullptr, 0, true);
    // Only a stall counts as failure here; any other handshake gives Ok.
    reply.result = h == Handshake::Stall ? UsbResult::Stall : UsbResult::Ok;
    return reply;
  }
  // Status stage: a zero-length IN packet.
  if (!wait(in_ready, deadline, &failure)) return {failure, {}};
  std::vector<uint8_t> data;
  const Handshake h = usb.host_in(address_, 0, &data, nullptr);
  if (h == Handshake::Stall) return {UsbResult::Stall, {}};
  // A status reply with data is babble.
  reply.result = data.empty() ? UsbResult::Ok : UsbResult::Babble;
  return reply;
}

bool UsbHost::enumerate() {
  configured_ = false;
  device_desc_.clear();
  config_desc_.clear();
  // Waits up to 2 s for the pull-up, then records which connection this is.
  if (!chip_.run_until([this] { return chip_.usb.connected(); }, sec(2))) return false;
  connection_ = chip_.usb.connections();
  chip_.run_for(ms(100));  // the host lets the connection settle
  if (!still_connected()) return false;
  bus_reset();

  // The first descriptor read at address 0 asks for 64 bytes but needs only 8, since a short
  // packet ends the stage.
  auto device = control({0x80, 6, 0x0100, 0, 64});
  if (device.result != UsbResult::Ok || device.data.size() < 8) return false;
  if (set_address(kAddress) != UsbResult::Ok) return false;

  device = control({0x80, 6, 0x0100, 0, 18});
  if (device.result != UsbResult::Ok || device.data.size() != 18) return false;
  auto head = control({0x80, 6, 0x0200, 0, 9});
  if (head.result != UsbResult::Ok || head.data.size() != 9) return false;
  // The full configuration length sits in bytes 2 and 3 of the header, low byte first.
  const uint16_t total = static_cast<uint16_t>(head.data[2] | head.data[3] << 8);
  auto config = control({0x80, 6, 0x0200, 0, total});
  if (config.result != UsbResult::Ok || config.data.size() != total) return false;
  // SET_CONFIGURATION with the value from byte 5 of the configuration descriptor.
  if (control({0x00, 9, config.data[5], 0, 0}).result != UsbResult::Ok) return false;
  out_toggle_ = in_toggle_ = false;
  device_desc_ = device.data;
  config_desc_ = config.data;
  configured_ = true;
  return true;
}

UsbResult UsbHost::bulk_out(const uint8_t* data, size_t n, Ns timeout) {
  const Ns deadline = chip_.now() + timeout;
  auto& usb = chip_.usb;
  size_t sent = 0;
  // do-while, so n of 0 still sends one zero-length packet. A Nak leaves sent unchanged and the
  // same packet goes again after the next wait.
  do {
    const size_t len = std::min(kPacket, n - sent);
    UsbResult failure = UsbResult::Ok;
    if (!wait([&usb] { return !usb.ep1_out_busy() || usb.ep1_out_stalling(); }, deadline, &failure)) return failure;
    const Handshake h = usb.host_out(address_, 1, data + sent, len, out_toggle_);
    if (h == Handshake::Stall) return UsbResult::Stall;
    // The device does not answer an oversized packet, so no reply is reported as babble.
    if (h == Handshake::NoReply) return UsbResult::Babble;
    if (h == Handshake::Ack) {
      out_toggle_ = !out_toggle_;
      sent += len;
    }
  } while (sent < n);
  return UsbResult::Ok;
}

UsbResult UsbHost::bulk_in(uint8_t* buf, size_t n, size_t* got, Ns timeout) {
  const Ns deadline = chip_.now() + timeout;
  auto& usb = chip_.usb;
  *got = 0;
  while (*got < n) {
    UsbResult failure = UsbResult::Ok;
    if (!wait([&usb] { return usb.ep1_in_ready() || usb.ep1_in_stalling(); }, deadline, &failure)) return failure;
    std::vector<uint8_t> data;
    bool data1 = false;
    const Handshake h = usb.host_in(address_, 1, &data, &data1);
    if (h == Handshake::Stall) return UsbResult::Stall;
    if (h != Handshake::Ack) continue;
    // A packet whose toggle was already taken is dropped, and the loop asks again.
    if (data1 != in_toggle_) continue;  // a repeat of a packet already taken
    in_toggle_ = !in_toggle_;
    in_packets.add(data.size());
    // A packet bigger than the space left is babble, and *got does not count it.
    if (data.size() > n - *got) return UsbResult::Babble;
    std::copy(data.begin(), data.end(), buf + *got);
    *got += data.size();
    if (data.size() < kPacket) break;
  }
  return UsbResult::Ok;
}

UsbResult UsbHost::clear_halt(uint8_t ep) {
  const ControlReply r = control({0x02, 1, 0, ep, 0});
  // CLEAR_FEATURE to an endpoint; bit 7 of ep picks which host toggle restarts at DATA0.
  if (r.result == UsbResult::Ok) (ep & 0x80 ? in_toggle_ : out_toggle_) = false;
  return r.result;
}

}  // namespace qv03
