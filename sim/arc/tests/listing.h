// The ARC binutils' disassembly listings committed beside the ARC test programs
// (tests/fixtures/arc/**/expect/*.dis), read for tests: one record per listed instruction, and
// the instruction text split into a mnemonic and operand tokens in one canonical spelling, so
// that the interpreter's decodes can be compared with what objdump printed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/arc/decode.h"

namespace simarc::test {

struct ListedInsn {
  uint32_t addr = 0;
  std::vector<uint16_t> halves;  // the bytes objdump showed, halfword by halfword
  std::string text;              // as objdump printed it, one blank between mnemonic and operands
  std::string mnemonic;          // "ld.as", "mov_s", "bne.d" ...
  std::vector<std::string> operands;  // canonical tokens (see canonical_operands)
  bool has_target = false;       // a ";xxxxxxxx <symbol>" comment: the displacement is dropped
  uint32_t target = 0;
};

struct Listing {
  std::string name;
  std::vector<ListedInsn> insns;
  std::map<uint32_t, uint16_t> halves;  // every listed halfword by address
};

// Reads <path>; throws std::runtime_error naming the file and line of a line it cannot read.
Listing read_listing(const std::string& path, const std::string& name);

// The address of the listed instruction whose text is `text` ("adc.f r0,r1,0x5"); throws
// std::runtime_error when there is none.
uint32_t address_of(const Listing& listing, const std::string& text);

// Operand text as objdump prints it ("r3,[sp,-1]") as tokens: registers as "r<n>", numbers as
// the decimal text of their 32-bit value, auxiliary register names as their number, "[" and
// "]"; a zero offset before "]" is dropped ("[r0,0]" reads as "[r0]").
std::vector<std::string> canonical_operands(const std::string& text);

// The mnemonic and canonical operand tokens objdump prints for an instruction the core
// executes (the displacement of branches, calls and loops left out: compare the target).
struct Rendered {
  std::string mnemonic;
  std::vector<std::string> operands;
};
Rendered render(const Insn& in);

// Every listing of the committed programs: the debug fixtures, the proof programs, the loaders.
std::vector<std::string> listing_paths();

// Addresses inside the jump tables that gcc puts into .text (ld.as/ldh.as with a long-immediate
// base inside the listing): data, not instructions.
std::vector<std::pair<uint32_t, uint32_t>> jump_tables(const Listing& listing);

// The halfwords from addr on, as the core would fetch them.
Fetch fetch_from(const Listing& listing, uint32_t addr);

}  // namespace simarc::test
