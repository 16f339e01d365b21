/*
 * Simulates a fingerprint sensor on an SPI bus. The first byte after select is the command: twice
 * the register number, with bit 0 set for a write. Only the first data byte is written or read,
 * except in a frame read, which streams the captured frame. Timed changes (soft reset completing,
 * finger detection, finger lift) are applied by settle before each byte and are scheduled through
 * next_event and fire. The interrupt callback follows the detect state, frames come from a shared
 * frame source, and every register access and frame burst is logged.
 */
#include "qv03/ra5131a.h"

#include <algorithm>

#include "fp_formats.h"

namespace qv03 {

namespace {

constexpr uint8_t kRegFrame = 0x09;  // read as a burst: command 0x12
constexpr uint8_t kRegFinger = 0x14;
constexpr uint8_t kRegSampleHigh = 0x16;
constexpr uint8_t kRegSampleLow = 0x17;
constexpr uint8_t kRegMode = 0x30;
constexpr uint8_t kRegReset = 0x38;
constexpr uint8_t kRegCapture = 0x39;
constexpr uint8_t kRegOtpCtrl = 0x63;
constexpr uint8_t kRegOtpData = 0x64;
constexpr uint8_t kLostBits = 0x12;  // bits 1 and 4

constexpr uint8_t kModeDetect = 0x33;
constexpr uint8_t kModeCapture = 0x55;
constexpr uint8_t kModeGain = 0xAA;
constexpr uint8_t kModeSleep = 0xCC;
constexpr size_t kOtpCheckBytes = 0x194;

}  // namespace

std::vector<uint8_t> default_finger_frame() {
  std::vector<uint8_t> f(MP_FRAME_SIZE);
  // The pattern is fixed: byte i is (7i + 3) mod 256, so bytes 0 and 1 are 3 and 10.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + 3);
  return f;
}

std::vector<uint8_t> default_empty_frame() {
  std::vector<uint8_t> f(MP_FRAME_SIZE);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x80 + i % 13);
  return f;
}

Ra5131a::Ra5131a() : frames(std::make_shared<FixedFrames>(default_finger_frame(), default_empty_frame())) {
  // A genuine sensor's four check bytes at OTP address 0x194: both check pairs valid.
  fp_check_bytes_make(0x3C, 0x5A, otp.data() + kOtpCheckBytes);
  // Sample i is 0x0100 + 0x111*i, giving 0x0100, 0x0211, 0x0322 and so on.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(0x0100 + 0x111 * i);
  power_on();
}

void Ra5131a::power_on() {
  regs_.fill(0);
  detect_armed_ = kNever;
  selected_ = false;
  byte_index_ = 0;
  command_ = 0;
  // After power-on, the sensor reports lost setup until a soft reset completes.
  lost_ = true;
  reset_done_ = kNever;
  reset_fails_ = false;
  frame_ready_ = kNever;
  frame_.clear();
  frame_samples_.reset();
  capture_open_ = frame_read_ = false;
  captures_ = 0;
  sample_ = 0;
  otp_open_ = false;
  otp_unlock_ = 0;
  otp_addr_bytes_ = 0;
  otp_addr_ = 0;
  // A raised interrupt line is dropped so that listeners see it fall.
  if (int_level_ && on_int) on_int(false);
  int_level_ = false;
}

bool Ra5131a::finger_present(Ns t) const {
  // A frame source that knows the touch state overrides the finger_ intervals. Those intervals are
  // half-open, [first, second).
  if (const auto touched = frames->touched()) return *touched;
  return std::any_of(finger_.begin(), finger_.end(), [t](const auto& f) { return t >= f.first && t < f.second; });
}

bool Ra5131a::sees_finger(Ns t) const {
  if (regs_[kRegMode] != kModeDetect || detect_armed_ == kNever) return false;
  if (const auto touched = frames->touched()) return *touched && t >= detect_armed_ + detect_time;
  return std::any_of(finger_.begin(), finger_.end(), [&](const auto& f) {
    // The finger must be held for detect_time after the later of touch and arming. For example,
    // arming at 100, a finger from 50 to 400 and a detect_time of 20 give a seen finger from 120
    // to 400.
    return t < f.second && t >= std::max(f.first, detect_armed_) + detect_time;
  });
}

bool Ra5131a::int_pin(Ns t) const { return sees_finger(t); }

void Ra5131a::update_int(Ns t) {
  const bool level = int_pin(t);
  // The callback fires only when the level changes.
  if (level == int_level_) return;
  int_level_ = level;
  if (on_int) on_int(level);
}

void Ra5131a::settle(Ns t) {
  // This injected loss of setup is applied once and then disarmed.
  if (t >= lose_setup_at) {
    lost_ = true;
    lose_setup_at = kNever;
  }
  if (t >= reset_done_) {
    // The soft reset completes: the register set returns to its reset values.
    reset_done_ = kNever;
    regs_.fill(0);
    regs_[kRegReset] = 0xAA;
    detect_armed_ = kNever;
    lost_ = false;
    frame_ready_ = kNever;
    otp_open_ = false;
  }
  update_int(t);
}

Ns Ra5131a::next_event(Ns now) const {
  // Returns the earliest time after last_fire_ at which the state changes by itself, or kNever if
  // there is none; now is unused.
  Ns ev = reset_done_ > last_fire_ ? reset_done_ : kNever;
  if (const auto touched = frames->touched()) {
    const Ns seen = detect_armed_ == kNever ? kNever : detect_armed_ + detect_time;
    // With a touch state from the source, finger lifts are not known, so only reset completion and
    // detection are scheduled.
    return *touched && seen > last_fire_ ? std::min(ev, seen) : ev;
  }
  for (const auto& f : finger_) {
    if (detect_armed_ != kNever) {
      const Ns seen = std::max(f.first, detect_armed_) + detect_time;
      if (seen < f.second && seen > last_fire_) ev = std::min(ev, seen);
    }
    // A lift changes the interrupt level, so it counts as an event too.
    if (f.second > last_fire_) ev = std::min(ev, f.second);
  }
  (void)now;
  return ev;
}

void Ra5131a::fire(Ns now) {
  last_fire_ = now;
  settle(now);
}

void Ra5131a::select(bool selected, Ns t) {
  if (selected == selected_) return;
  selected_ = selected;
  if (selected) {
    select_time_ = t;
    byte_index_ = 0;
    command_ = 0;
  } else if (command_ == 2 * kRegFrame && byte_index_ > 0) {
    if (FrameBurst* burst = bursts.last()) burst->release = t;
  }
}

uint8_t Ra5131a::exchange(uint8_t out, Ns t, uint32_t sck_hz) {
  if (!selected_) return 0xFF;
  settle(t);
  uint8_t in = 0xFF;
  if (byte_index_ == 0) {
    command_ = out;
    // The burst's start is moved back by the eight clocks of the command byte.
    if (out == 2 * kRegFrame) bursts.add({select_time_, t - cycles_ns(8, sck_hz), 0, 0, sck_hz});
  } else if (command_ & 1u) {
    // Only the first data byte of a write lands; later bytes are ignored.
    if (byte_index_ == 1) write_reg(command_ >> 1, out, t, sck_hz);
  } else if ((command_ >> 1) == kRegFrame) {
    const uint32_t i = byte_index_ - 1;
    in = i < frame_.size() ? frame_[i] : 0x00;
    if (FrameBurst* burst = bursts.last()) ++burst->bytes;
    // The frame counts as read only while a capture is open.
    frame_read_ = capture_open_;
  } else if (byte_index_ == 1) {
    in = read_reg(command_ >> 1, t, sck_hz);
  } else {
    in = 0x00;
  }
  ++byte_index_;
  return in;
}

void Ra5131a::capture_over() {
  // The frame source moves on only when the open capture's frame was actually read. Starting a new
  // capture resets frame_read_ without calling this.
  if (capture_open_ && frame_read_) frames->capture_done();
  capture_open_ = frame_read_ = false;
}

uint8_t Ra5131a::read_reg(uint8_t r, Ns t, uint32_t sck_hz) {
  uint8_t v;
  switch (r) {
    case kRegCapture:
      // Bit 0 means the frame is ready. The lost-setup bits are added to both status registers.
      v = static_cast<uint8_t>((t >= frame_ready_ ? 0x01 : 0x00) | (lost_ ? kLostBits : 0));
      break;
    case kRegFinger:
      v = static_cast<uint8_t>((sees_finger(t) ? 0x01 : 0x00) | (lost_ ? kLostBits : 0));
      break;
    case kRegSampleHigh: v = static_cast<uint8_t>(frame_samples_.value_or(samples)[sample_] >> 8); break;
    case kRegSampleLow:
      v = static_cast<uint8_t>(frame_samples_.value_or(samples)[sample_]);
      // Reading the low byte advances to the next sample, with wrap-around, so each sample must be
      // read high byte first.
      sample_ = (sample_ + 1) % samples.size();
      break;
    // While OTP is open, the data register reads the OTP byte at the current address, wrapped to
    // the OTP size.
    case kRegOtpData: v = otp_open_ ? otp[otp_addr_ % otp.size()] : regs_[r]; break;
    default: v = regs_[r & 0x7F]; break;
  }
  reads.add({t, r, v, sck_hz});
  return v;
}

void Ra5131a::write_reg(uint8_t r, uint8_t v, Ns t, uint32_t sck_hz) {
  writes.add({t, r, v, sck_hz});
  switch (r) {
    case kRegMode:
      if (v == kModeSleep) capture_over();
      regs_[r] = v;
      detect_armed_ = v == kModeDetect ? t : kNever;
      if (v == kModeCapture || v == kModeGain) {
        ++captures_;
        sample_ = 0;
        capture_open_ = true;
        frame_read_ = false;
        if (lose_setup_on_capture) {
          lose_setup_on_capture = false;
          lost_ = true;
        }
        frame_ = frames->frame({t, finger_present(t), v == kModeGain, captures_});
        // Frames from the source are padded with zeros, or cut, to the frame size.
        frame_.resize(MP_FRAME_SIZE, 0);
        frame_samples_ = frames->register_samples();
        // With captures_hang set, the frame never becomes ready.
        frame_ready_ = captures_hang ? kNever : t + capture_time;
      } else {
        frame_ready_ = kNever;
      }
      update_int(t);
      break;
    case kRegReset:
      // Only 0x55 starts a soft reset; any other value is just stored.
      if (v != 0x55) {
        regs_[r] = v;
        break;
      }
      ++soft_resets;
      capture_over();
      regs_[r] = 0x00;
      reset_fails_ = failing_resets > 0;
      // UINT32_MAX makes every reset fail. A failed reset never completes, so setup stays lost.
      if (failing_resets > 0 && failing_resets != UINT32_MAX) --failing_resets;
      reset_done_ = reset_fails_ ? kNever : t + reset_time;
      break;
    case kRegCapture:
      if (v == 0x00) frame_ready_ = kNever;
      break;
    case kRegOtpCtrl:
      regs_[r] = v;
      // OTP opens after 0x85 followed by 0xEA. Then 0x77 steps the address and 0x8A closes it.
      if (v == 0x85) {
        otp_unlock_ = 1;
      } else if (v == 0xEA && otp_unlock_ == 1) {
        otp_open_ = true;
        otp_addr_bytes_ = 0;
        otp_unlock_ = 0;
      } else if (v == 0x77 && otp_open_) {
        ++otp_addr_;
      } else if (v == 0x8A) {
        otp_open_ = false;
      }
      break;
    case kRegOtpData:
      // After opening, the first two data writes set the address, low byte first; later writes go
      // to the register.
      if (otp_open_ && otp_addr_bytes_ < 2) {
        otp_addr_ = otp_addr_bytes_ == 0 ? v : static_cast<uint16_t>(otp_addr_ | v << 8);
        ++otp_addr_bytes_;
      } else {
        regs_[r] = v;
      }
      break;
    default: regs_[r & 0x7F] = v; break;
  }
}

}  // namespace qv03
