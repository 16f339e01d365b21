/* Entry points of the QV12 flash algorithm, called by the flash programming host after it has
 * loaded the algorithm into RAM. Arguments and results are 32-bit; 0 is success. */
#ifndef FLASHPRG_H
#define FLASHPRG_H

#include <stdint.h>

/* adr: device base; clk and fnc are not used. Bypasses the cache; sets the clock once per load. */
int Init(uint32_t adr, uint32_t clk, uint32_t fnc);
/* Restores the cache. fnc is not used. */
int UnInit(uint32_t fnc);
/* Erases the whole array and verifies it blank: 1 when the verify finds errors. */
int EraseChip(void);
/* Erases the 8 KB sector at adr page by page: 1 at the first failing page. */
int EraseSector(uint32_t adr);
/* Verifies sz bytes (in words) at adr blank: 0 blank, 1 not. pat is not used. */
int BlankCheck(uint32_t adr, uint32_t sz, uint32_t pat);
/* Programs sz bytes from buf at adr (a multiple of 512) page by page; the last page is filled up
 * with 0xFF. 1 for an unaligned adr or at the first failing page. */
int ProgramPage(uint32_t adr, uint32_t sz, const uint8_t *buf);

/* Read-write state of one load. */
extern uint32_t nFlag;      /* 1 once the clock has been set */
extern uint32_t base_adr;   /* device base given to Init */
extern uint32_t cache_ctrl; /* cache CTRL as Init found it */

#endif /* FLASHPRG_H */
