/*
 * Wraps the boot ROM's flash routines. The program and erase wrappers turn the cache bits of
 * EFC_CTRL off around the ROM call and restore them afterwards. EFC_WriteInfo splits a byte range
 * into pages and rewrites each through the s_page copy, erasing only pages that are not already
 * blank and checking the result. Several wrappers write 0 to WREN when done, so the key must be
 * given again before each erase or program.
 */
#include "efc.h"

#include "qv03_port.h"
#include "rom_func.h"

#define PAGE_WORDS (QV03_FLASH_PAGE_SIZE / 4u)

/* The work copy of one page for read-modify-write. */
FW_RAM static uint32_t s_page[PAGE_WORDS];

void EFC_WrProtect(uint32_t key) { WR32(EFC_WREN, key); }

uint32_t EFC_ConfigTiming(uint32_t mode, uint32_t tc1, uint32_t tc0) {
  const uint32_t r = rom_EFC_ConfigTiming(mode, tc1, tc0);
  /* Modes above 1 also turn the cache bits on once the ROM has set the timing. */
  if (mode > 1u) WR32(EFC_CTRL, RD32(EFC_CTRL) | EFC_CTRL_CACHE_MASK);
  return r;
}

uint32_t EFC_Program(const uint32_t* src, uint32_t offset, uint32_t words) {
  const uint32_t ctrl = RD32(EFC_CTRL);
  WR32(EFC_CTRL, ctrl & ~EFC_CTRL_CACHE_MASK);
  const uint32_t r = rom_EFC_Program(src, offset, words);
  WR32(EFC_CTRL, ctrl);
  return r;
}

uint32_t EFC_PageProg(uint32_t offset, const uint32_t* page) {
  const uint32_t ctrl = RD32(EFC_CTRL);
  WR32(EFC_CTRL, ctrl & ~EFC_CTRL_CACHE_MASK);
  const uint32_t r = rom_EFC_PageProg(offset, page);
  WR32(EFC_CTRL, ctrl);
  WR32(EFC_WREN, 0u);
  return r;
}

uint32_t EFC_IsEraseOK(uint32_t first_page, uint32_t last_page) {
  /* Interrupts stay masked during the ROM blank check. */
  const uint32_t primask = port_irq_save();
  const uint32_t blank = rom_EFC_IsEraseOK(first_page, last_page);
  port_irq_restore(primask);
  return blank;
}

/* The offset is rounded down to a page start, so 0x1234 becomes 0x1000. Each page is erased up to
   EFC_ERASE_TRIES times until it reads blank, the first page that stays non-blank ends the loop
   with 1, and pages 0 returns 0. */
uint32_t EFC_Erase(uint32_t offset, uint32_t pages) {
  const uint32_t ctrl = RD32(EFC_CTRL);
  WR32(EFC_CTRL, ctrl & ~EFC_CTRL_CACHE_MASK);
  offset &= ~(QV03_FLASH_PAGE_SIZE - 1u);
  uint32_t result = 0u;
  for (uint32_t p = 0; p < pages && result == 0u; ++p) {
    const uint32_t page = offset + p * QV03_FLASH_PAGE_SIZE;
    const uint32_t index = page / QV03_FLASH_PAGE_SIZE;
    uint32_t blank = 0u;
    for (uint32_t tries = 0; tries < EFC_ERASE_TRIES && !blank; ++tries) {
      rom_EFC_Erase(page);
      blank = EFC_IsEraseOK(index, index);
    }
    if (!blank) result = 1u;
  }
  WR32(EFC_WREN, 0u);
  WR32(EFC_CTRL, ctrl);
  return result;
}

/* Rewrites n bytes at byte `at` of the page at `page`, keeping the rest of the page. The
 * permission key is given again before each operation, since erasing and programming withdraw
 * it; the page is read back so that a failed erase or program is reported, not hidden. */
static uint32_t write_page(const uint8_t* buf, uint32_t page, uint32_t at, uint32_t n, uint32_t key) {
  /* Rejects a span that would run past the page. */
  if (at + n > QV03_FLASH_PAGE_SIZE) return EFC_BAD_RANGE;
  for (uint32_t i = 0; i < PAGE_WORDS; ++i) s_page[i] = RD32(QV03_FLASH_BASE + page + 4u * i);
  uint8_t* bytes = (uint8_t*)s_page;
  for (uint32_t i = 0; i < n; ++i) bytes[at + i] = buf[i];

  const uint32_t index = page / QV03_FLASH_PAGE_SIZE;
  /* A blank page is programmed directly, without another erase. */
  if (!EFC_IsEraseOK(index, index)) {
    EFC_WrProtect(key);
    if (EFC_Erase(page, 1u) != 0u) return EFC_ERASE_FAILED;
  }
  EFC_WrProtect(key);
  EFC_PageProg(page, s_page);
  for (uint32_t i = 0; i < PAGE_WORDS; ++i) {
    if (RD32(QV03_FLASH_BASE + page + 4u * i) != s_page[i]) return EFC_PROGRAM_FAILED;
  }
  return EFC_OK;
}

/* The check is written so that offset + len cannot wrap. The key is taken from WREN as the caller
   left it. With offset 0x3F0 and len 0x20, 0x10 bytes go at the end of page 0 and 0x10 at the
   start of page 0x400. */
uint32_t EFC_WriteInfo(const uint8_t* buf, uint32_t offset, uint32_t len) {
  if (len == 0u || offset > QV03_FLASH_SIZE || len > QV03_FLASH_SIZE - offset) return EFC_BAD_RANGE;
  const uint32_t key = RD32(EFC_WREN);
  while (len > 0u) {
    const uint32_t page = offset & ~(QV03_FLASH_PAGE_SIZE - 1u);
    const uint32_t at = offset - page;
    uint32_t n = QV03_FLASH_PAGE_SIZE - at;
    if (n > len) n = len;
    const uint32_t r = write_page(buf, page, at, n, key);
    if (r != EFC_OK) return r;
    buf += n;
    offset += n;
    len -= n;
  }
  return EFC_OK;
}

uint32_t EFC_ReadInfo(uint8_t* buf, uint32_t offset, uint32_t len) {
  /* Reads straight from the mapped flash with no range check and returns 0 every time. */
  for (uint32_t i = 0; i < len; ++i) buf[i] = RD8(QV03_FLASH_BASE + offset + i);
  return 0u;
}

uint32_t EFC_ReadChipSN(uint8_t* buf, uint32_t* len) {
  *len = QV03_CHIP_RECORD_SIZE;
  if (buf) EFC_ReadInfo(buf, QV03_CHIP_RECORD_OFFSET, QV03_CHIP_RECORD_SIZE);
  return 0u;
}

uint32_t EFC_ClrProgFlag(uint32_t key) {
  EFC_WrProtect(key);
  const uint32_t r = EFC_Erase(QV03_PROG_FLAG_OFFSET, 1u);
  EFC_WrProtect(0u);
  return r;
}

/* Erases the program-flag page first, then gives the chip-erase key. Whether the info word is
   still erased (all ones) decides the erase limit write and the argument passed to the ROM. */
uint32_t EFC_ChipErase(void) {
  EFC_ClrProgFlag(QV03_EFC_KEY_PROG_FLAG);
  EFC_WrProtect(QV03_EFC_KEY_CHIP_ERASE);
  WR32(EFC_ERASE_START, QV03_FLASH_BASE + QV03_PROG_FLAG_OFFSET);
  uint32_t r;
  if (RD32(QV03_FLASH_BASE + QV03_INFO_WORD_OFFSET) != 0xFFFFFFFFu) {
    WR32(EFC_ERASE_LIMIT, 0x1003E000u);
    r = rom_EFC_Chip_Erase(0xF7u);
  } else {
    r = rom_EFC_Chip_Erase(0xFFu);
  }
  EFC_WrProtect(0u);
  return r;
}
