/*
 * Chip set-up run from reset: clears the boot-variable words, records clock and tick values, maps
 * vectors to flash, then loads the ROM table and trim.
 */
#include "system_QV03.h"

#include "QV03_Device.h"
#include "qv03_port.h"
#include "rom_func.h"
#include "scm.h"

uint32_t SYS_GenSramKey(void) { return QV03_SRAM_KEY; }

void SystemInit(void) {
  for (uint32_t i = 0; i < QV03_BOOT_VARS_SIZE / 4u; ++i) WR32(QV03_BOOT_VARS + 4u * i, 0u);
  WR32(QV03_BOOT_VAR_CLOCK, 12000000u);
  WR32(QV03_BOOT_VAR_TICKS, 3000u);
  WR32(SCM_MEMREMAP, 2u); /* vector table in flash */
  RomFuncInit(0u);
  SCM_LoadHFRoscTrim();
}
