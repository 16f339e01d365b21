/*
 * Builds DWARF 2 section bytes for tests, wraps them in an ELF file and reads that file back into
 * section objects. AbbrevTable, Unit and LineTable each produce the raw bytes of one section.
 * BuildElf puts those bytes in named sections after .text and appends the symbol tables last.
 * OpenSections then reopens the written file through CElfMngr. Unit::Finish has to come after
 * every entry and Ref4 is written, because it patches the length and reference slots in place.
 */
#include "dwarf_builder.h"

#include "symbase/BaseException.h"

namespace dwarftest {

using testsupport::ByteWriter;

// Each declaration ends with a (0, 0) pair that closes its attribute list, and the single 0 after
// the loop ends the table, so an empty decls yields just {0}.
std::vector<uint8_t> AbbrevTable(const std::vector<Abbrev>& decls) {
  ByteWriter w;
  for (const auto& d : decls) {
    w.uleb(d.code).uleb(d.tag).u8(d.children ? 1 : 0);
    for (const auto& [attr, form] : d.specs) w.uleb(attr).uleb(form);
    w.u8(0).u8(0);
  }
  w.u8(0);
  return w.bytes();
}

Unit::Unit(uint32_t abbrev_offset, uint16_t version, uint8_t addr_size) {
  // The header is 4 + 2 + 4 + 1 = 11 bytes, so the first entry written to Body sits at unit offset
  // 11.
  w_.u32(0).u16(version).u32(abbrev_offset).u8(addr_size);
}

std::vector<uint8_t> Unit::Finish() const {
  std::vector<uint8_t> bytes = w_.bytes();
  // The unit length excludes its own 4 bytes. labels_.at throws std::out_of_range for a Ref4 whose
  // name was never given to Label.
  testsupport::set_u32(bytes, 0, static_cast<uint32_t>(bytes.size() - 4));
  for (const auto& [at, name] : refs_) testsupport::set_u32(bytes, at, labels_.at(name));
  return bytes;
}

std::vector<uint8_t> LineTable(const LineProgram& p) {
  ByteWriter header;
  header.u8(p.min_inst).u8(p.default_is_stmt).u8(static_cast<uint8_t>(p.line_base)).u8(p.line_range).u8(p.opcode_base);
  for (uint8_t n : p.std_lengths) header.u8(n);
  for (const auto& d : p.dirs) header.cstr(d);
  header.u8(0);
  for (const auto& f : p.files) header.cstr(f.name).uleb(f.dir).uleb(0).uleb(0);
  header.u8(0);
  ByteWriter w;
  // unit_length counts the version (2 bytes), the header_length field (4 bytes), the header and
  // the opcodes.
  w.u32(static_cast<uint32_t>(2 + 4 + header.size() + p.program.size()))
      .u16(2)
      .u32(static_cast<uint32_t>(header.size()))
      .raw(header.bytes())
      .raw(p.program);
  return w.bytes();
}

std::vector<uint8_t> SetAddress(uint32_t address) {
  // This is an extended opcode: a 0 escape, a length of 5 (the sub-opcode plus 4 address bytes),
  // then DW_LNE_set_address (2).
  return ByteWriter().u8(0).uleb(5).u8(2).u32(address).bytes();
}

std::vector<uint8_t> EndSequence() { return {0, 1, 1}; }

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> BuildElf(const Program& p) {
  using namespace testsupport;
  ElfImage image;
  image.entry = p.text_addr;
  image.sections.push_back({.name = ".text",
                            .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR,
                            .addr = p.text_addr,
                            .bytes = p.text,
                            .addralign = 2});
  auto add = [&](const char* name, const std::optional<std::vector<uint8_t>>& bytes) {
    if (bytes) image.sections.push_back({.name = name, .bytes = *bytes});
  };
  add(".debug_abbrev", p.abbrev);
  add(".debug_info", p.info);
  add(".debug_line", p.line);
  add(".debug_str", p.str);
  if (p.symtab) {
    const auto strtab_index = static_cast<uint32_t>(image.sections.size() + 2);
    auto [symtab, strtab] = symbol_tables(p.symbols, strtab_index);
    image.sections.push_back(symtab);
    image.sections.push_back(strtab);
  }
  return build_elf(image).bytes;
}

Sections OpenSections(const std::string& path) {
  Sections s;
  s.elf = std::make_unique<CElfMngr>(path, ELF_MODE_BINARY);
  s.abbrev.reset(s.elf->FindSection(".debug_abbrev"));
  s.info.reset(s.elf->FindSection(".debug_info"));
  s.line.reset(s.elf->FindSection(".debug_line"));
  try {
    // Setting the type to 3 (SHT_STRTAB) before CreateSection lets Str() cast the result to
    // CStringSection. Any CElfException, such as a missing .debug_str, leaves str null.
    CSectionHeader header = s.elf->FindShdr(".debug_str");
    header.SetType(3);
    s.str.reset(CSection::CreateSection(header, nullptr));
    s.elf->ReadSection(s.str.get());
  } catch (CElfException&) {
    s.str.reset();
  }
  return s;
}

}  // namespace dwarftest
