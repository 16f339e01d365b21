/* Entry points of the QV12 flash algorithm. */
#include "FlashPrg.h"

#include "Device/Efc.h"
#include "Device/QV12.h"
#include "Device/Scm.h"

/* nFlag is zero in the loaded image, so the clock is set only on the first Init after each load. */
QV12_PRGDATA uint32_t nFlag;
QV12_PRGDATA uint32_t base_adr;
QV12_PRGDATA uint32_t cache_ctrl;

#define SECTOR_PAGES 16u /* 8 KB sector of 512-byte pages */

int Init(uint32_t adr, uint32_t clk, uint32_t fnc) {
  (void)clk;
  (void)fnc;
  base_adr = adr;
  /* The cache CTRL value is saved before the bypass is set, so that UnInit can restore it. */
  cache_ctrl = CACHE_RD(CTRL);
  CACHE_WR(CTRL, cache_ctrl | CACHE_CTRL_Bypass);
  qv12_nop5();
  if (nFlag == 0) {
    nFlag = 1;
    SCM_SetSysClk(SYS_CLK_96M);
  }
  return 0;
}

int UnInit(uint32_t fnc) {
  (void)fnc;
  CACHE_WR(CTRL, cache_ctrl);
  qv12_nop5();
  return 0;
}

int EraseChip(void) {
  EFC_ChipErase();
  /* The chip erase reports nothing itself: the array has to verify blank. */
  return EFC_IsEraseOK(0, QV12_FLASH_SIZE / 4u, 0);
}

int EraseSector(uint32_t adr) {
  int result = 0;
  for (uint32_t i = 0; i < SECTOR_PAGES; ++i) {
    uint32_t page = adr + QV12_PAGE_SIZE * i;
    /* Pages beyond the array are skipped, which relies on the base_adr that Init stored. */
    if (page >= base_adr + QV12_FLASH_SIZE) break;
    /* The keys depend on the page offset, so they are written again before every erase and
       program. */
    EFC_MpuWrEnable(page - base_adr);
    result = EFC_Erase(page - base_adr, 1);
    if (result != 0) break;
  }
  return result;
}

int BlankCheck(uint32_t adr, uint32_t sz, uint32_t pat) {
  (void)pat;
  /* sz is rounded up to whole words: 5 bytes verify 2 words. */
  return EFC_IsEraseOK(adr - base_adr, (sz + 3u) / 4u, 0);
}

int ProgramPage(uint32_t adr, uint32_t sz, const uint8_t *buf) {
  if (adr & (QV12_PAGE_SIZE - 1u)) return 1; /* pages are programmed whole, from their start */
  int result = 0;
  for (uint32_t done = 0; done < sz; done += QV12_PAGE_SIZE) {
    uint32_t page = adr + done;
    if (page >= base_adr + QV12_FLASH_SIZE) break;
    uint32_t left = sz - done;
    EFC_MpuWrEnable(page - base_adr);
    /* The final chunk may be short. For example, sz 600 programs 512 bytes, then 88 bytes padded
       with 0xFF. */
    result = EFC_PageProg(page - base_adr, buf + done, left < QV12_PAGE_SIZE ? left : QV12_PAGE_SIZE);
    if (result != 0) break;
  }
  return result;
}
