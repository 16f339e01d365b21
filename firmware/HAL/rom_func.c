/*
 * Fills the boot ROM's function table in SRAM at QV03_ROM_TABLE with entry addresses that match
 * the chip's boot-ROM revision. choose_table picks A, B or none in one of three ways: from the rev
 * argument, from revision text and a letter in the chip serial record in flash, or, when that text
 * word is blank, from SOCID together with lot and year text. QVchipRomFuncInit then writes the
 * matching constant table, or the addresses of the local stubs when the answer is none, and
 * returns its choice. The rom_ wrappers in rom_func.h call through whatever the table holds, so
 * this must run before any of them.
 */
#include "rom_func.h"

/* Entry addresses of the two boot-ROM revisions (Thumb), in table order. */
static const uint32_t kRomTableA[ROM_FUNC_COUNT] = {
    0x1111u, 0x1195u, 0x0809u, 0x098Du, 0x08A1u, 0x09C5u, 0x0A3Fu,
    0x0A59u, 0x0953u, 0x0D73u, 0x0EB7u, 0x10AFu, 0x1019u,
};
static const uint32_t kRomTableB[ROM_FUNC_COUNT] = {
    0x1101u, 0x115Fu, 0x07FDu, 0x0991u, 0x0895u, 0x09C9u, 0x0A43u,
    0x0A5Du, 0x0947u, 0x0D69u, 0x0EADu, 0x109Fu, 0x1009u,
};

/* On a chip whose boot ROM is not recognised every entry is one of these: each fails, so the
 * clock stays where the boot ROM left it and flash operations report failure instead of
 * jumping through whatever the SRAM held. */
static uint32_t stub_SetSysClk(uint32_t sel) { (void)sel; return 1u; }
static uint32_t stub_LoadHFRoscTrim(void) { return 1u; }
static uint32_t stub_Program(const uint32_t* src, uint32_t offset, uint32_t words) {
  (void)src; (void)offset; (void)words;
  return 1u;
}
/* Returns 0, which in the boot ROM's convention (1 = blank) means not blank, so an erase check
   also fails on an unrecognised chip. */
static uint32_t stub_IsEraseOK(uint32_t first, uint32_t last) { (void)first; (void)last; return 0u; }
static uint32_t stub_Erase(uint32_t offset) { (void)offset; return 1u; }
static uint32_t stub_PageProg(uint32_t offset, const uint32_t* page) { (void)offset; (void)page; return 1u; }
static uint32_t stub_ConfigTiming(uint32_t mode, uint32_t tc1, uint32_t tc0) {
  (void)mode; (void)tc1; (void)tc0;
  return 1u;
}
static uint32_t stub_WriteInfo(const uint8_t* buf, uint32_t offset, uint32_t len) {
  (void)buf; (void)offset; (void)len;
  return 1u;
}
static uint32_t stub_ChipErase(uint32_t param) { (void)param; return 1u; }
static uint32_t stub_SqiPageProg(uint32_t addr, const uint8_t* page) { (void)addr; (void)page; return 1u; }
static uint32_t stub_SqiInit(uint32_t param) { (void)param; return 1u; }
static uint32_t stub_SqiReadInfo(uint8_t* buf, uint32_t addr, uint32_t len) {
  (void)buf; (void)addr; (void)len;
  return 1u;
}
static uint32_t stub_SqiWriteInfo(const uint8_t* buf, uint32_t addr, uint32_t len) {
  (void)buf; (void)addr; (void)len;
  return 1u;
}

/* Kept in the order of the ROM_ enum in QV03_Device.h, because write_stubs puts entry i in table
   slot i. */
static const qv03_fn_t kStubs[ROM_FUNC_COUNT] = {
    (qv03_fn_t)stub_SetSysClk,    (qv03_fn_t)stub_LoadHFRoscTrim, (qv03_fn_t)stub_Program,
    (qv03_fn_t)stub_IsEraseOK,    (qv03_fn_t)stub_Erase,          (qv03_fn_t)stub_PageProg,
    (qv03_fn_t)stub_ConfigTiming, (qv03_fn_t)stub_WriteInfo,      (qv03_fn_t)stub_ChipErase,
    (qv03_fn_t)stub_SqiPageProg,  (qv03_fn_t)stub_SqiInit,        (qv03_fn_t)stub_SqiReadInfo,
    (qv03_fn_t)stub_SqiWriteInfo,
};

static void write_stubs(void) {
  /* Slot i is at QV03_ROM_TABLE + 4*i; the last of the 13 slots, i = 12, is at 0x20000060, below
     QV03_RAM_DATA_START. */
  for (uint32_t i = 0; i < ROM_FUNC_COUNT; ++i) WR32(QV03_ROM_TABLE + 4u * i, port_code_addr(kStubs[i]));
}

static void write_table(const uint32_t* table) {
  for (uint32_t i = 0; i < ROM_FUNC_COUNT; ++i) WR32(QV03_ROM_TABLE + 4u * i, table[i]);
}

/* at is an offset into the 32-byte chip record that starts at flash offset 0x40400. */
static uint8_t record_byte(uint32_t at) { return RD8(QV03_FLASH_BASE + QV03_CHIP_RECORD_OFFSET + at); }

/* Only the bytes of text are compared, so later record bytes do not matter: a prefix match returns
   1. */
static int record_text_is(uint32_t at, const char* text) {
  for (uint32_t i = 0; text[i] != '\0'; ++i) {
    if (record_byte(at + i) != (uint8_t)text[i]) return 0;
  }
  return 1;
}

static int is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

/* The revision by the lot and date text of chips without a revision letter. */
static uint32_t table_by_lot(void) {
  /* The lot text takes record bytes 0x08..0x0D, and any other lot keeps table A. */
  if (!record_text_is(0x08u, "HHN979")) return ROM_TABLE_A;
  const uint8_t d0 = record_byte(0x0Eu);
  const uint8_t d1 = record_byte(0x0Fu);
  if (!is_digit(d0) || !is_digit(d1)) return ROM_TABLE_A;
  /* Two ASCII digits give the year: '1','9' gives 19, which is in 16..25 and selects B; '0','9'
     gives 9, which selects A. */
  const uint32_t year = (uint32_t)(d0 - '0') * 10u + (uint32_t)(d1 - '0');
  return (year >= 16u && year <= 25u) ? ROM_TABLE_B : ROM_TABLE_A;
}

static uint32_t choose_table(uint32_t rev) {
  /* rev 1 selects B without reading the chip record. */
  if (rev == 1u) return ROM_TABLE_B;
  const uint32_t marker = RD32(QV03_FLASH_BASE + QV03_CHIP_RECORD_OFFSET + 0x18u);
  /* An all-ones word at 0x18 means no revision text was written; then only a chip whose SOCID
     equals QV03_SOCID is told apart by lot, and any other gets the stubs. */
  if (marker == 0xFFFFFFFFu) return RD32(SCM_SOCID) == QV03_SOCID ? table_by_lot() : ROM_TABLE_NONE;
  /* The text "0303" takes bytes 0x18..0x1B and the letter follows at 0x1C; any other letter or
     text falls through to none. */
  if (record_text_is(0x18u, "0303")) {
    const uint8_t letter = record_byte(0x1Cu);
    if (letter == 'A') return ROM_TABLE_A;
    if (letter == 'B') return ROM_TABLE_B;
  }
  return ROM_TABLE_NONE;
}

uint32_t QVchipRomFuncInit(uint32_t rev) {
  const uint32_t table = choose_table(rev);
  if (table == ROM_TABLE_A) {
    write_table(kRomTableA);
  } else if (table == ROM_TABLE_B) {
    write_table(kRomTableB);
  } else {
    write_stubs();
  }
  /* The caller gets ROM_TABLE_A, ROM_TABLE_B or ROM_TABLE_NONE, so it can see whether real ROM
     entries or failing stubs were installed. */
  return table;
}

/* Same result as QVchipRomFuncInit. */
uint32_t RomFuncInit(uint32_t rev) { return QVchipRomFuncInit(rev); }
