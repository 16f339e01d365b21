// What one decode produces before it reaches the caller's text and numbers.
#pragma once

#include <cstdint>

#include "text.h"

namespace arcdasm {

// pcl value that means "the instruction address is not known".
inline constexpr uint32_t kUnknownPcl = 0xFFFFFFFFu;

// Class results besides 0-8.
inline constexpr int kNoEntry = -1;       // the decoding key has no entry: the text becomes empty
inline constexpr int kSubTableMiss = -2;  // a sub-table has no entry: the text keeps the hex word

struct Outcome {
  Line line;
  int cls = kNoEntry;
  // The operand form does not cover the word's mode: the text is the mnemonic with its suffixes
  // so far, and next and target keep their start values.
  bool partial = false;
  uint32_t length = 0;          // bytes, long immediate included
  bool next_is_length = false;  // a displacement taken with an unknown pcl: next is the length
  bool has_target = false;      // branches and jumps; everything else targets the next address
  uint32_t target = 0;
  bool indirect = false;
};

Outcome decode32(uint32_t word, uint32_t limm, uint32_t pcl);
Outcome decode16(uint16_t halfword, uint32_t limm, uint32_t pcl);

// Signed value of the low `bits` bits of `value`.
inline int32_t sign_extend(uint32_t value, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  value &= (sign << 1) - 1;
  return static_cast<int32_t>((value ^ sign) - sign);
}

// Major opcode of a 32-bit word and of a halfword.
inline unsigned major32(uint32_t word) { return word >> 27; }
inline unsigned major16(uint16_t halfword) { return halfword >> 11u; }

}  // namespace arcdasm
