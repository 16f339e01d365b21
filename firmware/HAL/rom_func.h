/* The boot ROM's function table: choosing the revision's table, and calling through it. */
#ifndef QV03_ROM_FUNC_H
#define QV03_ROM_FUNC_H

#include <stdint.h>

#include "QV03_Device.h"
#include "qv03_port.h"

/* Results of QVchipRomFuncInit: which table was written. */
#define ROM_TABLE_NONE 0u /* unrecognised chip: every entry is a stub that fails */
#define ROM_TABLE_A 'A'
#define ROM_TABLE_B 'B'

/* Fills the table at QV03_ROM_TABLE for the chip's boot-ROM revision; rev 1 forces table B. */
uint32_t QVchipRomFuncInit(uint32_t rev);
uint32_t RomFuncInit(uint32_t rev);

#define ROM_ENTRY(index, type) ((type)port_rom_entry((index), RD32(QV03_ROM_TABLE + 4u * (uint32_t)(index))))

static inline uint32_t rom_SCM_SetSysClk(uint32_t sel) { return ROM_ENTRY(ROM_SCM_SetSysClk, RomSetSysClk_t)(sel); }
static inline uint32_t rom_EFC_Program(const uint32_t* src, uint32_t offset, uint32_t words) {
  return ROM_ENTRY(ROM_EFC_Program, RomProgram_t)(src, offset, words);
}
static inline uint32_t rom_EFC_IsEraseOK(uint32_t first, uint32_t last) {
  return ROM_ENTRY(ROM_EFC_IsEraseOK, RomIsEraseOK_t)(first, last);
}
static inline uint32_t rom_EFC_Erase(uint32_t offset) { return ROM_ENTRY(ROM_EFC_Erase, RomErase_t)(offset); }
static inline uint32_t rom_EFC_PageProg(uint32_t offset, const uint32_t* page) {
  return ROM_ENTRY(ROM_EFC_PageProg, RomPageProg_t)(offset, page);
}
static inline uint32_t rom_EFC_ConfigTiming(uint32_t mode, uint32_t tc1, uint32_t tc0) {
  return ROM_ENTRY(ROM_EFC_ConfigTiming, RomConfigTiming_t)(mode, tc1, tc0);
}
static inline uint32_t rom_EFC_Chip_Erase(uint32_t param) {
  return ROM_ENTRY(ROM_EFC_Chip_Erase, RomChipErase_t)(param);
}

#endif
