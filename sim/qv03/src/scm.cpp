/*
 * Simulates the system control module's registers. Reset loads fixed clock and module values
 * together with the chip's ID and grade, and the system clock rate is derived from the clock
 * control and oscillator enable bits. AMODENCTRL needs a three-key sequence on REGWP0, and the
 * SRAM keys need one key on REGWP1; blocked or unknown accesses are reported to the chip as
 * violations. Clock writes notify the chip first, and writes to module clock, module reset or USB
 * PHY make the USB model recheck its connection.
 */
#include "qv03/scm.h"

#include "qv03/chip.h"

namespace qv03 {

namespace {
constexpr uint32_t kSlowClockHz = 32768;
// Reset values: the boot ROM's 12 MHz from the oscillator; GPIO and the flash controller run.
constexpr uint32_t kSysClkReset = SYSCLKCTRL_HFCLK | (SYS_CLK_12M << SYSCLKCTRL_SEL_SHIFT) | SYSCLKCTRL_CLKEN;
constexpr uint32_t kModReset = (1u << ID_SCM) | (1u << ID_GPIO) | (1u << ID_EFC);
}  // namespace

void Scm::reset(uint32_t id, uint32_t grade) {
  socid = id;
  sysclkctrl = kSysClkReset;
  modclkctrl = modrstctrl = kModReset;
  amodenctrl = 0x0003FFFFu;
  // Bits 0-1 of the grade go into the grade field, and the trim field starts at 0x200.
  hfroscctrl = (grade & 3u) << HFROSCCTRL_GRADE_SHIFT | 0x200u << HFROSCCTRL_TRIM_SHIFT;
  usbphyctrl = 0;
  memremap = 0;
  sram_addr_key = sram_data_key = 0;
  regwp1_open = false;
  unlock_step_ = 0;
}

uint32_t Scm::system_hz() const {
  // Both the HF clock select and the oscillator enable are needed. For example, a selection of 1
  // gives 6 MHz << 1 = 12 MHz; without both bits the slow clock runs.
  if ((sysclkctrl & SYSCLKCTRL_HFCLK) && (amodenctrl & AMODENCTRL_HFROSC)) return 6000000u << selection();
  return kSlowClockHz;
}

void Scm::select_clock(uint32_t sel) {
  // The chip is notified before the selection changes.
  chip_.clock_changing();
  sysclkctrl = (sysclkctrl & ~SYSCLKCTRL_SEL_MASK) | (sel << SYSCLKCTRL_SEL_SHIFT);
}

uint32_t Scm::read(uint32_t offset) {
  switch (offset + SCM_BASE) {
    case SCM_SOCID: return socid;
    case SCM_REGWP0: return unlocked() ? SCM_REGWP_OPEN : 0u;
    case SCM_REGWP1: return regwp1_open ? SCM_REGWP_OPEN : 0u;
    case SCM_SYSCLKCTRL: return sysclkctrl;
    case SCM_MODCLKCTRL: return modclkctrl;
    case SCM_MODRSTCTRL: return modrstctrl;
    case SCM_AMODENCTRL: return amodenctrl;
    case SCM_HFROSCCTRL: return hfroscctrl;
    case SCM_USBPHYCTRL: return usbphyctrl;
    case SCM_MEMREMAP: return memremap;
    case SCM_SRAM_ADDR_KEY: return sram_addr_key;
    case SCM_SRAM_DATA_KEY: return sram_data_key;
    default: chip_.violation("read of an unknown system-control register"); return 0;
  }
}

void Scm::write(uint32_t offset, uint32_t value) {
  const uint32_t addr = offset + SCM_BASE;
  // Every write is logged, including unknown and refused ones.
  writes.add({chip_.now(), addr, value});
  switch (addr) {
    case SCM_REGWP0: {
      static constexpr uint32_t kKeys[3] = {QV03_REGWP0_KEY1, QV03_REGWP0_KEY2, QV03_REGWP0_KEY3};
      // Writing 0 restarts the sequence. A wrong key also restarts it, but the first key restarts
      // at step 1, so KEY1, KEY2, KEY1 leaves step 1. Once step 3 is reached, any later write
      // falls back to step 0, or to step 1 for the first key.
      if (value == 0) {
        unlock_step_ = 0;
      } else if (unlock_step_ < 3 && value == kKeys[unlock_step_]) {
        ++unlock_step_;
      } else {
        unlock_step_ = value == kKeys[0] ? 1 : 0;
      }
      return;
    }
    case SCM_REGWP1:
      regwp1_open = value == QV03_REGWP1_KEY;
      // Writing 0 closes the register silently; any other wrong value also closes it and is
      // reported.
      if (value != 0 && !regwp1_open) chip_.violation("wrong key for the second write-protect register");
      return;
    case SCM_SYSCLKCTRL:
      chip_.clock_changing();
      sysclkctrl = value;
      return;
    case SCM_MODCLKCTRL: modclkctrl = value; chip_.usb.check_connection(); return;
    case SCM_MODRSTCTRL: modrstctrl = value; chip_.usb.check_connection(); return;
    case SCM_AMODENCTRL:
      if (!unlocked()) return chip_.violation("AMODENCTRL written while the registers are locked");
      chip_.clock_changing();
      amodenctrl = value;
      return;
    case SCM_HFROSCCTRL: hfroscctrl = value; return;
    case SCM_USBPHYCTRL: usbphyctrl = value; chip_.usb.check_connection(); return;
    case SCM_MEMREMAP: memremap = value; return;
    case SCM_SRAM_ADDR_KEY:
    case SCM_SRAM_DATA_KEY:
      if (!regwp1_open) return chip_.violation("SRAM key written while the second write-protect register is closed");
      (addr == SCM_SRAM_ADDR_KEY ? sram_addr_key : sram_data_key) = value;
      return;
    default: chip_.violation("write of an unknown system-control register"); return;
  }
}

}  // namespace qv03
