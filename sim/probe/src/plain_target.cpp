/*
 * A model target whose memory is a sparse byte map: any 32-bit address can be used, and unwritten
 * bytes read 0. Core registers live in a fixed array of 64, and auxiliary registers in a map that
 * gains an entry on each new number accessed. The run operations only set state_word, which
 * run_state reports, and breakpoints act directly on the byte map. Every operation returns
 * PROBE_RESULT_DONE except register accesses in an unknown space or past the core register file.
 */
#include "sim/probe_target.h"

namespace sim {

uint8_t PlainTarget::byte_at(uint32_t address) const {
  auto it = memory_.find(address);
  return it == memory_.end() ? 0 : it->second;
}

void PlainTarget::set_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  // One map entry per byte; address + i wraps modulo 2^32.
  for (std::size_t i = 0; i < bytes.size(); ++i) memory_[address + static_cast<uint32_t>(i)] = bytes[i];
}

std::vector<uint8_t> PlainTarget::bytes_at(uint32_t address, uint32_t count) const {
  std::vector<uint8_t> out(count);
  // Goes through byte_at, so checking memory creates no entries.
  for (uint32_t i = 0; i < count; ++i) out[i] = byte_at(address + i);
  return out;
}

uint32_t* PlainTarget::register_cell(uint8_t space, uint32_t reg) {
  // nullptr marks a core register number past 63. Any auxiliary number is accepted, and operator[]
  // creates it as 0.
  if (space == PROBE_SPACE_CORE_REG) return reg < kCoreRegisters ? &core[reg] : nullptr;
  return &aux[reg];
}

uint8_t PlainTarget::read(uint8_t space, uint32_t address, uint8_t* out, uint16_t count) {
  if (space == PROBE_SPACE_MEMORY) {
    for (uint32_t i = 0; i < count; ++i) out[i] = byte_at(address + i);
    return PROBE_RESULT_DONE;
  }
  if (space != PROBE_SPACE_CORE_REG && space != PROBE_SPACE_AUX_REG) return kTargetUnmapped;
  for (uint32_t i = 0; i < count; ++i) {
    // Byte i comes from register address + i/4, at bit 8*(i%4). Reading 5 bytes from register 63
    // reaches register 64 at byte 4 and fails; the probe discards the bytes already copied.
    const uint32_t* cell = register_cell(space, address + i / 4);
    if (!cell) return kTargetUnmapped;
    out[i] = static_cast<uint8_t>(*cell >> (8 * (i % 4)));
  }
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::write(uint8_t space, uint32_t address, const uint8_t* data, uint16_t count) {
  if (space == PROBE_SPACE_MEMORY) {
    for (uint32_t i = 0; i < count; ++i) memory_[address + i] = data[i];
    return PROBE_RESULT_DONE;
  }
  if (space != PROBE_SPACE_CORE_REG && space != PROBE_SPACE_AUX_REG) return kTargetUnmapped;
  // Checked in full before any byte is written: 8 bytes from register 63 need (8+3)/4 = 2
  // registers, 63 and 64, so the write is refused.
  if (space == PROBE_SPACE_CORE_REG && (address >= kCoreRegisters || address + (count + 3u) / 4 > kCoreRegisters)) {
    return kTargetUnmapped;  // nothing is written when the run leaves the register file
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t* cell = register_cell(space, address + i / 4);
    // Each byte replaces only its own lane, so a count that is not a multiple of 4 leaves the high
    // bytes of the last register unchanged.
    const uint32_t shift = 8 * (i % 4);
    *cell = (*cell & ~(0xFFu << shift)) | (static_cast<uint32_t>(data[i]) << shift);
  }
  return PROBE_RESULT_DONE;
}

// The parameter is ignored; every STEP counts one.
uint8_t PlainTarget::step(uint8_t) {
  ++steps;
  state_word = PROBE_STATE_STEPPED;
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::run() {
  state_word = PROBE_STATE_RUNNING;
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::stop() {
  state_word = PROBE_STATE_HALTED;
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::reset(uint8_t mode) {
  last_reset_mode = mode;
  state_word = PROBE_STATE_HALTED;
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::run_state(uint32_t* word) {
  *word = state_word;
  return PROBE_RESULT_DONE;
}

// Reports the four bytes found even for kind 0, but plants only two bytes, BRK_S low byte first,
// for any kind: 01 02 03 04 becomes FF 7F 03 04.
uint8_t PlainTarget::set_soft_bp(uint8_t, uint32_t address, uint32_t* replaced) {
  uint8_t found[PROBE_SOFT_BP_REPLY_SIZE];
  for (uint32_t i = 0; i < sizeof found; ++i) found[i] = byte_at(address + i);
  *replaced = probe_get_u32(found);
  memory_[address] = static_cast<uint8_t>(kBrkS);
  memory_[address + 1] = static_cast<uint8_t>(kBrkS >> 8);
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::clear_soft_bp(uint8_t kind, uint32_t address, uint32_t saved) {
  // A nonzero kind restores only the low halfword; the two bytes after it keep their current
  // values.
  const uint32_t n = kind != 0 ? PROBE_SOFT_BP_SAVED_SHORT : PROBE_SOFT_BP_SAVED_LONG;
  for (uint32_t i = 0; i < n; ++i) memory_[address + i] = static_cast<uint8_t>(saved >> (8 * i));
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::set_hard_bp(uint8_t number, const std::array<uint32_t, PROBE_HARD_BP_WORDS>& words) {
  hard_bps[number] = words;
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::clear_hard_bp(uint8_t number) {
  hard_bps.erase(number);
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::read_idcode(std::vector<uint8_t>* code) {
  *code = idcode;
  return PROBE_RESULT_DONE;
}

uint8_t PlainTarget::read_version(std::vector<uint8_t>* text) {
  text->assign(version.begin(), version.end());
  // Truncates, or pads with zeros, to PROBE_VERSION_SIZE.
  text->resize(PROBE_VERSION_SIZE);
  return PROBE_RESULT_DONE;
}

// Accepts any parameter and payload and keeps nothing.
uint8_t PlainTarget::update(uint8_t, const std::vector<uint8_t>&) { return PROBE_RESULT_DONE; }

uint8_t PlainTarget::test_scan_chain() { return PROBE_RESULT_DONE; }

}  // namespace sim
