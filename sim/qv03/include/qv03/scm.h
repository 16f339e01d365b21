// System control module (ScmRegs): clock selection, module clocks and resets, analog power with
// its register unlock, oscillator trim, USB PHY and pull-up, and the SRAM scrambling keys.
#pragma once

#include <cstdint>
#include <vector>

#include "QV03_Device.h"
#include "platform/recording.h"
#include "qv03/sim_time.h"

namespace qv03 {

class Chip;

struct RegWrite {
  Ns time;
  uint32_t addr;
  uint32_t value;
};

class Scm {
 public:
  explicit Scm(Chip& chip) : chip_(chip) {}
  void reset(uint32_t socid, uint32_t grade);
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);

  // The system clock now: 6 MHz << selection from the oscillator, else the 32 kHz clock.
  uint32_t system_hz() const;
  uint32_t selection() const { return (sysclkctrl & SYSCLKCTRL_SEL_MASK) >> SYSCLKCTRL_SEL_SHIFT; }
  bool module_on(uint32_t id) const { return ((modclkctrl & modrstctrl) >> id) & 1u; }
  bool unlocked() const { return unlock_step_ == 3; }
  // Sets the selection bits (the boot ROM's clock primitive).
  void select_clock(uint32_t sel);

  uint32_t socid = QV03_SOCID;
  uint32_t sysclkctrl = 0, modclkctrl = 0, modrstctrl = 0, amodenctrl = 0, hfroscctrl = 0;
  uint32_t usbphyctrl = 0, memremap = 0, sram_addr_key = 0, sram_data_key = 0;
  bool regwp1_open = false;
  // Every write, in order, for a test that turns it on (the first kWriteLimit since the last
  // clear).
  static constexpr std::size_t kWriteLimit = 100000;
  platform::Recording<RegWrite> writes{kWriteLimit};

 private:
  void clock_changed();
  Chip& chip_;
  int unlock_step_ = 0;
};

}  // namespace qv03
