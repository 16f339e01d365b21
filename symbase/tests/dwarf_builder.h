// Hand-built DWARF 2 for the tests: abbreviation tables, units, line programs, and ELF files that
// carry them (through tests/support's ELF writer).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "byte_writer.h"
#include "elf_writer.h"
#include "../src/SectionPtr.h"
#include "symbase/DebugAbbrev.h"
#include "symbase/DebugInfo.h"
#include "symbase/DebugLine.h"
#include "symbase/ElfMngr.h"

namespace dwarftest {

// DWARF 2 codes the tests write.
namespace DW {
inline constexpr uint32_t TAG_array_type = 0x01, TAG_enumeration_type = 0x04, TAG_formal_parameter = 0x05,
                          TAG_lexical_block = 0x0b, TAG_member = 0x0d, TAG_pointer_type = 0x0f,
                          TAG_compile_unit = 0x11, TAG_structure_type = 0x13, TAG_subroutine_type = 0x15,
                          TAG_typedef = 0x16, TAG_union_type = 0x17, TAG_subrange_type = 0x21, TAG_base_type = 0x24,
                          TAG_const_type = 0x26, TAG_enumerator = 0x28, TAG_subprogram = 0x2e, TAG_variable = 0x34,
                          TAG_volatile_type = 0x35;
inline constexpr uint32_t AT_location = 0x02, AT_name = 0x03, AT_byte_size = 0x0b, AT_bit_offset = 0x0c,
                          AT_bit_size = 0x0d, AT_stmt_list = 0x10, AT_low_pc = 0x11, AT_high_pc = 0x12,
                          AT_comp_dir = 0x1b, AT_const_value = 0x1c, AT_upper_bound = 0x2f,
                          AT_data_member_location = 0x38, AT_decl_line = 0x3b, AT_declaration = 0x3c,
                          AT_encoding = 0x3e, AT_external = 0x3f, AT_specification = 0x47, AT_type = 0x49;
inline constexpr uint32_t FORM_addr = 0x01, FORM_block2 = 0x03, FORM_block4 = 0x04, FORM_data2 = 0x05,
                          FORM_data4 = 0x06, FORM_data8 = 0x07, FORM_string = 0x08, FORM_block = 0x09,
                          FORM_block1 = 0x0a, FORM_data1 = 0x0b, FORM_flag = 0x0c, FORM_sdata = 0x0d,
                          FORM_strp = 0x0e, FORM_udata = 0x0f, FORM_ref_addr = 0x10, FORM_ref1 = 0x11,
                          FORM_ref2 = 0x12, FORM_ref4 = 0x13, FORM_ref8 = 0x14, FORM_ref_udata = 0x15,
                          FORM_indirect = 0x16;
inline constexpr uint8_t OP_addr = 0x03, OP_plus_uconst = 0x23, OP_reg0 = 0x50, OP_breg0 = 0x70, OP_fbreg = 0x91;
}  // namespace DW

struct Abbrev {
  uint32_t code;
  uint32_t tag;
  bool children;
  std::vector<std::pair<uint32_t, uint32_t>> specs;  // (attribute, form)
};

// One table with its terminating 0.
std::vector<uint8_t> AbbrevTable(const std::vector<Abbrev>& decls);

// A unit: the 11-byte header (its length patched by Finish) and the entries the test writes.
class Unit {
 public:
  explicit Unit(uint32_t abbrev_offset = 0, uint16_t version = 2, uint8_t addr_size = 4);
  testsupport::ByteWriter& Body() { return w_; }
  // Offset of the next byte from the unit's start (for references and entry offsets).
  uint32_t Here() const { return static_cast<uint32_t>(w_.size()); }
  // Names the next entry, for references to it written before or after.
  Unit& Label(const std::string& name) {
    labels_[name] = Here();
    return *this;
  }
  // A ref4 value naming an entry.
  Unit& Ref4(const std::string& name) {
    refs_.emplace_back(w_.size(), name);
    w_.u32(0);
    return *this;
  }
  // The unit's bytes, lengths and references filled in.
  std::vector<uint8_t> Finish() const;

 private:
  testsupport::ByteWriter w_;
  std::map<std::string, uint32_t> labels_;
  std::vector<std::pair<std::size_t, std::string>> refs_;
};

struct LineFile {
  std::string name;
  uint32_t dir = 0;
};

// A version-2 line program: the header's fields and the opcodes.
struct LineProgram {
  uint8_t min_inst = 1;
  uint8_t default_is_stmt = 1;
  int8_t line_base = -5;
  uint8_t line_range = 14;
  uint8_t opcode_base = 10;
  std::vector<uint8_t> std_lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1};  // opcode_base - 1 of them
  std::vector<std::string> dirs;
  std::vector<LineFile> files = {{"a.c", 0}};
  std::vector<uint8_t> program;
};
std::vector<uint8_t> LineTable(const LineProgram& p);

// Opcode helpers for line programs.
std::vector<uint8_t> SetAddress(uint32_t address);
std::vector<uint8_t> EndSequence();
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

// The sections of a DWARF program; a section left empty (nullopt) is not written.
struct Program {
  std::optional<std::vector<uint8_t>> abbrev, info, line, str;
  std::vector<uint8_t> text;  // at 0x1000, executable
  uint32_t text_addr = 0x1000;
  std::vector<testsupport::ElfSymbol> symbols;
  bool symtab = true;
};
std::vector<uint8_t> BuildElf(const Program& p);

// The DWARF section objects of a written ELF file, as the ELF manager makes them.
struct Sections {
  std::unique_ptr<CElfMngr> elf;
  symbase::SectionPtr abbrev, info, line, str;
  CDebugAbbrev* Abbrev() const { return dynamic_cast<CDebugAbbrev*>(abbrev.get()); }
  CDebugInfo* Info() const { return dynamic_cast<CDebugInfo*>(info.get()); }
  CDebugLine* Line() const { return dynamic_cast<CDebugLine*>(line.get()); }
  CStringSection* Str() const { return dynamic_cast<CStringSection*>(str.get()); }
};
Sections OpenSections(const std::string& path);

}  // namespace dwarftest
