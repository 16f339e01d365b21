/*
 * Assembles a 32-bit little-endian ELF from an ElfImage. The ELF header and program header table
 * are reserved as zeros at the front, and each section's bytes follow at its alignment. A
 * 4-byte-aligned section header table comes next, starting with the null header. Only then are the
 * ELF and program headers written back over the front. Segment offsets and sizes come from the
 * section offsets unless the image overrides them. symbol_tables makes a .symtab/.strtab pair for
 * the caller to add.
 */
#include "elf_writer.h"

#include <algorithm>

#include "byte_writer.h"

namespace testsupport {

uint32_t StringTable::add(const std::string& s) {
  const auto offset = static_cast<uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  bytes_.push_back(0);
  return offset;
}

BuiltElf build_elf(const ElfImage& image) {
  std::vector<ElfSection> sections = image.sections;
  StringTable names;
  std::vector<uint32_t> name_offsets;
  for (const auto& s : sections) name_offsets.push_back(names.add(s.name));
  // .shstrtab names itself, and its bytes are copied only after that name is added, so it holds
  // its own entry. It is the last section, which is why e_shstrndx is shnum - 1.
  if (image.name_table) {
    const uint32_t own = names.add(".shstrtab");
    ElfSection table{.name = ".shstrtab", .type = elf::SHT_STRTAB};
    table.bytes = names.bytes();
    sections.push_back(table);
    name_offsets.push_back(own);
  }

  BuiltElf out;
  out.phoff = image.segments.empty() ? 0 : static_cast<uint32_t>(elf::kEhdrSize);
  std::vector<uint8_t> body(elf::kEhdrSize + image.segments.size() * elf::kPhdrSize, 0);
  // Slot 0 stands for the null section header, so 0-based section i lies at section_offsets[i +
  // 1], and segments use 1-based section numbers.
  out.section_offsets.push_back(0);
  for (const auto& s : sections) {
    const uint32_t align = std::max<uint32_t>(s.addralign, 1);
    while (body.size() % align) body.push_back(0);
    out.section_offsets.push_back(static_cast<uint32_t>(body.size()));
    // SHT_NOBITS sections get an offset but take no file bytes.
    if (s.type != elf::SHT_NOBITS) body.insert(body.end(), s.bytes.begin(), s.bytes.end());
  }
  while (body.size() % 4) body.push_back(0);
  out.shoff = static_cast<uint32_t>(body.size());

  const auto shnum = static_cast<uint16_t>(sections.size() + 1);
  ByteWriter shdrs;
  shdrs.fill(elf::kShdrSize);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    const uint32_t size = s.size ? *s.size : static_cast<uint32_t>(s.bytes.size());
    shdrs.u32(name_offsets[i]).u32(s.type).u32(s.flags).u32(s.addr)
        .u32(s.offset ? *s.offset : out.section_offsets[i + 1]).u32(size)
        .u32(s.link).u32(s.info).u32(s.addralign).u32(s.entsize);
  }
  body.insert(body.end(), shdrs.bytes().begin(), shdrs.bytes().end());

  ByteWriter ehdr;
  ehdr.u8(0x7F).u8('E').u8('L').u8('F').u8(1).u8(1).u8(1).fill(9);
  ehdr.u16(image.type).u16(image.machine).u32(1).u32(image.entry).u32(out.phoff).u32(out.shoff).u32(0)
      .u16(elf::kEhdrSize).u16(elf::kPhdrSize).u16(static_cast<uint16_t>(image.segments.size()))
      .u16(elf::kShdrSize).u16(shnum).u16(image.name_table ? static_cast<uint16_t>(shnum - 1) : 0);
  std::copy(ehdr.bytes().begin(), ehdr.bytes().end(), body.begin());

  for (std::size_t i = 0; i < image.segments.size(); ++i) {
    const auto& seg = image.segments[i];
    uint32_t offset = 0, filesz = 0, memsz = 0;
    // The segment spans from its first section's offset to the furthest section end. For Program's
    // code segment, a 0x400-byte .text and a 32-byte .rodata laid back to back give filesz = memsz
    // = 0x420. NOBITS sections raise only memsz.
    if (seg.first_section) {
      const std::size_t first = *seg.first_section;
      const std::size_t last = seg.last_section.value_or(first);
      offset = out.section_offsets.at(first);
      for (std::size_t k = first; k <= last; ++k) {
        const auto& s = sections.at(k - 1);
        const uint32_t size = s.size ? *s.size : static_cast<uint32_t>(s.bytes.size());
        const uint32_t end = out.section_offsets[k] - offset + size;
        memsz = std::max(memsz, end);
        if (s.type != elf::SHT_NOBITS) filesz = std::max(filesz, end);
      }
    }
    ByteWriter ph;
    ph.u32(seg.type).u32(seg.offset.value_or(offset)).u32(seg.vaddr).u32(seg.paddr.value_or(seg.vaddr))
        .u32(seg.filesz.value_or(filesz)).u32(seg.memsz.value_or(memsz)).u32(seg.flags).u32(seg.align);
    std::copy(ph.bytes().begin(), ph.bytes().end(), body.begin() + static_cast<std::ptrdiff_t>(out.program_header(i)));
  }
  out.bytes = std::move(body);
  return out;
}

std::pair<ElfSection, ElfSection> symbol_tables(const std::vector<ElfSymbol>& symbols, uint32_t strtab_index) {
  StringTable strings;
  ByteWriter table;
  table.fill(16);
  uint32_t locals = 1;
  for (const auto& sym : symbols) {
    // Binding 0 is STB_LOCAL. ELF defines sh_info as the first non-local index, and this count
    // (the null symbol plus the locals) equals it only when every local symbol precedes the
    // globals.
    if ((sym.info >> 4) == 0) ++locals;
    table.u32(sym.name.empty() ? 0 : strings.add(sym.name)).u32(sym.value).u32(sym.size)
        .u8(sym.info).u8(sym.other).u16(sym.shndx);
  }
  ElfSection symtab{.name = ".symtab", .type = elf::SHT_SYMTAB, .bytes = table.bytes(),
                    .link = strtab_index, .info = locals, .addralign = 4, .entsize = 16};
  ElfSection strtab{.name = ".strtab", .type = elf::SHT_STRTAB, .bytes = strings.bytes()};
  return {symtab, strtab};
}

}  // namespace testsupport
