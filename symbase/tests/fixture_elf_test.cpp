// The ELF model and manager on the committed ARC programs, against what binutils printed.
#include <map>
#include <memory>

#include "../src/SymbolSection.h"
#include "arc_fixture.h"
#include "symbase/DebugAbbrev.h"
#include "symbase/DebugInfo.h"
#include "symbase/DebugLine.h"
#include "symbase/ElfMngr.h"
#include "../src/SectionPtr.h"
#include "test_util.h"

namespace {

using namespace arcfixture;

using symbase::SectionPtr;

class FixtureElfTest : public symtest::ScratchTest {
 protected:
  // Each program is opened from a copy in the scratch folder, so its twin lands there.
  std::unique_ptr<CElfMngr> Open(const std::string& program) {
    // The scratch copy keeps the committed fixture untouched.
    const std::string path = WriteFile(program + ".elf", read_elf(program));
    return std::make_unique<CElfMngr>(path, ELF_MODE_BINARY);
  }
};

TEST_F(FixtureElfTest, SectionHeadersMatchTheToolchainListing) {
  for (const auto& program : programs()) {
    auto mngr = Open(program);
    const Headers headers = read_headers(program);
    // Both header counts must match the readelf listing, including the null section at index 0.
    EXPECT_EQ(mngr->GetElfHeader()->GetSNumber(), headers.sections.size()) << program;
    EXPECT_EQ(mngr->GetElfHeader()->GetPNumber(), headers.segments.size()) << program;
    for (const auto& s : headers.sections) {
      const CSectionHeader byIndex = mngr->FindShdr(static_cast<int32_t>(s.index), SHT_INVALID);
      // Section 0 is the null section, whose name must come back empty whatever the listing shows
      // for it.
      EXPECT_EQ(byIndex.GetStringName(nullptr), s.index == 0 ? "" : s.name) << program << " " << s.index;
      EXPECT_EQ(byIndex.GetAddr(), s.addr);
      EXPECT_EQ(byIndex.GetOffset(), s.offset);
      EXPECT_EQ(byIndex.GetSize(), s.size);
      // Lookup by name is skipped for section 0, which has no name to find it by.
      if (s.index != 0) {
        EXPECT_EQ(mngr->FindShdr(s.name).GetOffset(), s.offset) << s.name;
      }
    }
    // Program headers are compared by position in the listing.
    for (uint32_t i = 0; i < headers.segments.size(); ++i) {
      const CProgHeader ph = mngr->FindPhdr(i);
      EXPECT_EQ(ph.GetPOffset(), headers.segments[i].offset);
      EXPECT_EQ(ph.GetPVaddr(), headers.segments[i].vaddr);
      EXPECT_EQ(ph.GetPFilesz(), headers.segments[i].filesz);
      EXPECT_EQ(ph.GetPMemsz(), headers.segments[i].memsz);
    }
  }
}

TEST_F(FixtureElfTest, SectionKindsAndClasses) {
  // Every section name the programs contain must appear here. A name missing from the map fails
  // the ASSERT below rather than being skipped.
  const std::map<std::string, _EArchSectionType> kinds = {
      {".text", AST_CODE},           {".rodata", AST_OTHER},          {".data", AST_DATA},
      {".bss", AST_NOBITS},          {".ARC.attributes", AST_OTHER},  {".comment", AST_OTHER},
      {".debug_info", AST_DEBUG_INFO}, {".debug_abbrev", AST_DEBUG_ABBREV}, {".debug_loc", AST_OTHER},
      {".debug_aranges", AST_DEBUG_ARANGES}, {".debug_line", AST_DEBUG_LINE}, {".debug_str", AST_OTHER},
      {".debug_frame", AST_DEBUG_FRAME}, {".symtab", AST_SYMTAB},    {".strtab", AST_STRTAB},
      {".shstrtab", AST_STRTAB},
  };
  for (const auto& program : programs()) {
    auto mngr = Open(program);
    SectionPtr names(mngr->FindSection(".shstrtab"));
    ASSERT_NE(dynamic_cast<CStringSection*>(names.get()), nullptr);
    for (const auto& s : read_headers(program).sections) {
      if (s.index == 0) continue;
      ASSERT_TRUE(kinds.count(s.name)) << s.name;
      // GetType resolves a section's kind with the section-name string table found above.
      EXPECT_EQ(mngr->FindShdr(s.name).GetType(names.get()), kinds.at(s.name)) << program << " " << s.name;
    }
    SectionPtr info(mngr->FindSection(".debug_info")), line(mngr->FindSection(".debug_line")),
        abbrev(mngr->FindSection(".debug_abbrev"));
    EXPECT_NE(dynamic_cast<CDebugInfo*>(info.get()), nullptr);
    EXPECT_NE(dynamic_cast<CDebugLine*>(line.get()), nullptr);
    EXPECT_NE(dynamic_cast<CDebugAbbrev*>(abbrev.get()), nullptr);
    // Unlike the three debug sections above, these two yield no section object, although their
    // headers exist.
    EXPECT_EQ(mngr->FindSection(".debug_frame"), nullptr);
    EXPECT_EQ(mngr->FindSection(".debug_aranges"), nullptr);
  }
}

TEST_F(FixtureElfTest, SymbolTablesMatchTheToolchainListing) {
  const char* types[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE"};
  const char* binds[] = {"LOCAL", "GLOBAL", "WEAK"};
  for (const auto& program : programs()) {
    auto mngr = Open(program);
    SectionPtr table(mngr->FindSection(".symtab"));
    ASSERT_NE(table, nullptr);
    // Format must succeed before GetEntries holds the parsed symbols.
    auto* symbols = static_cast<CSymbolSection*>(table.get());
    ASSERT_TRUE(symbols->Format());
    // The symbol table's string table is the section whose index is in the table's link field.
    SectionPtr strtab(mngr->FindSection(static_cast<int32_t>(table->GetLink()), SHT_INVALID));
    auto* strings = dynamic_cast<CStringSection*>(strtab.get());
    ASSERT_NE(strings, nullptr);
    const auto expected = read_symbols(program);
    ASSERT_EQ(symbols->GetEntries().size(), expected.size()) << program;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const _Elf32_Sym& s = symbols->GetEntries()[i];
      const auto& e = expected[i];
      EXPECT_EQ(s.st_value, e.value) << program << " " << i;
      EXPECT_EQ(s.st_size, e.size) << program << " " << i;
      // The low nibble of st_info is the type and the high nibble the binding. For example, 0x12
      // gives FUNC and GLOBAL.
      EXPECT_EQ(types[s.st_info & 0xF], e.type) << program << " " << i;
      EXPECT_EQ(binds[s.st_info >> 4], e.bind) << program << " " << i;
      // Index 0 and 0xFFF1 are written UND and ABS, as readelf prints them. Other indices are
      // written in decimal.
      const std::string shndx = s.st_shndx == 0 ? "UND" : s.st_shndx == 0xFFF1 ? "ABS" : std::to_string(s.st_shndx);
      EXPECT_EQ(shndx, e.shndx) << program << " " << i;
      // SECTION symbols carry no name of their own; readelf shows the section's.
      if (e.type != "SECTION") {
        EXPECT_EQ(strings->GetString(s.st_name), e.name) << program << " " << i;
      }
    }
  }
}

TEST_F(FixtureElfTest, CodeSizesAreThoseOfTheProgramHeaders) {
  for (const auto& program : programs()) {
    auto mngr = Open(program);
    uint32_t code = 0, data = 0, other = 0, stack = 0;
    const Headers headers = read_headers(program);
    uint32_t want_code = 0, want_data = 0, want_other = 0;
    for (const auto& seg : headers.segments) {
      // A segment flagged both E and W would count toward both code and data.
      if (seg.flags.find('E') != std::string::npos) want_code += seg.memsz;
      if (seg.flags.find('W') != std::string::npos) want_data += seg.memsz;
    }
    for (const auto& s : headers.sections) {
      // The last section whose flags are exactly "A" sets the expected other size; sizes are not
      // summed.
      if (s.flags == "A") want_other = s.size;
      // stack stays 0 in programs without a .stack section.
      if (s.name == ".stack") stack = s.size;
    }
    mngr->GetCodeSizeImp(code, data, other);
    EXPECT_GT(want_code, 0u);
    EXPECT_EQ(code, want_code) << program;
    // Data is the memory size of the writable segments less the .stack section.
    EXPECT_EQ(data, want_data - stack) << program;
    EXPECT_EQ(other, want_other) << program;
  }
}

// Downloading a program sends each LOAD segment with its file bytes and zeros up to its memory
// size.
bool TK_STDCALL KeepBlock(_SCodeInfo* info, void* param) {
  // param is the vector handed to DownloadBySegment; each block is copied together with its target
  // address.
  auto* blocks = static_cast<std::vector<std::pair<uint32_t, std::vector<uint8_t>>>*>(param);
  blocks->emplace_back(info->nAddress, std::vector<uint8_t>(info->pData, info->pData + info->nLength));
  return true;
}

TEST_F(FixtureElfTest, DownloadBySegmentSendsTheLoadSegments) {
  for (const auto& program : programs()) {
    auto mngr = Open(program);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks;
    ASSERT_TRUE(mngr->DownloadBySegment(KeepBlock, nullptr, &blocks));
    const auto segments = read_headers(program).segments;
    const auto bytes = read_elf(program);
    // One block per LOAD segment, in segment order.
    ASSERT_EQ(blocks.size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      std::vector<uint8_t> want(bytes.begin() + segments[i].offset,
                                bytes.begin() + segments[i].offset + segments[i].filesz);
      // Pads to the memory size with zeros. For example, filesz 0x10 and memsz 0x30 give 16 file
      // bytes followed by 32 zeros.
      want.resize(segments[i].memsz, 0);
      EXPECT_EQ(blocks[i].first, segments[i].vaddr);
      EXPECT_EQ(blocks[i].second, want) << program << " segment " << i;
    }
  }
}

}  // namespace
