/* Embedded flash controller of the QV12: write permission, page program, page and chip erase,
 * verify and the flash timing. Offsets are byte offsets in the 512 KB array. */
#ifndef EFC_H
#define EFC_H

#include <stdint.h>

#include "QV12.h"
#include "qv12_keys.h"

/* Per-4 KB write-permission keys of the protected block 0x78000-0x7EFFF. */
extern uint32_t nKeyPermission[QV12_BLOCK_KEY_COUNT];

/* System clock value that selects the slowest flash timing. */
#define EFC_TIMING_SLOWEST 0xFFFFFFFFu

/* Writes TC0-TC3 for a system clock of hz: the first row of the timing table whose limit hz does
 * not exceed. */
void EFC_ConfigTiming(uint32_t hz);

/* Writes the write-permission keys for the page at offset o: CHK0 by region, and CHK1 for the
 * protected block when the controller asks for block keys. */
void EFC_MpuWrEnable(uint32_t o);

/* Programs the 512-byte page at o (rounded down to a page) from buf in eight 64-byte bursts.
 * Bytes of the page at or beyond len are programmed as 0xFF; no byte of buf at or beyond len is
 * read. 0 when every burst passed, 1 on a smart-program failure. */
int EFC_PageProg(uint32_t o, const uint8_t *buf, uint32_t len);

/* Erases count pages from page offset p. 0, or 1 on the first smart-erase failure. */
int EFC_Erase(uint32_t p, uint32_t count);

/* Erases the whole array. Reads no fail flag: verify afterwards with EFC_IsEraseOK. */
void EFC_ChipErase(void);

/* Verifies n words from offset o, page by page (ev: 0 erase verify). 0 when the controller
 * counts no error, 1 at the first chunk with errors. */
int EFC_IsEraseOK(uint32_t o, uint32_t n, uint32_t ev);

#endif /* EFC_H */
