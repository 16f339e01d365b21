/*
 * Models the device side of a USB controller with endpoint 0 and endpoint 1 IN and OUT, reached
 * from two sides. Firmware reads and writes byte registers and FIFOs. The host model calls
 * host_setup, host_in, host_out and the bus events directly. Both sides share csr0_, the endpoint
 * csr fields and FIFOs, the interrupt flag bytes, which clear when read, and the bus state. Only
 * an Active bus with a matching address answers a transaction. Suspend detection and the end of
 * resume signalling are timed through next_event and handled in fire. Each change of the K state
 * goes out through on_k_state.
 */
#include "qv03/usb_device.h"

#include <cstdio>

#include "qv03/chip.h"

namespace qv03 {

namespace {

// A poll of a controller with nothing new stands for this much waiting.
constexpr Ns kIdlePoll = ms(1);
// The controller notices a quiet bus after 3 ms; resume signalling lasts 20 ms; a host that
// answers a remote wake-up takes over within 1 ms and signals for 20 ms.
constexpr Ns kSuspendDetect = ms(3);
constexpr Ns kResumeK = ms(20);
constexpr Ns kRemoteTakeover = ms(21);

}  // namespace

// Returns to power-on state. A listener still holding K is told it dropped, and detach is logged
// only when the bus was not already Detached.
void UsbDevice::reset() {
  faddr_ = pending_addr_ = 0;
  addr_pending_ = false;
  power_ = index_ = 0;
  intrin_ = introut_ = intrusb_ = 0;
  intrine_ = introute_ = intrusbe_ = 0;
  csr0_ = 0;
  ep0_rx_.clear();
  ep0_tx_.clear();
  ep0_busy_ = false;
  in1_ = InEp{};
  out1_ = OutEp{};
  last_read_.fill(0);
  last_offset_ = 0;
  suspend_at_ = resume_end_ = kNever;
  if (k_state_ && on_k_state) on_k_state(false);
  k_state_ = false;
  if (state_ != BusState::Detached) log.add("detach");
  state_ = BusState::Detached;
  was_connected_ = false;
}

// Attached only while both the pull-up and PHY select bits are set and the module runs.
bool UsbDevice::connected() const {
  const uint32_t phy = chip_.scm.usbphyctrl;
  return (phy & USBPHYCTRL_PURES) && (phy & USBPHYCTRL_PHYSEL) && chip_.scm.module_on(ID_USB);
}

// Reacts only to edges. Each new attach raises connections_, which the host compares to tell a
// reattach from the same session. An attach leaves the bus Idle, and only a bus reset makes it
// Active.
void UsbDevice::check_connection() {
  const bool c = connected();
  if (c && !was_connected_) {
    ++connections_;
    state_ = BusState::Idle;
    log.add("attach");
  } else if (!c && was_connected_) {
    state_ = BusState::Detached;
    suspend_at_ = resume_end_ = kNever;
    log.add("detach");
  }
  was_connected_ = c;
}

void UsbDevice::set_k_state(bool k) {
  // Repeated levels reach no listener.
  if (k == k_state_) return;
  k_state_ = k;
  if (on_k_state) on_k_state(k);
}

// ---------------------------------------------------------------------------------------------
// Firmware side

uint8_t UsbDevice::peek(uint32_t offset) const {
  switch (offset + USB_BASE) {
    // While an address waits, FADDR reads the pending value with the update bit: 9 reads as 0x89.
    case USB_FADDR: return addr_pending_ ? static_cast<uint8_t>(pending_addr_ | USB_FADDR_UPDATE) : faddr_;
    case USB_POWER: return power_;
    case USB_INTRIN: return intrin_;
    case USB_INTROUT: return introut_;
    case USB_INTRUSB: return intrusb_;
    case USB_INTRINE: return intrine_;
    case USB_INTROUTE: return introute_;
    case USB_INTRUSBE: return intrusbe_;
    case USB_FRAME1: return static_cast<uint8_t>(frame());
    case USB_FRAME2: return static_cast<uint8_t>(frame() >> 8);
    case USB_INDEX: return index_;
    case USB_INMAXP: return index_ == 1 ? in1_.maxp : 0;
    case USB_STAS:
      if (index_ == 0) return csr0_;
      // The FIFO-not-empty bit comes from the FIFO itself and is not stored in csr.
      if (index_ == 1) return static_cast<uint8_t>(in1_.csr | (in1_.fifo.empty() ? 0 : USB_INCSR_FIFONE));
      return 0;
    case USB_INCSRU: return index_ == 1 ? in1_.csru : 0;
    case USB_OUTMAXP: return index_ == 1 ? out1_.maxp : 0;
    case USB_OUTCSRL:
      if (index_ != 1) return 0;
      // FIFOFULL mirrors OUTPKTRDY: one received packet fills the buffer.
      return static_cast<uint8_t>(out1_.csr | ((out1_.csr & USB_OUTCSR_OUTPKTRDY) ? USB_OUTCSR_FIFOFULL : 0));
    case USB_OUTCSRU: return index_ == 1 ? out1_.csru : 0;
    case USB_OUTCOUNT:
      // Byte count, cut to 8 bits; OUTCOUNT2 always reads 0.
      if (index_ == 0) return static_cast<uint8_t>(ep0_rx_.size());
      if (index_ == 1) return static_cast<uint8_t>(out1_.fifo.size());
      return 0;
    case USB_OUTCOUNT2: return 0;
    default: return 0;
  }
}

// FIFO reads pop one byte each. Other registers go through peek, then the interrupt flag registers
// clear. The value read is remembered per offset for poll_hint.
uint8_t UsbDevice::read(uint32_t offset) {
  const uint32_t addr = offset + USB_BASE;
  // Four address bytes per endpoint, endpoints 0 to 4; only endpoint 0 and endpoint 1 OUT hold
  // readable data, and any other read is a violation that returns 0.
  if (addr >= USB_FIFO(0) && addr < USB_FIFO(5)) {
    const uint32_t ep = (addr - USB_FIFO(0)) / 4;
    std::deque<uint8_t>* fifo = ep == 0 ? &ep0_rx_ : ep == 1 ? &out1_.fifo : nullptr;
    if (!fifo || fifo->empty()) {
      chip_.violation("read of an empty FIFO of endpoint " + std::to_string(ep));
      return 0;
    }
    const uint8_t b = fifo->front();
    fifo->pop_front();
    return b;
  }
  const uint8_t v = peek(offset);
  switch (addr) {
    case USB_INTRIN: intrin_ = 0; break;
    case USB_INTROUT: introut_ = 0; break;
    case USB_INTRUSB: intrusb_ = 0; break;
    default: break;
  }
  if (offset < last_read_.size()) last_read_[offset] = v;
  last_offset_ = offset;
  return v;
}

// Returns kIdlePoll when the firmware seems to spin on an unchanged status register, so the caller
// can skip that much time; otherwise 0.
Ns UsbDevice::poll_hint(uint32_t offset) {
  switch (offset + USB_BASE) {
    case USB_INTRUSB: case USB_INTRIN: case USB_INTROUT: case USB_STAS: case USB_OUTCSRL: case USB_FADDR: break;
    default: return 0;
  }
  // Any change since the last read of this register means the firmware should see it now.
  if (peek(offset) != last_read_[offset]) return 0;
  // The firmware polls one register in a loop, or its main loop finds no event at all.
  const bool polling = offset == last_offset_;
  const bool idle = (intrin_ | introut_ | intrusb_) == 0;
  return polling || idle ? kIdlePoll : 0;
}

// High while any flag is set together with its enable bit.
bool UsbDevice::irq_line() const {
  return (intrin_ & intrine_) || (introut_ & introute_) || (intrusb_ & intrusbe_);
}

void UsbDevice::write(uint32_t offset, uint8_t value) {
  const uint32_t addr = offset + USB_BASE;
  if (!chip_.scm.module_on(ID_USB)) return chip_.violation("USB controller written while stopped");
  if (addr >= USB_FIFO(0) && addr < USB_FIFO(5)) {
    const uint32_t ep = (addr - USB_FIFO(0)) / 4;
    if (ep == 0) {
      // Endpoint 0 holds at most one packet. Endpoint 1 IN holds at most maxp bytes, and at least
      // 1 even with maxp 0.
      if (ep0_tx_.size() >= USB_EP_PACKET) return chip_.violation("endpoint 0 FIFO overflow");
      ep0_tx_.push_back(value);
    } else if (ep == 1) {
      if (in1_.fifo.size() >= std::max<size_t>(in1_.maxp, 1)) return chip_.violation("endpoint 1 IN FIFO overflow");
      in1_.fifo.push_back(value);
    } else {
      chip_.violation("write to the FIFO of unused endpoint " + std::to_string(ep));
    }
    return;
  }
  switch (addr) {
    case USB_FADDR:
      // 7-bit address; the write only marks it pending.
      pending_addr_ = value & 0x7F;
      addr_pending_ = true;
      // Taken at once unless the status stage of the request is still to come.
      if (!((csr0_ & USB_CSR0_INPKTRDY) && (csr0_ & USB_CSR0_DATAEND) && ep0_tx_.empty())) take_address();
      break;
    case USB_POWER: write_power(value); break;
    case USB_INTRINE: intrine_ = value; break;
    case USB_INTROUTE: introute_ = value; break;
    case USB_INTRUSBE: intrusbe_ = value; break;
    // Only index 0 and 1 select registers; any other index makes the indexed registers read 0 and
    // ignore writes.
    case USB_INDEX: index_ = value & 0x0F; break;
    case USB_INMAXP: if (index_ == 1) in1_.maxp = value; break;
    case USB_STAS:
      if (index_ == 0) {
        write_csr0(value);
      } else if (index_ == 1) {
        write_incsr(value);
      }
      break;
    case USB_INCSRU: if (index_ == 1) in1_.csru = value; break;
    case USB_OUTMAXP: if (index_ == 1) out1_.maxp = value; break;
    case USB_OUTCSRL: if (index_ == 1) write_outcsr(value); break;
    case USB_OUTCSRU: if (index_ == 1) out1_.csru = value; break;
    default: break;
  }
}

// SVDOUTPKTRDY releases the received setup bytes. SENTSTALL clears when written as 0. SENDSTALL,
// DATAEND and INPKTRDY can only be set here; the bus side clears them.
void UsbDevice::write_csr0(uint8_t v) {
  if (v & USB_CSR0_SVDOUTPKTRDY) {
    csr0_ &= ~USB_CSR0_OUTPKTRDY;
    ep0_rx_.clear();
  }
  if (v & USB_CSR0_SVDSETUPEND) csr0_ &= ~USB_CSR0_SETUPEND;
  if (!(v & USB_CSR0_SENTSTALL)) csr0_ &= ~USB_CSR0_SENTSTALL;
  if (v & USB_CSR0_SENDSTALL) csr0_ |= USB_CSR0_SENDSTALL;
  if (v & USB_CSR0_DATAEND) csr0_ |= USB_CSR0_DATAEND;
  if (v & USB_CSR0_INPKTRDY) csr0_ |= USB_CSR0_INPKTRDY;
}

void UsbDevice::write_incsr(uint8_t v) {
  // Only INPKTRDY carries over, so every other bit is rebuilt from the written value. FLUSH
  // empties the FIFO and drops INPKTRDY as well.
  uint8_t csr = in1_.csr & USB_INCSR_INPKTRDY;
  if (v & USB_INCSR_FLUSH) {
    in1_.fifo.clear();
    csr = 0;
  }
  if (v & USB_INCSR_CLRDATATOG) in1_.toggle = false;
  if (v & USB_INCSR_INPKTRDY) csr |= USB_INCSR_INPKTRDY;
  if (v & USB_INCSR_SENDSTALL) csr |= USB_INCSR_SENDSTALL;
  // SENTSTALL survives only when it was set and is written back as 1.
  if ((in1_.csr & USB_INCSR_SENTSTALL) && (v & USB_INCSR_SENTSTALL)) csr |= USB_INCSR_SENTSTALL;
  in1_.csr = csr;
}

void UsbDevice::write_outcsr(uint8_t v) {
  uint8_t csr = 0;
  // A held packet is kept only by writing OUTPKTRDY back as 1 without FLUSH. Any other write frees
  // the buffer, which lets the host send again.
  if ((out1_.csr & USB_OUTCSR_OUTPKTRDY) && (v & USB_OUTCSR_OUTPKTRDY) && !(v & USB_OUTCSR_FLUSH)) {
    csr |= USB_OUTCSR_OUTPKTRDY;
  } else {
    out1_.fifo.clear();  // the packet is released, read or not
  }
  if (v & USB_OUTCSR_SENDSTALL) csr |= USB_OUTCSR_SENDSTALL;
  if ((out1_.csr & USB_OUTCSR_SENTSTALL) && (v & USB_OUTCSR_SENTSTALL)) csr |= USB_OUTCSR_SENTSTALL;
  if (v & USB_OUTCSR_CLRDATATOG) out1_.toggle = false;
  out1_.csr = csr;
}

void UsbDevice::write_power(uint8_t v) {
  // Only SUSPENDEN and RESUME come from the firmware; SUSPEND and RESET stay as the model set
  // them.
  const bool was = power_ & USB_POWER_RESUME;
  const bool now_on = v & USB_POWER_RESUME;
  power_ = static_cast<uint8_t>((power_ & (USB_POWER_SUSPEND | USB_POWER_RESET)) |
                                (v & (USB_POWER_SUSPENDEN | USB_POWER_RESUME)));
  if (!was && now_on) {
    // RESUME on a bus that is not suspended is only logged, though power_ still shows the bit.
    if (state_ != BusState::Suspended) {
      log.add("resume signalling on an active bus");
      return;
    }
    remote_wakeups.push_back({chip_.now(), kNever});
    log.add("remote wake-up");
    set_k_state(true);
    // When the host answers, fire ends the wake-up 21 ms later and makes the bus Active.
    if (answer_remote_wakeup) resume_end_ = chip_.now() + kRemoteTakeover;
  } else if (was && !now_on) {
    // Clearing RESUME closes the open wake-up record with the current time.
    if (!remote_wakeups.empty() && remote_wakeups.back().end == kNever) remote_wakeups.back().end = chip_.now();
    if (resume_end_ == kNever) set_k_state(false);  // nobody takes over
  }
}

void UsbDevice::take_address() {
  // Nothing pending: FADDR keeps its value.
  if (!addr_pending_) return;
  faddr_ = pending_addr_;
  addr_pending_ = false;
  log.add("address " + std::to_string(faddr_));
}

// ---------------------------------------------------------------------------------------------
// Bus side

Handshake UsbDevice::host_setup(uint8_t addr, const uint8_t* packet) {
  // A bus in any other state, or a packet for another address, gets no reply.
  if (state_ != BusState::Active || addr != faddr_) return Handshake::NoReply;
  // A new setup during a running transfer, or with IN data armed, aborts that transfer. SETUPEND
  // is set and the armed data is dropped.
  if (ep0_busy_ || (csr0_ & USB_CSR0_INPKTRDY)) {
    csr0_ |= USB_CSR0_SETUPEND;
    csr0_ &= ~(USB_CSR0_INPKTRDY | USB_CSR0_DATAEND);
    ep0_tx_.clear();
  }
  csr0_ &= ~USB_CSR0_SENDSTALL;
  // Always copies 8 bytes, so packet must hold at least 8.
  ep0_rx_.assign(packet, packet + 8);
  csr0_ |= USB_CSR0_OUTPKTRDY;
  intrin_ |= USB_INTR_EP0;
  ep0_busy_ = true;
  char text[48];
  std::snprintf(text, sizeof text, "setup %02X %02X", packet[0], packet[1]);
  log.add(text);
  return Handshake::Ack;
}

Handshake UsbDevice::stall_ep0() {
  // The requested stall is taken: SENDSTALL becomes SENTSTALL and the transfer ends.
  csr0_ = static_cast<uint8_t>((csr0_ & ~USB_CSR0_SENDSTALL) | USB_CSR0_SENTSTALL);
  intrin_ |= USB_INTR_EP0;
  ep0_busy_ = false;
  log.add("stall ep0");
  return Handshake::Stall;
}

Handshake UsbDevice::host_in(uint8_t addr, int ep, std::vector<uint8_t>* data, bool* data1) {
  // Cleared first, so callers see no data on every handshake other than Ack.
  data->clear();
  if (state_ != BusState::Active || addr != faddr_) return Handshake::NoReply;
  if (ep == 0) {
    if (csr0_ & USB_CSR0_SENDSTALL) return stall_ep0();
    if (!(csr0_ & USB_CSR0_INPKTRDY)) return Handshake::Nak;
    *data = ep0_tx_;
    ep0_tx_.clear();
    csr0_ &= ~USB_CSR0_INPKTRDY;
    intrin_ |= USB_INTR_EP0;
    // DATAEND with an empty packet is the status stage. The transfer ends there, and a waiting
    // address is applied only now, after the reply went out at the old address.
    if (csr0_ & USB_CSR0_DATAEND) {
      csr0_ &= ~USB_CSR0_DATAEND;
      if (data->empty()) {
        ep0_busy_ = false;
        log.add("status");
        take_address();
      }
    }
    // Endpoint 0 always reports DATA1; data1 may be null.
    if (data1) *data1 = true;
    return Handshake::Ack;
  }
  if (ep != 1) return Handshake::NoReply;
  if (in1_.csr & USB_INCSR_SENDSTALL) {
    in1_.csr |= USB_INCSR_SENTSTALL;
    log.add("stall ep1 in");
    return Handshake::Stall;
  }
  if (!(in1_.csr & USB_INCSR_INPKTRDY)) return Handshake::Nak;
  *data = in1_.fifo;
  in1_.fifo.clear();
  // The toggle sent is reported, then flipped for the next acknowledged packet.
  if (data1) *data1 = in1_.toggle;
  in1_.toggle = !in1_.toggle;
  in1_.csr &= ~USB_INCSR_INPKTRDY;
  intrin_ |= USB_INTR_EP1;
  return Handshake::Ack;
}

Handshake UsbDevice::host_out(uint8_t addr, int ep, const uint8_t* data, size_t n, bool data1) {
  if (state_ != BusState::Active || addr != faddr_) return Handshake::NoReply;
  if (ep == 0) {
    if (csr0_ & USB_CSR0_SENDSTALL) return stall_ep0();
    // Only zero-length OUT packets are accepted on endpoint 0.
    if (n != 0) return Handshake::Stall;  // this device serves no control writes with data
    // A zero-length OUT ends the status stage of an IN transfer; with nothing in progress it is
    // simply acknowledged.
    if (ep0_busy_) {
      ep0_busy_ = false;
      intrin_ |= USB_INTR_EP0;
      log.add("status");
    }
    return Handshake::Ack;
  }
  if (ep != 1) return Handshake::NoReply;
  if (out1_.csr & USB_OUTCSR_SENDSTALL) {
    out1_.csr |= USB_OUTCSR_SENTSTALL;
    log.add("stall ep1 out");
    return Handshake::Stall;
  }
  // The firmware still holds the last packet, so the host must retry.
  if (out1_.csr & USB_OUTCSR_OUTPKTRDY) return Handshake::Nak;
  if (n > out1_.maxp) {
    chip_.violation("OUT packet of " + std::to_string(n) + " bytes with OUTMAXP " + std::to_string(out1_.maxp));
    return Handshake::NoReply;
  }
  // A packet with the old toggle is acknowledged but not stored. This absorbs a host repeat after
  // a lost handshake.
  if (data1 != out1_.toggle) {
    log.add("ep1 out repeat dropped");
    return Handshake::Ack;  // taken for a repeat of the last packet
  }
  out1_.fifo.assign(data, data + n);
  out1_.toggle = !out1_.toggle;
  out1_.csr |= USB_OUTCSR_OUTPKTRDY;
  introut_ |= USB_INTR_EP1;
  return Handshake::Ack;
}

void UsbDevice::host_bus_reset() {
  // Ignored while Detached. Clears address, endpoint state and toggles, but keeps interrupt
  // enables and maxp. Suspend and resume timing stop, K drops, and the bus is Active from now.
  if (state_ == BusState::Detached) return;
  log.add("bus reset");
  intrusb_ |= USB_INTRUSB_RESET;
  faddr_ = 0;
  addr_pending_ = false;
  csr0_ = 0;
  ep0_rx_.clear();
  ep0_tx_.clear();
  ep0_busy_ = false;
  in1_.csr = 0;
  in1_.fifo.clear();
  in1_.toggle = false;
  out1_.csr = 0;
  out1_.fifo.clear();
  out1_.toggle = false;
  power_ &= ~(USB_POWER_SUSPEND | USB_POWER_RESUME);
  suspend_at_ = resume_end_ = kNever;
  set_k_state(false);
  set_active(chip_.now());
}

void UsbDevice::host_suspend() {
  if (state_ != BusState::Active) return;
  // The frame number freezes while the bus is quiet.
  frame_base_ = frame();
  state_ = BusState::Suspended;
  // Suspend is reported only after 3 ms, in fire, and only if the firmware set SUSPENDEN.
  suspend_at_ = chip_.now() + kSuspendDetect;
  log.add("bus quiet");
}

void UsbDevice::host_resume() {
  if (state_ != BusState::Suspended) return;
  log.add("resume");
  // The RESUME flag is raised at once, but the bus is Active only after 20 ms of K signalling, in
  // fire.
  intrusb_ |= USB_INTRUSB_RESUME;
  power_ &= ~USB_POWER_SUSPEND;
  suspend_at_ = kNever;
  resume_end_ = chip_.now() + kResumeK;
  set_k_state(true);
}

void UsbDevice::set_active(Ns now) {
  active_since_ = now;
  state_ = BusState::Active;
}

uint16_t UsbDevice::frame() const {
  if (state_ != BusState::Active) return frame_base_;
  // One frame per millisecond, 11 bits: base 2046 after 3 ms active gives 2049 & 0x7FF = 1.
  return static_cast<uint16_t>((frame_base_ + (chip_.now() - active_since_) / ms(1)) & 0x7FF);
}

Ns UsbDevice::next_event() const { return std::min(suspend_at_, resume_end_); }

void UsbDevice::fire(Ns now) {
  if (suspend_at_ <= now) {
    suspend_at_ = kNever;
    // Suspend happens only if the bus is still quiet and the firmware allows it.
    if (state_ == BusState::Suspended && (power_ & USB_POWER_SUSPENDEN)) {
      power_ |= USB_POWER_SUSPEND;
      intrusb_ |= USB_INTRUSB_SUSPEND;
      log.add("suspend");
    }
  }
  // Ends both a host resume and a remote wake-up the host took over.
  if (resume_end_ <= now) {
    resume_end_ = kNever;
    set_k_state(false);
    power_ &= ~USB_POWER_SUSPEND;
    set_active(now);
    log.add("bus active");
  }
}

}  // namespace qv03
