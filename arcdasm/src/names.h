// Register, auxiliary register and condition names as the disassembly text shows them.
#pragma once

#include <cstdint>

#include "text.h"

namespace arcdasm {

// The 6-bit register field value that stands for the long immediate.
inline constexpr unsigned kLimmField = 62;

// Name of a 6-bit register field; empty for 61, 62 and 64 up.
Piece register_name(unsigned field);

// Name of a 3-bit compact register field (r0-r3, r12-r15).
Piece compact_name(unsigned field);

// Register number of a 3-bit compact field.
inline unsigned compact_number(unsigned field) { return field < 4 ? field : field + 8; }

// Name of an auxiliary register, or "0x%02X" of the number when it has none (`named` false).
Piece aux_register_name(uint32_t number, bool* named);

// Condition name of a 5-bit condition field ("cc" for 16-31).
const char* condition_name(unsigned field);

}  // namespace arcdasm
