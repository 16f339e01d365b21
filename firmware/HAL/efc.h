/* Flash controller. Flash offsets are from QV03_FLASH_BASE; pages are 1 KB. Erasing and
 * programming go through the boot ROM and need the write-permission key of the range in WREN. */
#ifndef QV03_EFC_H
#define QV03_EFC_H

#include <stdint.h>

#include "QV03_Device.h"

/* Results of EFC_WriteInfo. */
#define EFC_OK 0u
#define EFC_ERASE_FAILED 1u   /* a page stayed non-blank after its erase retries */
#define EFC_PROGRAM_FAILED 2u /* a page did not read back as written */
#define EFC_BAD_RANGE 3u      /* nothing to write, or a range outside the flash */

#define EFC_ERASE_TRIES 31u

void EFC_WrProtect(uint32_t key);
uint32_t EFC_ConfigTiming(uint32_t mode, uint32_t tc1, uint32_t tc0);
uint32_t EFC_Program(const uint32_t* src, uint32_t offset, uint32_t words);
uint32_t EFC_PageProg(uint32_t offset, const uint32_t* page);
uint32_t EFC_IsEraseOK(uint32_t first_page, uint32_t last_page);
uint32_t EFC_Erase(uint32_t offset, uint32_t pages);
uint32_t EFC_WriteInfo(const uint8_t* buf, uint32_t offset, uint32_t len);
uint32_t EFC_ReadInfo(uint8_t* buf, uint32_t offset, uint32_t len);
uint32_t EFC_ReadChipSN(uint8_t* buf, uint32_t* len);
uint32_t EFC_ClrProgFlag(uint32_t key);
uint32_t EFC_ChipErase(void);

#endif
