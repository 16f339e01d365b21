// The firmware's port (qv03_port.h) for its build on a PC: every operation goes to the
// simulated chip.
#include <cstdio>
#include <mutex>
#include <vector>

#include "qv03/chip.h"
#include "qv03_port.h"

using qv03::Chip;

namespace {

// Every port call goes to whichever chip Chip::current returns.
Chip& chip() { return Chip::current(); }

// Firmware functions placed in the boot-ROM table (the stubs of an unrecognised chip) need a
// 32-bit address: on a PC each gets a token in a range that neither flash nor the boot ROM uses.
constexpr uint32_t kCodeTokenBase = 0xF0000001u;
// Token i stands for tokens[i]. Tokens are only ever appended, so an address stays valid for the
// life of the program.
std::vector<qv03_fn_t>& code_tokens() {
  static std::vector<qv03_fn_t> tokens;
  return tokens;
}
std::mutex& token_mutex() {
  static std::mutex m;
  return m;
}

qv03_fn_t code_of(uint32_t word) {
  std::lock_guard<std::mutex> lock(token_mutex());
  const auto& tokens = code_tokens();
  // Only words on the 8-byte grid above the base are accepted. For example, 0xF0000011 gives (0x10
  // / 8) = index 2, while 0xF0000005 is rejected.
  if (word < kCodeTokenBase || (word - kCodeTokenBase) % 8 != 0) return nullptr;
  const uint32_t i = (word - kCodeTokenBase) / 8;
  return i < tokens.size() ? tokens[i] : nullptr;
}

// The boot ROM's primitives, entered through the table.
uint32_t rom_set_sys_clk(uint32_t sel) { return chip().rom.set_sys_clk(sel); }
uint32_t rom_load_trim() { return chip().rom.load_trim(); }
uint32_t rom_program(const uint32_t* src, uint32_t offset, uint32_t words) { return chip().rom.program(src, offset, words); }
uint32_t rom_is_erase_ok(uint32_t first, uint32_t last) { return chip().rom.is_erase_ok(first, last); }
uint32_t rom_erase(uint32_t offset) { return chip().rom.erase(offset); }
uint32_t rom_page_prog(uint32_t offset, const uint32_t* page) { return chip().rom.page_prog(offset, page); }
uint32_t rom_config_timing(uint32_t mode, uint32_t tc1, uint32_t tc0) { return chip().rom.config_timing(mode, tc1, tc0); }
uint32_t rom_write_info(const uint8_t*, uint32_t, uint32_t) { return chip().rom.unexpected("_EFC_WriteInfo"); }
uint32_t rom_chip_erase(uint32_t param) { return chip().rom.chip_erase(param); }
uint32_t rom_sqi_page_prog(uint32_t, const uint8_t*) { return chip().rom.unexpected("_SQI_PageProg"); }
uint32_t rom_sqi_init(uint32_t) { return chip().rom.unexpected("_SQI_Init"); }
uint32_t rom_sqi_read_info(uint8_t*, uint32_t, uint32_t) { return chip().rom.unexpected("_SQI_ReadInfo"); }
uint32_t rom_sqi_write_info(const uint8_t*, uint32_t, uint32_t) { return chip().rom.unexpected("_SQI_WriteInfo"); }

// The order matches the boot-ROM table indexes, so kPrimitives[i] is the host function behind
// table word i of the chip's revision.
const qv03_fn_t kPrimitives[ROM_FUNC_COUNT] = {
    reinterpret_cast<qv03_fn_t>(rom_set_sys_clk),    reinterpret_cast<qv03_fn_t>(rom_load_trim),
    reinterpret_cast<qv03_fn_t>(rom_program),        reinterpret_cast<qv03_fn_t>(rom_is_erase_ok),
    reinterpret_cast<qv03_fn_t>(rom_erase),          reinterpret_cast<qv03_fn_t>(rom_page_prog),
    reinterpret_cast<qv03_fn_t>(rom_config_timing),  reinterpret_cast<qv03_fn_t>(rom_write_info),
    reinterpret_cast<qv03_fn_t>(rom_chip_erase),     reinterpret_cast<qv03_fn_t>(rom_sqi_page_prog),
    reinterpret_cast<qv03_fn_t>(rom_sqi_init),       reinterpret_cast<qv03_fn_t>(rom_sqi_read_info),
    reinterpret_cast<qv03_fn_t>(rom_sqi_write_info),
};

// A jump to an address that is no entry of this chip's boot ROM: the core runs into the weeds.
template <typename R, typename... A>
R jump_into_the_weeds(A...) {
  // Reports the halt to the chip instead of running any primitive.
  chip().port_halt("jump to an address that is no boot-ROM entry");
}

// Holds one stub per table index, each with the same signature as the primitive at that index, so
// a caller that casts the result to the expected type passes matching arguments.
const qv03_fn_t kWrongEntry[ROM_FUNC_COUNT] = {
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, const uint32_t*, uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t, const uint32_t*>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t, uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, const uint8_t*, uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t, const uint8_t*>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, uint8_t*, uint32_t, uint32_t>),
    reinterpret_cast<qv03_fn_t>(&jump_into_the_weeds<uint32_t, const uint8_t*, uint32_t, uint32_t>),
};

}  // namespace

namespace qv03 {

qv03_fn_t Chip::rom_entry(uint32_t index, uint32_t word) {
  // Registered firmware tokens are checked first, so a table entry holding such a token calls that
  // firmware function directly.
  if (qv03_fn_t fn = code_of(word)) return fn;
  // Only a word equal to this revision's table value at the same index maps to a primitive; a
  // value from the other revision counts as wrong.
  if (index < ROM_FUNC_COUNT && word == BootRom::table(config.rom_revision)[index]) return kPrimitives[index];
  char text[96];
  std::snprintf(text, sizeof text, "boot-ROM table entry %u holds 0x%08X, no entry of revision %c", index, word,
                config.rom_revision);
  violation(text);
  // An index past the table still gets a halting stub.
  return index < ROM_FUNC_COUNT ? kWrongEntry[index] : kWrongEntry[0];
}

}  // namespace qv03

extern "C" {

// The width in bytes goes to the chip; narrow reads keep only the low bits of the result.
uint8_t port_rd8(uint32_t addr) { return static_cast<uint8_t>(chip().port_read(addr, 1)); }
uint16_t port_rd16(uint32_t addr) { return static_cast<uint16_t>(chip().port_read(addr, 2)); }
uint32_t port_rd32(uint32_t addr) { return chip().port_read(addr, 4); }
void port_wr8(uint32_t addr, uint8_t value) { chip().port_write(addr, value, 1); }
void port_wr16(uint32_t addr, uint16_t value) { chip().port_write(addr, value, 2); }
void port_wr32(uint32_t addr, uint32_t value) { chip().port_write(addr, value, 4); }
uint32_t port_irq_save(void) { return chip().port_irq_save(); }
void port_irq_restore(uint32_t primask) { chip().port_irq_restore(primask); }
// Enable and disable share one chip call, selected by a flag.
void port_irq_enable(void) { chip().port_irq_enable(true); }
void port_irq_disable(void) { chip().port_irq_enable(false); }
void port_wfi(void) { chip().port_wfi(); }
void port_spin(uint32_t turns) { chip().port_spin(turns); }
void port_init_data(void) { chip().port_init_data(); }
void port_halt(void) { chip().port_halt("the core loops in a fault handler"); }

qv03_fn_t port_rom_entry(uint32_t index, uint32_t word) { return chip().rom_entry(index, word); }

// If fn was registered before, its existing token is returned, so each function gets one address.
// For example, the third new function gets 0xF0000011.
uint32_t port_code_addr(qv03_fn_t fn) {
  std::lock_guard<std::mutex> lock(token_mutex());
  auto& tokens = code_tokens();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == fn) return kCodeTokenBase + static_cast<uint32_t>(8 * i);
  }
  tokens.push_back(fn);
  return kCodeTokenBase + static_cast<uint32_t>(8 * (tokens.size() - 1));
}

}  // extern "C"
