/*
 * Runs the system control block: clock switching through the boot ROM, oscillator trim, analog
 * power, USB PHY bits, per-module clock and reset bits, and busy-wait delays. SCM_SetSysClk is the
 * one place that keeps gSysClk, SystemFrequency, gCntMs, gCntUs and the boot ROM's timing words in
 * step with the chosen clock. The delays, and users of SCM_GetSysClk such as SPI_Init, read those
 * values afterwards. Each AMODENCTRL write is wrapped by SCM_RegWrEn and scm_lock. The boot ROM
 * table must be filled before SCM_SetSysClk is called.
 */
#include "scm.h"

#include "efc.h"
#include "qv03_port.h"
#include "rom_func.h"

/* The boot ROM hands over at 12 MHz. */
FW_RAM uint8_t gSysClk = SYS_CLK_12M;
FW_RAM uint32_t SystemFrequency = 12000000u;
/* 976 and 1 match the SYS_CLK_12M row of kClockRows, so delays are right before any clock change. */
FW_RAM uint16_t gCntMs = 976u;
FW_RAM uint8_t gCntUs = 1u;

/* Per clock selection: flash timing, delay counts and the boot ROM's timing words. */
typedef struct {
  uint32_t tc1;
  uint32_t tc0;
  uint16_t cnt_ms;
  uint8_t cnt_us;
  uint32_t rom_word20;
  uint32_t rom_word24;
  uint32_t rom_word28;
} ClockRow;

/* Indexed by SYS_CLK selection 0..3, that is 6, 12, 24 and 48 MHz. */
static const ClockRow kClockRows[4] = {
    {0x22111112u, 0x02020200u, 367u, 1u, 0u, 0u, 1500u},
    {0x22111112u, 0x02020400u, 976u, 1u, 0u, 0u, 3000u},
    {0x22111112u, 0x02020800u, 1954u, 1u, 2u, 2u, 6000u},
    {0x22211114u, 0x02040F00u, 3351u, 3u, 7u, 7u, 12000u},
};

uint32_t SCM_RegWrEn(void) {
  WR32(SCM_REGWP0, QV03_REGWP0_KEY1);
  WR32(SCM_REGWP0, QV03_REGWP0_KEY2);
  WR32(SCM_REGWP0, QV03_REGWP0_KEY3);
  /* The three keys must arrive in this order; the function returns 0 when the readback shows
     SCM_REGWP_OPEN and 1 otherwise. */
  return (RD32(SCM_REGWP0) & SCM_REGWP_OPEN) ? 0u : 1u;
}

static void scm_lock(void) { WR32(SCM_REGWP0, 0u); }

uint32_t SCM_SetSysClk(uint32_t sel) {
  /* Selections above 3 are rejected before any register changes. */
  if (sel > SYS_CLK_48M) return 1u;
  if ((RD32(SCM_AMODENCTRL) & AMODENCTRL_HFROSC) == 0u) {
    SCM_RegWrEn();
    WR32(SCM_AMODENCTRL, RD32(SCM_AMODENCTRL) | AMODENCTRL_HFROSC);
    scm_lock();
  }
  WR32(SCM_SYSCLKCTRL, RD32(SCM_SYSCLKCTRL) | SYSCLKCTRL_HFCLK);
  /* On a ROM failure, for example through the stub table, the globals keep describing the previous
     clock. */
  if (rom_SCM_SetSysClk(sel) != 0u) return 1u;
  gSysClk = (uint8_t)sel;
  /* For example, sel 2 gives 6 MHz << 2 = 24 MHz. */
  SystemFrequency = 6000000u << sel;
  const ClockRow* row = &kClockRows[sel];
  EFC_ConfigTiming(0u, row->tc1, row->tc0);
  gCntMs = row->cnt_ms;
  gCntUs = row->cnt_us;
  WR32(QV03_BOOT_VAR_TIMING0, row->rom_word20);
  WR32(QV03_BOOT_VAR_TIMING1, row->rom_word24);
  WR32(QV03_BOOT_VAR_TICKS, row->rom_word28);
  return 0u;
}

uint32_t SCM_GetSysClk(void) { return SystemFrequency; }

uint32_t SCM_LoadHFRoscTrim(void) {
  uint32_t ctrl = RD32(SCM_HFROSCCTRL);
  const uint32_t grade = (ctrl & HFROSCCTRL_GRADE_MASK) >> HFROSCCTRL_GRADE_SHIFT;
  /* The grade in bits 18..19 picks one 16-bit word at flash offset 0x40420 + 2*grade, of which the
     low 12 bits are used. */
  const uint32_t trim = RD16(QV03_FLASH_BASE + QV03_TRIM_OFFSET + 2u * grade) & 0xFFFu;
  /* 0xFFF means the word holds no trim; the register is then left untouched and the function
     returns 1. */
  if (trim == 0xFFFu) return 1u;
  ctrl &= ~(HFROSCCTRL_GRADE_MASK | HFROSCCTRL_TRIM_MASK);
  /* Trim bits 10..11 become the new grade and bits 0..9 the trim: for example, 0x5A3 gives grade 1
     and trim 0x1A3. */
  ctrl |= ((trim >> 10) & 3u) << HFROSCCTRL_GRADE_SHIFT;
  ctrl |= (trim & 0x3FFu) << HFROSCCTRL_TRIM_SHIFT;
  WR32(SCM_HFROSCCTRL, ctrl);
  return 0u;
}

void SCM_AnModPowerEnable(uint32_t mask) {
  SCM_RegWrEn();
  WR32(SCM_AMODENCTRL, RD32(SCM_AMODENCTRL) | mask);
  scm_lock();
}

void SCM_AnModPowerDisable(uint32_t mask) {
  SCM_RegWrEn();
  WR32(SCM_AMODENCTRL, RD32(SCM_AMODENCTRL) & ~mask);
  scm_lock();
}

void SCM_UsbPhySet(void) { WR32(SCM_USBPHYCTRL, RD32(SCM_USBPHYCTRL) | USBPHYCTRL_PHYSEL | USBPHYCTRL_PHYMOD); }
void SCM_EnableUsbPuRes(void) { WR32(SCM_USBPHYCTRL, RD32(SCM_USBPHYCTRL) | USBPHYCTRL_PURES); }
void SCM_DisableUsbPuRes(void) { WR32(SCM_USBPHYCTRL, RD32(SCM_USBPHYCTRL) & ~USBPHYCTRL_PURES); }
/* id is a bit position from the module numbers, so ID_SPI1 (27) sets bit 27. */
void SCM_EnableModClk(uint32_t id) { WR32(SCM_MODCLKCTRL, RD32(SCM_MODCLKCTRL) | (1u << id)); }
void SCM_DisableModClk(uint32_t id) { WR32(SCM_MODCLKCTRL, RD32(SCM_MODCLKCTRL) & ~(1u << id)); }
/* A set MODRSTCTRL bit means the module is running, so Release sets the bit and Keep clears it. */
void SCM_ReleaseModRst(uint32_t id) { WR32(SCM_MODRSTCTRL, RD32(SCM_MODRSTCTRL) | (1u << id)); }
void SCM_KeepModRst(uint32_t id) { WR32(SCM_MODRSTCTRL, RD32(SCM_MODRSTCTRL) & ~(1u << id)); }

/* This spins n * (gCntMs + 1) turns, for example 977 turns per millisecond at 12 MHz. */
void _delay_ms(uint32_t n) { port_spin(n * ((uint32_t)gCntMs + 1u)); }
/* The count is (gCntUs + 1) * (n + 1), so n = 0 still spins gCntUs + 1 turns; at 48 MHz, 5 µs is 4
   * 6 = 24 turns. */
void _delay_us(uint32_t n) { port_spin(((uint32_t)gCntUs + 1u) * (n + 1u)); }
