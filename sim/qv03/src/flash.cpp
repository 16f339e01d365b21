/*
 * Models the chip's flash array, its flash controller registers and the boot-ROM flashing
 * primitives that the firmware calls. Cells start erased at 0xFF. Programming can only clear bits,
 * and erasing a page sets it back to 0xFF, with per-page counters and injectable failures (stuck
 * erase, failing program). BootRom checks the region's key in the controller's WREN register
 * before a program or erase reaches Flash, and reports refused calls and unexpected primitives to
 * the chip as violations. A chip erase also tells the chip that its running code was erased.
 */
#include "qv03/flash.h"

#include <algorithm>
#include <cstdio>

#include "qv03/chip.h"

namespace qv03 {

// ---- cells ----

Flash::Flash() : own_(QV03_FLASH_SIZE, 0xFF), cells_(own_.data()) {}

uint32_t Flash::read32(uint32_t offset) const {
  // The bytes are little-endian. The top byte is widened to uint32_t before its shift so that bit
  // 31 never lands in a signed int.
  return read8(offset) | read8(offset + 1) << 8 | read8(offset + 2) << 16 | static_cast<uint32_t>(read8(offset + 3)) << 24;
}

void Flash::load(uint32_t offset, const std::vector<uint8_t>& data) {
  // Bytes are copied as they are, without program semantics; bytes past the end of flash are
  // dropped silently.
  for (size_t i = 0; i < data.size() && offset + i < QV03_FLASH_SIZE; ++i) cells_[offset + i] = data[i];
}

std::vector<uint8_t> Flash::dump(uint32_t offset, uint32_t len) const {
  std::vector<uint8_t> out(len);
  for (uint32_t i = 0; i < len; ++i) out[i] = read8(offset + i);
  return out;
}

void Flash::erase_page(uint32_t page) {
  const uint32_t base = page * QV03_FLASH_PAGE_SIZE;
  if (base >= QV03_FLASH_SIZE) return;
  // This is counted before the fill, so a page in stuck_erase still counts as erased.
  ++erases[page];
  std::fill_n(cells_ + base, QV03_FLASH_PAGE_SIZE, 0xFF);
  // A stuck page keeps its first byte at 0x00, so blank() reports it as not erased.
  if (stuck_erase.count(page)) cells_[base] = 0x00;
}

void Flash::program_word(uint32_t offset, uint32_t word) {
  if (offset + 4 > QV03_FLASH_SIZE) return;
  const uint32_t page = offset / QV03_FLASH_PAGE_SIZE;
  // This is counted even when the page is set to fail, so the attempt stays visible.
  ++programs[page];
  if (failing_program.count(page)) return;
  // The AND models flash programming, where bits only go from 1 to 0. Byte i takes bits 8*i to
  // 8*i+7, so programming 0x0F over a cell holding 0xF0 leaves 0x00.
  for (int i = 0; i < 4; ++i) cells_[offset + i] &= static_cast<uint8_t>(word >> (8 * i));
}

bool Flash::blank(uint32_t page) const {
  const uint32_t base = page * QV03_FLASH_PAGE_SIZE;
  for (uint32_t i = 0; i < QV03_FLASH_PAGE_SIZE; ++i) {
    if (read8(base + i) != 0xFF) return false;
  }
  return true;
}

// ---- controller registers ----

void Efc::reset() { ctrl = wren = erase_start = erase_limit = tc0 = tc1 = 0; }

uint32_t Efc::read(uint32_t offset) {
  // Offsets are relative to the controller, so adding EFC_BASE matches the absolute register
  // addresses. Unknown registers read as 0.
  switch (offset + EFC_BASE) {
    case EFC_CTRL: return ctrl;
    case EFC_WREN: return wren;
    case EFC_ERASE_START: return erase_start;
    case EFC_ERASE_LIMIT: return erase_limit;
    case EFC_TC0: return tc0;
    case EFC_TC1: return tc1;
    default: return 0;
  }
}

void Efc::write(uint32_t offset, uint32_t value) {
  // TC0 and TC1 cannot be written here; only config_timing sets them.
  switch (offset + EFC_BASE) {
    case EFC_CTRL: ctrl = value; break;
    case EFC_WREN: wren = value; break;
    case EFC_ERASE_START: erase_start = value; break;
    case EFC_ERASE_LIMIT: erase_limit = value; break;
    default: break;
  }
}

// ---- boot ROM ----

const std::array<uint32_t, ROM_FUNC_COUNT>& BootRom::table(char revision) {
  static const std::array<uint32_t, ROM_FUNC_COUNT> a = {0x1111, 0x1195, 0x0809, 0x098D, 0x08A1, 0x09C5, 0x0A3F,
                                                         0x0A59, 0x0953, 0x0D73, 0x0EB7, 0x10AF, 0x1019};
  static const std::array<uint32_t, ROM_FUNC_COUNT> b = {0x1101, 0x115F, 0x07FD, 0x0991, 0x0895, 0x09C9, 0x0A43,
                                                         0x0A5D, 0x0947, 0x0D69, 0x0EAD, 0x109F, 0x1009};
  return revision == 'A' ? a : b;
}

// Firmware starts when the program-flag word has been programmed, that is, when it is no longer
// all ones.
bool BootRom::starts_firmware() const { return chip_.flash.read32(QV03_PROG_FLAG_OFFSET) != 0xFFFFFFFFu; }

bool BootRom::permitted(uint32_t offset, const char* what) {
  uint32_t key = 0;
  // The key needed depends on the region. Offsets outside both the main area and the program-flag
  // page keep key 0 and are always refused.
  if (offset >= START_FLASH_ADD && offset < QV03_FLASH_MAIN_SIZE) {
    key = QV03_EFC_KEY_AREA;
  } else if (offset >= QV03_PROG_FLAG_OFFSET && offset < QV03_PROG_FLAG_OFFSET + QV03_FLASH_PAGE_SIZE) {
    key = QV03_EFC_KEY_PROG_FLAG;
  }
  if (key != 0 && chip_.efc.wren == key) return true;
  char text[96];
  std::snprintf(text, sizeof text, "%s at flash offset 0x%05X refused: WREN 0x%08X", what, offset, chip_.efc.wren);
  chip_.violation(text);
  return false;
}

uint32_t BootRom::set_sys_clk(uint32_t sel) {
  if (sel > SYS_CLK_48M || !(chip_.scm.amodenctrl & AMODENCTRL_HFROSC)) return 1;
  chip_.scm.select_clock(sel);
  return 0;
}

uint32_t BootRom::load_trim() { return unexpected("_SCM_LoadHFRoscTrim"); }

// Every word's offset is checked before any word is programmed, so a refused range leaves flash
// untouched. An unaligned offset or zero words returns 1 without a violation.
uint32_t BootRom::program(const uint32_t* src, uint32_t offset, uint32_t words) {
  if ((offset & 3u) || words == 0) return 1;
  for (uint32_t i = 0; i < words; ++i) {
    if (!permitted(offset + 4 * i, "program")) return 1;
  }
  for (uint32_t i = 0; i < words; ++i) chip_.flash.program_word(offset + 4 * i, src[i]);
  return 0;
}

uint32_t BootRom::is_erase_ok(uint32_t first_page, uint32_t last_page) {
  // The range is inclusive. If first_page is greater than last_page, nothing is checked and 1 is
  // returned.
  for (uint32_t p = first_page; p <= last_page; ++p) {
    if (!chip_.flash.blank(p)) return 0;
  }
  return 1;
}

uint32_t BootRom::erase(uint32_t offset) {
  // This is counted before validation, so refused calls are counted too.
  ++erase_calls;
  if ((offset % QV03_FLASH_PAGE_SIZE) != 0 || !permitted(offset, "page erase")) return 1;
  chip_.flash.erase_page(offset / QV03_FLASH_PAGE_SIZE);
  return 0;
}

uint32_t BootRom::page_prog(uint32_t offset, const uint32_t* page) {
  if ((offset % QV03_FLASH_PAGE_SIZE) != 0 || !permitted(offset, "page program")) return 1;
  for (uint32_t i = 0; i < QV03_FLASH_PAGE_SIZE / 4; ++i) chip_.flash.program_word(offset + 4 * i, page[i]);
  return 0;
}

uint32_t BootRom::config_timing(uint32_t mode, uint32_t tc1, uint32_t tc0) {
  timing_calls.push_back({mode, tc1, tc0});
  chip_.efc.tc1 = tc1;
  chip_.efc.tc0 = tc0;
  return 0;
}

uint32_t BootRom::chip_erase(uint32_t param) {
  // The parameter is recorded before the key check, so refused calls appear as well.
  chip_erase_params.push_back(param);
  if (chip_.efc.wren != QV03_EFC_KEY_CHIP_ERASE) {
    chip_.violation("chip erase refused: no chip-erase key in WREN");
    return 1;
  }
  // 0xFF erases all of main flash; 0xF7 keeps the pages from the limit register up to main
  // flash's end. Both erase the program-flag page; the chip record's page stays.
  uint32_t end = QV03_FLASH_MAIN_SIZE;
  if (param == 0xF7) {
    const uint32_t limit = chip_.efc.erase_limit;
    // The limit register holds an absolute address. For example, QV03_FLASH_BASE plus four pages
    // gives an end of four pages, so pages 0 to 3 are erased. A limit equal to the base plus the
    // main size erases all of main flash.
    if (limit < QV03_FLASH_BASE || limit - QV03_FLASH_BASE > QV03_FLASH_MAIN_SIZE) return 1;
    end = limit - QV03_FLASH_BASE;
  } else if (param != 0xFF) {
    return 1;
  }
  for (uint32_t off = 0; off < end; off += QV03_FLASH_PAGE_SIZE) chip_.flash.erase_page(off / QV03_FLASH_PAGE_SIZE);
  chip_.flash.erase_page(QV03_PROG_FLAG_OFFSET / QV03_FLASH_PAGE_SIZE);
  // The firmware ran from what was just erased.
  chip_.code_erased();
  return 0;
}

uint32_t BootRom::unexpected(const char* name) {
  chip_.violation(std::string("boot-ROM primitive ") + name + " called");
  return 1;
}

}  // namespace qv03
