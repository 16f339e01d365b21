// The RA5131A capacitive sensor (72 rows x 64 columns) on the module's SPI bus.
//
// Bus: each chip-select cycle starts with a command byte: 2r + 1 writes register r with the next
// byte; 2r reads register r into the following bytes; reading register 9 (0x12) streams the
// captured frame. Registers: 0x30 mode (0x00 configuration, 0x33 finger detection, 0x55 capture,
// 0xAA gain-check capture, 0xCC sleep); 0x38 soft reset (write 0x55: reads 0x00 at once, 0xAA
// when done); 0x39 capture status (bit 0 frame ready; bits 1 and 4 the set-up was lost; writing
// 0 clears it); 0x14 finger status (bit 0 finger; bits 1 and 4 as 0x39); 0x16, 0x17 register
// samples (high, low); 0x63, 0x64 OTP access. The interrupt pin (A0 on the module) is high while
// detection mode sees a finger.
//
// Frames come from a FrameSource, which takes any packed frame; fingers come and go by a
// schedule of times, or as the source says (a source that follows a schedule of captures decides
// what lies on the sensor, and may give the register samples of each capture too). For a test
// that turns them on, logs record every register write and read and every frame burst with its
// virtual time.
// Faults: soft resets that never complete, a lost set-up from a given time, captures that never
// finish.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "module_protocol.h"
#include "platform/recording.h"
#include "qv03/sim_time.h"

namespace qv03 {

struct CaptureInfo {
  Ns time = 0;
  bool finger = false;      // a finger is on the sensor
  bool gain_check = false;  // mode 0xAA
  uint32_t index = 0;       // captures so far
};

using RegisterSamples = std::array<uint16_t, MP_REG_SAMPLE_COUNT>;

// Supplies the packed frames (MP_FRAME_SIZE bytes) that the sensor reads out.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Called once per capture, when the capture starts.
  virtual std::vector<uint8_t> frame(const CaptureInfo& info) = 0;
  // The register samples the sensor reads after the capture frame() was last called for; none:
  // the sensor's own `samples`.
  virtual std::optional<RegisterSamples> register_samples() const { return std::nullopt; }
  // Whether something lies on the sensor now; none: the times of finger_on() decide.
  virtual std::optional<bool> touched() const { return std::nullopt; }
  // Called when the module is done with the capture frame() was last called for: its frame was
  // read out, and then the sensor was sent to sleep or reset.
  virtual void capture_done() {}
};

// One frame while a finger is on the sensor, another for the empty sensor.
class FixedFrames final : public FrameSource {
 public:
  FixedFrames(std::vector<uint8_t> finger, std::vector<uint8_t> empty)
      : finger_(std::move(finger)), empty_(std::move(empty)) {}
  std::vector<uint8_t> frame(const CaptureInfo& info) override { return info.finger ? finger_ : empty_; }

 private:
  std::vector<uint8_t> finger_, empty_;
};

// The frames a fresh sensor model delivers: fixed byte patterns, different for finger and empty.
std::vector<uint8_t> default_finger_frame();
std::vector<uint8_t> default_empty_frame();

struct SensorAccess {
  Ns time;
  uint8_t reg;
  uint8_t value;
  uint32_t sck_hz;  // the bus clock of the access
};

struct FrameBurst {
  Ns select = 0;         // chip select taken
  Ns command_start = 0;  // the command byte began to shift
  uint32_t bytes = 0;    // frame bytes clocked out
  Ns release = 0;        // chip select released
  uint32_t sck_hz = 0;
};

class Ra5131a {
 public:
  Ra5131a();

  // Power-on: registers to their reset values, the set-up lost until a soft reset completes
  // (OTP, schedule and faults stay).
  void power_on();

  // ---- bus ----
  void select(bool selected, Ns t);
  uint8_t exchange(uint8_t out, Ns t, uint32_t sck_hz);
  bool int_pin(Ns t) const;
  Ns next_event(Ns now) const;
  void fire(Ns now);
  // Called when the interrupt pin changes: (level).
  std::function<void(bool)> on_int;

  // ---- what it senses ----
  std::shared_ptr<FrameSource> frames;
  void finger_on(Ns from, Ns until = kNever) { finger_.push_back({from, until}); }
  bool finger_present(Ns t) const;
  std::array<uint8_t, 0x400> otp{};  // at 0x194 the four check bytes (fp_formats.h's check pairs)
  RegisterSamples samples{};
  Ns capture_time = ms(12);
  Ns reset_time = ms(2);
  Ns detect_time = ms(2);  // detection mode sees a finger this long after it is armed or touched

  // ---- faults ----
  uint32_t failing_resets = 0;  // this many soft resets never complete (UINT32_MAX: none do)
  Ns lose_setup_at = kNever;    // from then on the set-up reads as lost until a soft reset
  bool captures_hang = false;   // a capture never reports its frame
  bool lose_setup_on_capture = false;  // the next capture loses the set-up (once)

  // ---- observation ----
  // Logs, each off until turned on; then the first kLogLimit since its last clear.
  static constexpr std::size_t kLogLimit = 1000000;
  platform::Recording<SensorAccess> writes{kLogLimit};
  platform::Recording<SensorAccess> reads{kLogLimit};
  platform::Recording<FrameBurst> bursts{kLogLimit};
  uint32_t soft_resets = 0;     // 0x55 written to 0x38
  uint8_t mode() const { return regs_[0x30]; }
  const std::vector<uint8_t>& last_frame() const { return frame_; }

 private:
  uint8_t read_reg(uint8_t r, Ns t, uint32_t sck_hz);
  void write_reg(uint8_t r, uint8_t v, Ns t, uint32_t sck_hz);
  // Applies what has happened by t: a lost set-up, a finished soft reset, the interrupt pin.
  void settle(Ns t);
  void update_int(Ns t);
  bool sees_finger(Ns t) const;
  // The sensor is sent to sleep or reset: a capture whose frame was read out is over.
  void capture_over();

  std::array<uint8_t, 0x80> regs_{};
  std::vector<std::pair<Ns, Ns>> finger_;
  bool selected_ = false;
  Ns select_time_ = 0;
  Ns last_fire_ = 0;
  uint32_t byte_index_ = 0;
  uint8_t command_ = 0;
  bool lost_ = false;
  Ns reset_done_ = kNever;   // a soft reset completes
  bool reset_fails_ = false;
  Ns frame_ready_ = kNever;
  std::vector<uint8_t> frame_;
  std::optional<RegisterSamples> frame_samples_;  // the source's register samples of the last capture
  bool capture_open_ = false;  // a capture started, and the module is not done with it yet
  bool frame_read_ = false;    // its frame was read out
  uint32_t captures_ = 0;
  uint32_t sample_ = 0;
  bool otp_open_ = false;
  int otp_unlock_ = 0;
  int otp_addr_bytes_ = 0;
  uint16_t otp_addr_ = 0;
  bool int_level_ = false;
  Ns detect_armed_ = kNever;  // detection mode entered
};

}  // namespace qv03
