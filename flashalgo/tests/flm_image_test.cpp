// Static checks of the built image QV12_F512.FLM: the layout a flash programming host expects,
// entry points it can call, read-write data it loads as it is, and nothing for it to relocate.
#include <gtest/gtest.h>

#include <algorithm>

#include "flm_image.h"

extern "C" {
#include "Device/qv12_keys.h"
}

namespace qv12 {
namespace {

// Values from the ELF specification for the header, section, segment and symbol fields these tests
// compare.
constexpr uint16_t ET_EXEC = 2, EM_ARM = 40;
constexpr uint32_t SHT_PROGBITS = 1, SHT_NOBITS = 8;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint32_t PT_DYNAMIC = 2, PT_INTERP = 3;
constexpr uint8_t STB_GLOBAL = 1, STT_OBJECT = 1, STT_FUNC = 2;

// A function-local static, so the image is read and parsed once on first use and shared by every
// test in the program.
const FlmImage& flm() {
  static const FlmImage image = FlmImage::read_file(QV12_F512_FLM_PATH);
  return image;
}

// Position of s in flm().sections, found by pointer difference; s must point into that vector, as
// results of section() do, and the tests compare it with FlmSymbol::shndx.
uint16_t index_of(const FlmSection* s) { return static_cast<uint16_t>(s - flm().sections.data()); }

TEST(FlmImage, HasTheThreeSectionsOfTheFormat) {
  EXPECT_EQ(flm().type, ET_EXEC);
  EXPECT_EQ(flm().machine, EM_ARM);

  const FlmSection* code = flm().section("PrgCode");
  const FlmSection* data = flm().section("PrgData");
  const FlmSection* dscr = flm().section("DevDscr");
  ASSERT_TRUE(code && data && dscr);
  EXPECT_EQ(code->type, SHT_PROGBITS);
  // Masking keeps only these three bits, so PrgCode must be allocated and executable but not
  // writable, whatever other flags it has.
  EXPECT_EQ(code->flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR), SHF_ALLOC | SHF_EXECINSTR);
  EXPECT_EQ(code->addr, 0u);
  EXPECT_EQ(data->type, SHT_PROGBITS);  // zeros included in the file
  EXPECT_EQ(data->flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR), SHF_ALLOC | SHF_WRITE);
  // PrgCode sits at address 0, so PrgData must start at the next 4-byte boundary after it: a code
  // size of 0x1F2 gives (0x1F2 + 3) & ~3 = 0x1F4.
  EXPECT_EQ(data->addr, (code->size + 3) & ~3u);  // right behind the code
  EXPECT_EQ(dscr->type, SHT_PROGBITS);
  EXPECT_EQ(dscr->flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR), SHF_ALLOC);
  EXPECT_EQ(dscr->size, 4256u);

  // Every allocated section must be one of the three, and no section may be NOBITS, so
  // zero-initialised data exists as bytes in the file.
  for (const auto& s : flm().sections) {
    if (s.flags & SHF_ALLOC) {
      EXPECT_TRUE(s.name == "PrgCode" || s.name == "PrgData" || s.name == "DevDscr") << s.name;
    }
    EXPECT_NE(s.type, SHT_NOBITS) << s.name;
  }
}

TEST(FlmImage, NothingNeedsALoader) {
  EXPECT_TRUE(loader_sections(flm()).empty());
  // No segment may ask for a dynamic linker or an interpreter.
  for (const auto& p : flm().segments) EXPECT_TRUE(p.type != PT_DYNAMIC && p.type != PT_INTERP) << p.type;

  // The same objects linked with their relocations kept: all are PC- or static-base-relative.
  const FlmImage relocs = FlmImage::read_file(QV12_F512_RELOCS_PATH);
  // The list must not be empty, or the check below that none are absolute would pass with nothing
  // to check.
  const auto all = relocs.relocations();
  EXPECT_FALSE(all.empty());
  // Each absolute relocation becomes its own failure, naming its type, section, offset and symbol.
  for (const auto& r : absolute_relocations(relocs))
    ADD_FAILURE() << "relocation type " << r.type << " at " << r.section << "+" << r.offset << " against " << r.symbol;
  const bool sb_relative = std::any_of(all.begin(), all.end(), [](const FlmRelocation& r) { return r.type == 9; });
  EXPECT_TRUE(sb_relative) << "read-write data is not reached through the static base";
}

TEST(FlmImage, EntryPointsAreThumbFunctionsInPrgCode) {
  const FlmSection* code = flm().section("PrgCode");
  for (const char* name : {"Init", "UnInit", "EraseChip", "EraseSector", "BlankCheck", "ProgramPage"}) {
    const FlmSymbol* sym = flm().symbol(name);
    ASSERT_NE(sym, nullptr) << name;
    // st_info holds the binding in the high nibble and the type in the low one: 1 << 4 | 2 = 0x12.
    EXPECT_EQ(sym->info, STB_GLOBAL << 4 | STT_FUNC) << name;
    EXPECT_EQ(sym->shndx, index_of(code)) << name;
    // Bit 0 marks a Thumb address, so the value is the code address plus one; it must still lie
    // below the end of PrgCode.
    EXPECT_EQ(sym->value & 1u, 1u) << name << " is not Thumb code";
    EXPECT_LT(sym->value, code->addr + code->size) << name;
  }
}

TEST(FlmImage, PrgDataHoldsItsStartValues) {
  const FlmSection* data = flm().section("PrgData");
  const auto bytes = flm().section_bytes(*data);
  // Copies a variable's bytes out of PrgData's file contents, at its address minus the section's;
  // a missing symbol yields an empty vector so the remaining checks still run.
  auto value_of = [&](const char* name) {
    const FlmSymbol* sym = flm().symbol(name);
    EXPECT_NE(sym, nullptr) << name;
    if (sym == nullptr) return std::vector<uint8_t>{};
    EXPECT_EQ(sym->info, STB_GLOBAL << 4 | STT_OBJECT) << name;
    EXPECT_EQ(sym->shndx, index_of(data)) << name;
    const uint32_t at = sym->value - data->addr;
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + sym->size);
  };
  for (const char* zero : {"nFlag", "base_adr", "cache_ctrl", "gAutoTrimRefFreq", "SystemFrequency", "gHFRoscFreq", "gCntMs", "gCntUs"}) {
    const auto v = value_of(zero);
    EXPECT_TRUE(!v.empty() && std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; })) << zero;
  }
  // Expected contents in little-endian order: a key 0x11223344 contributes the bytes 44 33 22 11.
  const uint32_t keys[] = QV12_BLOCK_KEYS;
  std::vector<uint8_t> key_bytes;
  for (uint32_t k : keys)
    for (int i = 0; i < 4; ++i) key_bytes.push_back(static_cast<uint8_t>(k >> (8 * i)));
  EXPECT_EQ(value_of("nKeyPermission"), key_bytes);
}

}  // namespace
}  // namespace qv12
