// The QV03's full-speed USB device controller (UsbRegs) and the device's side of the bus.
//
// Firmware side: 8-bit registers; INTRUSB, INTRIN and INTROUT clear when read; STAS and the OUT
// control register are indexed by INDEX; endpoint 0 has the usual control handshake bits
// (OutPktRdy, InPktRdy, DataEnd, SetupEnd, SendStall/SentStall, the two "serviced" bits);
// endpoint 1 has one IN and one OUT packet buffer with stall bits, FIFO flush and data toggles.
// Writing FADDR sets its bit 7 until the address is taken: at once, or when a pending status
// stage completes.
//
// Bus side (the simulated host calls these while the chip waits): SETUP, IN and OUT tokens with
// their handshakes and data toggles, bus reset, suspend (the controller notices after 3 ms of a
// quiet bus) and resume (20 ms of K state, seen by the board on pin B12), remote wake-up
// signalling from the device, and the frame counter, which runs once per millisecond while the
// bus is active.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "QV03_Device.h"
#include "platform/recording.h"
#include "qv03/sim_time.h"

namespace qv03 {

class Chip;

enum class Handshake { Ack, Nak, Stall, NoReply };

class UsbDevice {
 public:
  explicit UsbDevice(Chip& chip) : chip_(chip) {}

  // Chip reset: registers to their reset values; the device leaves the bus.
  void reset();
  uint8_t read(uint32_t offset);
  void write(uint32_t offset, uint8_t value);
  // Virtual time a read of `offset` stands for when the firmware polls a controller that has
  // nothing new: the firmware is then waiting for the host.
  Ns poll_hint(uint32_t offset);
  bool irq_line() const;

  // ---- the bus ----
  // The device shows on the bus: PHY set, pull-up on, module clocked and out of reset.
  bool connected() const;
  // Counts the times the device appeared on the bus.
  uint32_t connections() const { return connections_; }
  void check_connection();

  Handshake host_setup(uint8_t addr, const uint8_t* packet);
  Handshake host_in(uint8_t addr, int ep, std::vector<uint8_t>* data, bool* data1);
  Handshake host_out(uint8_t addr, int ep, const uint8_t* data, size_t n, bool data1);
  void host_bus_reset();
  void host_suspend();
  void host_resume();
  bool bus_active() const { return state_ == BusState::Active; }
  uint16_t frame() const;

  // The host answers a remote wake-up by resuming the bus.
  bool answer_remote_wakeup = true;
  struct Signal {
    Ns start = 0;
    Ns end = kNever;
  };
  std::vector<Signal> remote_wakeups;  // resume signalling driven by the device
  // Called with true while the bus is in K state (resume), false after.
  std::function<void(bool)> on_k_state;

  Ns next_event() const;
  void fire(Ns now);

  // What the host waits for.
  bool ep0_in_ready() const { return (csr0_ & USB_CSR0_INPKTRDY) != 0; }
  bool ep0_stalling() const { return (csr0_ & USB_CSR0_SENDSTALL) != 0; }
  bool ep1_in_ready() const { return (in1_.csr & USB_INCSR_INPKTRDY) != 0; }
  bool ep1_in_stalling() const { return (in1_.csr & USB_INCSR_SENDSTALL) != 0; }
  bool ep1_out_busy() const { return (out1_.csr & USB_OUTCSR_OUTPKTRDY) != 0; }
  bool ep1_out_stalling() const { return (out1_.csr & USB_OUTCSR_SENDSTALL) != 0; }
  uint8_t address() const { return faddr_; }
  uint8_t outcsru() const { return out1_.csru; }

  // Events in order, for a test that turns the log on: "setup", "status", "address N", "bus
  // reset", "stall ep0", ... (the first kLogLimit since the last clear).
  static constexpr std::size_t kLogLimit = 100000;
  platform::Recording<std::string> log{kLogLimit};

 private:
  enum class BusState { Detached, Idle, Active, Suspended };
  struct InEp {
    uint8_t csr = 0, csru = 0, maxp = 0;
    std::vector<uint8_t> fifo;
    bool toggle = false;
  };
  struct OutEp {
    uint8_t csr = 0, csru = 0, maxp = 0;
    std::deque<uint8_t> fifo;
    uint16_t count = 0;
    bool toggle = false;
  };

  uint8_t peek(uint32_t offset) const;
  // A token on endpoint 0 while it is to stall: STALL answered, SentStall set.
  Handshake stall_ep0();
  void write_csr0(uint8_t value);
  void write_incsr(uint8_t value);
  void write_outcsr(uint8_t value);
  void write_power(uint8_t value);
  void set_k_state(bool k);
  void take_address();
  void set_active(Ns now);
  void freeze_frames(Ns now);

  Chip& chip_;
  BusState state_ = BusState::Detached;
  bool was_connected_ = false;
  uint32_t connections_ = 0;

  uint8_t faddr_ = 0, pending_addr_ = 0;
  bool addr_pending_ = false;
  uint8_t power_ = 0, index_ = 0;
  uint8_t intrin_ = 0, introut_ = 0, intrusb_ = 0;
  uint8_t intrine_ = 0, introute_ = 0, intrusbe_ = 0;

  uint8_t csr0_ = 0;
  bool ep0_busy_ = false;  // a control transfer is between its setup and its status stage
  bool k_state_ = false;
  std::deque<uint8_t> ep0_rx_;
  std::vector<uint8_t> ep0_tx_;
  InEp in1_;
  OutEp out1_;

  std::array<uint8_t, 0x40> last_read_{};
  uint32_t last_offset_ = 0;

  uint16_t frame_base_ = 0;
  Ns active_since_ = 0;
  Ns suspend_at_ = kNever;   // the controller notices a quiet bus
  Ns resume_end_ = kNever;   // end of K state
};

}  // namespace qv03
