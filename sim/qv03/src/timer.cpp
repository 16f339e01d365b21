/*
 * Keeps a timer count without stepping it. The count is a base count and base time, worked out on
 * demand from the time since then and the chosen clock. Every register write first rebases, so a
 * new clock, limit or count takes effect from that moment. In mode 3 the count stops at the limit.
 * next_event gives the time it gets there, and fire then stops the timer and asks for a watchdog
 * reset. In other modes the count wraps past the limit.
 */
#include "qv03/timer.h"

#include "qv03/chip.h"

namespace qv03 {

namespace {
constexpr uint32_t kSlowClockHz = 32768;
}

void Timer::reset() {
  ctrl_ = limit_ = 0;
  base_count_ = 0;
  base_time_ = chip_.now();
}

uint32_t Timer::hz() const {
  switch ((ctrl_ >> TMR_CTRL_CLK_SHIFT) & 3u) {
    case 0: return chip_.system_hz();
    case 1: return kSlowClockHz;
    default: return 0;  // the timer's pin: nothing drives it on this board
  }
}

uint32_t Timer::count() const {
  if (!enabled()) return static_cast<uint32_t>(base_count_);
  const Ns elapsed = chip_.now() - base_time_;
  // 400 ms at 12 MHz adds 400000000 * 12000000 / 1e9 = 4,800,000 counts; the 64-bit product keeps
  // long spans from overflowing.
  const uint64_t c = base_count_ + static_cast<uint64_t>(elapsed) * hz() / 1000000000u;
  if (mode() == 3) return static_cast<uint32_t>(std::min<uint64_t>(c, limit_));
  // A limit of 0 counts freely to the 32-bit wrap; a limit of 9 counts 0 to 9 and repeats.
  return limit_ ? static_cast<uint32_t>(c % (static_cast<uint64_t>(limit_) + 1)) : static_cast<uint32_t>(c);
}

void Timer::rebase() {
  base_count_ = count();
  base_time_ = chip_.now();
}

Ns Timer::next_event() const {
  if (!enabled() || mode() != 3 || hz() == 0) return kNever;
  // Already at the limit: the event is due at once.
  if (base_count_ >= limit_) return base_time_;
  const uint64_t left = limit_ - base_count_;
  // The first nanosecond at which the count has reached the limit.
  return base_time_ + (left * 1000000000u + hz() - 1) / hz();
}

void Timer::fire(Ns now) {
  // Calls before the limit is reached do nothing.
  if (next_event() > now) return;
  // The watchdog resets the chip; the reset stops this timer.
  rebase();
  ctrl_ &= ~TMR_CTRL_EN;
  chip_.request_reset(ResetCause::Watchdog);
}

uint32_t Timer::read(uint32_t offset) {
  switch (offset) {
    case TMR_CTRL: return ctrl_;
    case TMR_LIMIT: return limit_;
    case TMR_COUNT: return count();
    default: return 0;
  }
}

void Timer::write(uint32_t offset, uint32_t value) {
  const uint32_t module = index_ == 0 ? ID_T0 : index_ == 1 ? ID_T1 : ID_T2;
  if (!chip_.scm.module_on(module)) return chip_.violation("timer " + std::to_string(index_) + " written while stopped");
  rebase();
  switch (offset) {
    case TMR_CTRL:
      // The top byte must hold the key, and it is dropped, so ctrl_ keeps only the low 24 bits.
      if ((value >> TMR_CTRL_KEY_SHIFT) != QV03_TMR_KEY) {
        return chip_.violation("timer " + std::to_string(index_) + " control written without its key");
      }
      ctrl_ = value & 0x00FFFFFFu;
      break;
    case TMR_LIMIT: limit_ = value; break;
    // Set after the rebase, so counting resumes from the written value.
    case TMR_COUNT: base_count_ = value; break;
    default: break;
  }
}

}  // namespace qv03
