/*
 * Drives timers 0..2 through per-timer tables of base address and module number. Each CTRL write
 * goes through write_ctrl, which stamps QV03_TMR_KEY into the top byte, and read_ctrl strips that
 * byte so read-modify-write works on the low 24 bits. TMR_Init leaves the enable bit clear;
 * TMR_Start and TMR_Stop flip it, and TMR_ClrCnt zeroes COUNT while the timer is disabled.
 */
#include "tmr.h"

#include "gpio.h"
#include "qv03_port.h"
#include "scm.h"

static const uint32_t kBase[3] = {T0_BASE, T1_BASE, T2_BASE};
static const uint32_t kModule[3] = {ID_T0, ID_T1, ID_T2};

/* Every control write carries the register's key in its top byte. */
static void write_ctrl(uint32_t n, uint32_t ctrl) {
  WR32(kBase[n] + TMR_CTRL, (ctrl & 0x00FFFFFFu) | ((uint32_t)QV03_TMR_KEY << TMR_CTRL_KEY_SHIFT));
}

static uint32_t read_ctrl(uint32_t n) { return RD32(kBase[n] + TMR_CTRL) & 0x00FFFFFFu; }

uint32_t TMR_Init(uint32_t n, uint32_t limit, uint32_t clock, uint32_t mode) {
  if (n > 2u || mode < 1u || mode > 3u || clock > 3u) return 1u;
  SCM_EnableModClk(kModule[n]);
  SCM_ReleaseModRst(kModule[n]);
  WR32(kBase[n] + TMR_LIMIT, limit);
  WR32(kBase[n] + TMR_COUNT, 0u);
  /* mode fits in bits 0..1 and the clock in bits 6..7, so TMR_CTRL_EN (bit 4) stays clear until
     TMR_Start. */
  write_ctrl(n, mode | (clock << TMR_CTRL_CLK_SHIFT));
  /* Clock source 3 routes pin A24 + n to FUNC1: A24 for T0, A26 for T2. */
  if (clock == 3u) GPIO_Init(GPIO_PORT_A, 24u + n, FUNC1);
  return 0u;
}

uint32_t TMR_Start(uint32_t n) {
  if (n > 2u) return 1u;
  write_ctrl(n, read_ctrl(n) | TMR_CTRL_EN);
  return 0u;
}

uint32_t TMR_Stop(uint32_t n) {
  if (n > 2u) return 1u;
  write_ctrl(n, read_ctrl(n) & ~TMR_CTRL_EN);
  return 0u;
}

uint32_t TMR_ClrCnt(uint32_t n) {
  if (n > 2u) return 1u;
  const uint32_t ctrl = read_ctrl(n);
  /* COUNT is cleared with the timer disabled, then the saved control word is restored, so a timer
     that was running carries on. */
  write_ctrl(n, ctrl & ~TMR_CTRL_EN);
  WR32(kBase[n] + TMR_COUNT, 0u);
  write_ctrl(n, ctrl);
  return 0u;
}

uint32_t TMR_GetCnt(uint32_t n, uint32_t* out) {
  if (n > 2u) return 1u;
  *out = RD32(kBase[n] + TMR_COUNT);
  return 0u;
}
