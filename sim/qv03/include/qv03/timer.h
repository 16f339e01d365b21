// A timer (T0Regs..T2Regs): COUNT runs at its clock source while enabled; in mode 3 the chip
// resets when COUNT reaches LIMIT. Control writes without the key in their top byte are refused.
#pragma once

#include <cstdint>

#include "QV03_Device.h"
#include "qv03/sim_time.h"

namespace qv03 {

class Chip;

class Timer {
 public:
  Timer(Chip& chip, int index) : chip_(chip), index_(index) {}
  void reset();
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);

  uint32_t count() const;
  bool enabled() const { return (ctrl_ & TMR_CTRL_EN) != 0; }
  uint32_t mode() const { return ctrl_ & TMR_CTRL_MODE_MASK; }
  uint32_t limit() const { return limit_; }
  uint32_t ctrl() const { return ctrl_; }
  // The system clock is about to change: the count so far is kept at the old rate.
  void rebase();
  // Virtual time at which a watchdog count reaches its limit.
  Ns next_event() const;
  void fire(Ns now);

 private:
  uint32_t hz() const;
  Chip& chip_;
  int index_;
  uint32_t ctrl_ = 0, limit_ = 0;
  uint64_t base_count_ = 0;
  Ns base_time_ = 0;
};

}  // namespace qv03
