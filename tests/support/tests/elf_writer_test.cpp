/*
 * Checks ByteWriter's LEB128 encodings against known bytes. It then builds small ELF images and
 * reads fields back at the offsets from the elf namespace, to confirm where build_elf and
 * symbol_tables put things.
 */
#include <gtest/gtest.h>

#include <string>

#include "byte_writer.h"
#include "elf_writer.h"

using namespace testsupport;

TEST(ByteWriter, LebEncodings) {
  struct Case {
    int64_t value;
    bool is_signed;
    std::vector<uint8_t> bytes;
  };
  // Each byte keeps 7 bits, low bits first, with 0x80 set when more bytes follow: 12857 is 57 +
  // 100 * 128, so it becomes 0xB9 (57 | 0x80), then 0x64. A signed value needs an extra byte when
  // bit 6 of its last byte disagrees with its sign, so 64 becomes 0xC0 0x00 and 127 becomes 0xFF
  // 0x00.
  const Case cases[] = {
      {2, false, {0x02}},          {127, false, {0x7F}},       {128, false, {0x80, 0x01}},
      {129, false, {0x81, 0x01}},  {12857, false, {0xB9, 0x64}}, {2, true, {0x02}},
      {-2, true, {0x7E}},          {127, true, {0xFF, 0x00}},  {-127, true, {0x81, 0x7F}},
      {-128, true, {0x80, 0x7F}},  {63, true, {0x3F}},         {64, true, {0xC0, 0x00}},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    if (c.is_signed) w.sleb(c.value); else w.uleb(static_cast<uint64_t>(c.value));
    EXPECT_EQ(w.bytes(), c.bytes) << c.value;
  }
}

TEST(ElfWriter, LaysOutHeadersSectionsAndSegments) {
  ElfImage image;
  image.entry = 0x80000100;
  image.sections.push_back({.name = ".text", .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR,
                            .addr = 0x80000100, .bytes = {1, 2, 3, 4, 5, 6}, .addralign = 4});
  image.sections.push_back({.name = ".bss", .type = elf::SHT_NOBITS, .flags = elf::SHF_ALLOC | elf::SHF_WRITE,
                            .addr = 0x90000000, .addralign = 4, .size = 0x40});
  // Only first_section is given, so each segment's offset and sizes come from that one section.
  image.segments.push_back({.flags = elf::PF_R | elf::PF_X, .vaddr = 0x80000100, .first_section = 1});
  image.segments.push_back({.flags = elf::PF_R | elf::PF_W, .vaddr = 0x90000000, .first_section = 2});
  const BuiltElf built = build_elf(image);
  const auto& b = built.bytes;

  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "ELF");
  EXPECT_EQ(get_u32(b, elf::kEntry), 0x80000100u);
  EXPECT_EQ(get_u16(b, elf::kPhnum), 2);
  EXPECT_EQ(get_u16(b, elf::kShnum), 4);  // null, .text, .bss, .shstrtab
  EXPECT_EQ(get_u16(b, elf::kShstrndx), 3);
  EXPECT_EQ(get_u32(b, elf::kShoff), built.shoff);

  const std::size_t text = built.section_header(1);
  EXPECT_EQ(get_u32(b, text + elf::kShOffset), built.section_offsets[1]);
  EXPECT_EQ(get_u32(b, text + elf::kShSize), 6u);
  EXPECT_EQ(b[built.section_offsets[1] + 5], 6);
  EXPECT_EQ(get_u32(b, built.section_header(2) + elf::kShSize), 0x40u);

  // The name table is section 3, and sh_name is an offset into it.
  const std::size_t names = built.section_offsets[3];
  const uint32_t bss_name = get_u32(b, built.section_header(2) + elf::kShName);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[names + bss_name]), ".bss");

  EXPECT_EQ(get_u32(b, built.program_header(0) + elf::kPOffset), built.section_offsets[1]);
  EXPECT_EQ(get_u32(b, built.program_header(0) + elf::kPFilesz), 6u);
  // The NOBITS .bss has no bytes in the file, so filesz is 0 while memsz takes its sh_size of
  // 0x40.
  EXPECT_EQ(get_u32(b, built.program_header(1) + elf::kPFilesz), 0u);
  EXPECT_EQ(get_u32(b, built.program_header(1) + elf::kPMemsz), 0x40u);
}

TEST(ElfWriter, SymbolTablesCountLocalsAndLinkTheirStrings) {
  const auto [symtab, strtab] = symbol_tables(
      {{.name = "file.c", .info = 0x04, .shndx = 0xFFF1}, {.name = "main", .value = 0x100, .size = 8, .info = 0x12, .shndx = 1}},
      3);
  // The null entry plus two symbols, at 16 bytes each.
  EXPECT_EQ(symtab.bytes.size(), 48u);
  EXPECT_EQ(symtab.link, 3u);
  // sh_info is the index of the first non-local symbol. "file.c" has bind 0 in the high nibble of
  // 0x04, so it sits after the null entry and "main" lands at index 2.
  EXPECT_EQ(symtab.info, 2u);
  // Entry 2 starts at byte 32; its name is at +0, its value at +4 and its info at +12, which is
  // byte 44.
  const uint32_t main_name = get_u32(symtab.bytes, 32);
  EXPECT_STREQ(reinterpret_cast<const char*>(&strtab.bytes[main_name]), "main");
  EXPECT_EQ(get_u32(symtab.bytes, 36), 0x100u);
  EXPECT_EQ(symtab.bytes[44], 0x12);
}
