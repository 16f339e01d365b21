// Section classification, section classes, string and symbol tables, segments.
#include <memory>

#include "../src/SymbolSection.h"
#include "byte_writer.h"
#include "elf_writer.h"
#include "symbase/DebugAbbrev.h"
#include "symbase/DebugInfo.h"
#include "symbase/DebugLine.h"
#include "symbase/ElfMngr.h"
#include "../src/SectionPtr.h"
#include "test_util.h"

namespace {

using namespace testsupport;
using symtest::ExpectThrow;

using symbase::SectionPtr;

// Builds a 32-bit section header with only name offset, type, flags, size and entry size set;
// address, file offset, link and info are zero and alignment is 1, so a section made from it
// points at no file bytes and never has content until something reads it.
_Elf32_Shdr Shdr(uint32_t name, uint32_t type, uint32_t flags = 0, uint32_t size = 0, uint32_t entsize = 0) {
  return _Elf32_Shdr{name, type, flags, 0, 0, size, 0, 0, 1, entsize};
}

// Fixture that writes a small ELF file holding two string tables, opens it through CElfMngr and
// keeps the ".names" table, so later cases can classify and name hand-made headers against real
// table bytes.
class ElfModelTest : public symtest::ScratchTest {
 protected:
  // A file whose ".names" table holds the names the classification looks for, at fixed offsets.
  void SetUp() override {
    // The base fixture's setup runs first, before WriteFile is used below.
    ScratchTest::SetUp();
    // Each name is added once and its offset recorded, so cases can refer to a name by its text
    // instead of a number.
    for (const char* n : {".debug_info", ".debug_line", ".debug_frame", ".debug_aranges", ".debug_abbrev",
                          ".debug_pubnames", ".symtab", ".stab", ".text"})
      offsets_[n] = names_.add(n);
    ElfImage image;
    image.sections.push_back({.name = ".names", .type = elf::SHT_STRTAB, .bytes = names_.bytes()});
    // ".abc" holds 7 bytes: offset 0 is an empty string, 1 is "abc", 4 is the NUL after it, and 5
    // starts "xy", which has no terminating NUL.
    image.sections.push_back({.name = ".abc", .type = elf::SHT_STRTAB, .bytes = {0, 'a', 'b', 'c', 0, 'x', 'y'}});
    mngr_ = std::make_unique<CElfMngr>(WriteFile("model.elf", build_elf(image).bytes), ELF_MODE_BINARY);
    // The returned section is owned by table_; table_ is declared after mngr_, so it is destroyed
    // before the manager.
    table_.reset(mngr_->FindSection(".names"));
    ASSERT_NE(dynamic_cast<CStringSection*>(table_.get()), nullptr);
  }
  // Offset of a name added in SetUp; at() throws std::out_of_range for any name not in that list.
  uint32_t Name(const char* n) { return offsets_.at(n); }

  StringTable names_;
  std::map<std::string, uint32_t> offsets_;
  std::unique_ptr<CElfMngr> mngr_;
  SectionPtr table_;
};

TEST_F(ElfModelTest, ClassifiesSectionsByTypeFlagsAndName) {
  using namespace elf;
  // AX marks code sections and WA writable data sections.
  const uint32_t AX = SHF_ALLOC | SHF_EXECINSTR, WA = SHF_ALLOC | SHF_WRITE;
  struct Case {
    const char* name;
    uint32_t type, flags;
    _EArchSectionType kind;
  };
  // Flags win over the name: ".debug_info" marked AX is code, while ".text" with only SHF_ALLOC is
  // AST_OTHER because the name alone does not make code. A symbol table is AST_STAB only when
  // named ".stab"; any other non-symtab name gives AST_OTHER. Type 0x70000001 with a readable name
  // gives AST_OTHER, whereas the next test shows the same range giving AST_PROCESSOR when the name
  // cannot be read.
  const Case cases[] = {
      {".debug_info", SHT_PROGBITS, 0, AST_DEBUG_INFO},
      {".debug_info", SHT_PROGBITS, AX, AST_CODE},  // code whatever its name
      {".text", SHT_PROGBITS, WA, AST_DATA},
      {".text", SHT_PROGBITS, AX | SHF_WRITE, AST_CODE},
      {".debug_line", SHT_PROGBITS, 0, AST_DEBUG_LINE},
      {".debug_frame", SHT_PROGBITS, 0, AST_DEBUG_FRAME},
      {".debug_aranges", SHT_PROGBITS, 0, AST_DEBUG_ARANGES},
      {".debug_abbrev", SHT_PROGBITS, 0, AST_DEBUG_ABBREV},
      {".debug_pubnames", SHT_PROGBITS, 0, AST_DEBUG_PUBNAMES},
      {".text", SHT_PROGBITS, SHF_ALLOC, AST_OTHER},
      {".symtab", SHT_SYMTAB, 0, AST_SYMTAB},
      {".stab", SHT_SYMTAB, 0, AST_STAB},
      {".text", SHT_SYMTAB, 0, AST_OTHER},
      {".text", SHT_NULL, 0, AST_NULL},
      {".text", SHT_STRTAB, 0, AST_STRTAB},
      {".text", SHT_NOBITS, WA, AST_NOBITS},
      {".text", SHT_DYNSYM, 0, AST_DYNSYM},
      {".text", 12, 0, AST_OTHER},
      {".text", 0x70000001, 0, AST_OTHER},  // a readable name: only the standard types count
  };
  for (const auto& c : cases) {
    // The failure message prints the whole case, since several cases share a name.
    const CSectionHeader header(Shdr(Name(c.name), c.type, c.flags));
    EXPECT_EQ(header.GetType(table_.get()), c.kind) << c.name << " type " << c.type << " flags " << c.flags;
  }
}

TEST_F(ElfModelTest, ClassifiesByTypeAndFlagsWhenTheNameCannotBeRead) {
  using namespace elf;
  struct Case {
    uint32_t type, flags;
    _EArchSectionType kind;
  };
  // Fallback by type ranges: 0x70000000 through 0x7FFFFFFF give AST_PROCESSOR, 0x80000000 through
  // 0x8FFFFFFF give AST_USER, and 0x90000000 is past both, so it gives AST_OTHER. PROGBITS with no
  // flags gives AST_PROGBITS, not AST_OTHER.
  const Case cases[] = {
      {SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, AST_CODE}, {SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, AST_DATA},
      {SHT_PROGBITS, 0, AST_PROGBITS},                      {SHT_SYMTAB, 0, AST_SYMTAB},
      {SHT_NOBITS, 0, AST_NOBITS},                          {11, 0, AST_DYNSYM},
      {12, 0, AST_OTHER},                                   {0x70000000, 0, AST_PROCESSOR},
      {0x7FFFFFFF, 0, AST_PROCESSOR},                       {0x80000000, 0, AST_USER},
      {0x8FFFFFFF, 0, AST_USER},                            {0x90000000, 0, AST_OTHER},
  };
  for (const auto& c : cases) {
    // No name table, and a name index past the end of the table.
    EXPECT_EQ(CSectionHeader(Shdr(0, c.type, c.flags)).GetType(nullptr), c.kind) << c.type;
    // Offset 0x1000 lies past the end of ".names", so the name cannot be read and the same
    // fallback applies.
    EXPECT_EQ(CSectionHeader(Shdr(0x1000, c.type, c.flags)).GetType(table_.get()), c.kind) << c.type;
  }
}

TEST_F(ElfModelTest, NamesComeFromTheTableOrTheStoredName) {
  CSectionHeader header(Shdr(Name(".stab"), elf::SHT_PROGBITS));
  EXPECT_EQ(header.GetStringName(static_cast<CStringSection*>(table_.get())), ".stab");
  // With no table and no stored name the result is empty.
  EXPECT_EQ(header.GetStringName(nullptr), "");
  header.SetStringName("kept");
  EXPECT_EQ(header.GetStringName(nullptr), "kept");
  // Assigning a raw header record drops the name stored by SetStringName.
  header = Shdr(0x1000, elf::SHT_PROGBITS);  // taking a record clears the name
  EXPECT_EQ(header.GetStringName(nullptr), "");
  // With a table, an offset past its end yields the text "Unknow" rather than an empty string.
  EXPECT_EQ(header.GetStringName(static_cast<CStringSection*>(table_.get())), "Unknow");
}

TEST_F(ElfModelTest, CreatesTheClassOfEachKind) {
  using namespace elf;
  auto make = [&](const char* name, uint32_t type, bool with_names) {
    // With with_names false no table is passed, so the choice of class rests on the type alone.
    return SectionPtr(CSection::CreateSection(CSectionHeader(Shdr(Name(name), type)), with_names ? table_.get() : nullptr));
  };
  EXPECT_NE(dynamic_cast<CDebugInfo*>(make(".debug_info", SHT_PROGBITS, true).get()), nullptr);
  EXPECT_NE(dynamic_cast<CDebugLine*>(make(".debug_line", SHT_PROGBITS, true).get()), nullptr);
  EXPECT_NE(dynamic_cast<CDebugAbbrev*>(make(".debug_abbrev", SHT_PROGBITS, true).get()), nullptr);
  // These debug sections are recognised by GetType, but CreateSection makes no object for them.
  EXPECT_EQ(make(".debug_frame", SHT_PROGBITS, true), nullptr);
  EXPECT_EQ(make(".debug_aranges", SHT_PROGBITS, true), nullptr);
  EXPECT_EQ(make(".debug_pubnames", SHT_PROGBITS, true), nullptr);
  EXPECT_NE(dynamic_cast<CStringSection*>(make(".text", SHT_STRTAB, true).get()), nullptr);
  // Without a name table only the type counts.
  EXPECT_EQ(dynamic_cast<CDebugInfo*>(make(".debug_info", SHT_PROGBITS, false).get()), nullptr);
  // These types yield null both without a table and with a table and a readable name.
  for (uint32_t type : {4u, 5u, 6u, 7u, 9u, 10u, 11u}) {
    EXPECT_EQ(CSection::CreateSection(Shdr(0, type)), nullptr) << type;
    EXPECT_EQ(make(".text", type, true), nullptr) << type;
  }
  // These types yield a plain section that is neither an entry nor a free section. It has no
  // content because the header points at no bytes.
  for (uint32_t type : {0u, 1u, 8u, 12u, 0x70000000u}) {
    SectionPtr p(CSection::CreateSection(Shdr(0, type)));
    ASSERT_NE(p, nullptr) << type;
    EXPECT_EQ(dynamic_cast<CEntrySection*>(p.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CFreeSection*>(p.get()), nullptr);
    EXPECT_EQ(p->GetContent(), nullptr);
  }
  SectionPtr symtab(CSection::CreateSection(Shdr(0, SHT_SYMTAB)));
  EXPECT_NE(dynamic_cast<CEntrySection*>(symtab.get()), nullptr);
  // The header and its name are copied into the new object.
  CSectionHeader named(Shdr(Name(".text"), SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x20));
  named.SetStringName(".text");
  SectionPtr code(CSection::CreateSection(named, table_.get()));
  // The size comes from the copied header even though nothing has been read.
  EXPECT_EQ(code->GetSize(), 0x20u);
  EXPECT_EQ(code->GetStringName(nullptr), ".text");
  EXPECT_TRUE(code->IsInstruction());
  EXPECT_FALSE(code->IsData());
}

TEST_F(ElfModelTest, StringTableLookups) {
  SectionPtr abc(mngr_->FindSection(".abc"));
  auto* strings = dynamic_cast<CStringSection*>(abc.get());
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->GetString(0), "");
  // An offset may start inside a string: 2 gives "bc", the tail of "abc".
  EXPECT_EQ(strings->GetString(1), "abc");
  EXPECT_EQ(strings->GetString(2), "bc");
  EXPECT_EQ(strings->GetString(4), "");
  EXPECT_EQ(strings->GetString(5), "xy");  // runs to the section's end without a NUL
  // Offset 7 equals the section size, so it is out of range; 0xFFFFFFFF fails with the same code
  // rather than wrapping.
  ExpectThrow<CParseException>([&] { strings->GetString(7); }, 0x07000003, "Index over range");
  ExpectThrow<CParseException>([&] { strings->GetString(0xFFFFFFFF); }, 0x07000003);
  // The header claims 7 bytes but none were read, so the call fails with the no-content code
  // instead of a range code.
  SectionPtr empty(CSection::CreateSection(Shdr(0, elf::SHT_STRTAB, 0, 7)));
  ExpectThrow<CParseException>([&] { static_cast<CStringSection*>(empty.get())->GetString(0); }, 0x07002001,
                               "No content to read.");
}

TEST_F(ElfModelTest, SetPositionAllowsTheSectionEnd) {
  SectionPtr abc(mngr_->FindSection(".abc"));
  // A position equal to the size (7) is accepted as the end; 8 throws.
  EXPECT_TRUE(abc->SetPosition(7));
  ExpectThrow<CElfException>([&] { abc->SetPosition(8); }, 0x05012000, "Set section position over range.");
}

class SymbolTableTest : public symtest::ScratchTest {
 protected:
  // A symbol table of `bytes` bytes with entry size `entsize`, read from a file.
  SectionPtr Table(uint32_t bytes, uint32_t entsize) {
    ByteWriter w;
    // Each pass writes one 16-byte _Elf32_Sym-shaped record: name i, value 0x100*i, size 4, info
    // 0x12, other 0, section index 1. Writing stops once at least `bytes` bytes exist.
    for (uint32_t i = 0; w.size() < bytes; ++i) w.u32(i).u32(0x100 * i).u32(4).u8(0x12).u8(0).u16(1);
    // Cutting to `bytes` can leave a partial record; for 40 bytes, three records (48 bytes) are
    // written and the third is cut in half.
    std::vector<uint8_t> content(w.bytes().begin(), w.bytes().begin() + bytes);
    ElfImage image;
    image.sections.push_back({.name = ".symtab", .type = elf::SHT_SYMTAB, .bytes = content, .entsize = entsize});
    // The file name includes both numbers, so each case writes its own file.
    CElfMngr mngr(WriteFile("sym" + std::to_string(bytes) + "_" + std::to_string(entsize) + ".elf",
                            build_elf(image).bytes),
                  ELF_MODE_BINARY);
    // The manager is local, so the returned section outlives it; the tests below use it
    // afterwards.
    return SectionPtr(mngr.FindSection(".symtab"));
  }
};

TEST_F(SymbolTableTest, FormatReadsWholeEntriesWithinTheSection) {
  struct Case {
    uint32_t bytes, entsize, entries;
  };
  // Entries are whole records within the section, stepping by the entry size but never by less
  // than a record. 48/16 gives 3, 48 with entsize 8 still gives 3, 40/16 gives 2, 48/32 gives 1,
  // and entsize 0 gives none.
  const Case cases[] = {
      {48, 16, 3},
      {48, 8, 3},   // a smaller entry size never reads past the section
      {48, 1, 3},
      {40, 16, 2},  // a partial last entry is not read
      {48, 32, 1},
      {48, 0, 0},
      {0, 16, 0},
  };
  for (const auto& c : cases) {
    SectionPtr table = Table(c.bytes, c.entsize);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetType(), elf::SHT_SYMTAB);
    auto* symbols = static_cast<CSymbolSection*>(table.get());
    // Format reports success even when no entry fits.
    EXPECT_TRUE(symbols->Format());
    ASSERT_EQ(symbols->GetEntries().size(), c.entries) << c.bytes << "/" << c.entsize;
    for (uint32_t i = 0; i < c.entries; ++i) {
      const _Elf32_Sym& s = symbols->GetEntries()[i];
      EXPECT_EQ(s.st_name, i);
      EXPECT_EQ(s.st_value, 0x100 * i);
      EXPECT_EQ(s.st_size, 4u);
      EXPECT_EQ(s.st_info, 0x12);
      EXPECT_EQ(s.st_shndx, 1);
    }
  }
}

TEST_F(SymbolTableTest, FormatWithoutContentFails) {
  // Built from a header alone, the table has no bytes, so Format fails with 0x07001001.
  SectionPtr table(CSection::CreateSection(Shdr(0, elf::SHT_SYMTAB, 0, 48, 16)));
  ExpectThrow<CParseException>([&] { static_cast<CSymbolSection*>(table.get())->Format(); }, 0x07001001,
                               "Empty section to format.");
}

class SectionReadTest : public symtest::ScratchTest {};

// A section whose bytes lie past the end of the file fails with the read's code and this
// class's records, whatever size it claims.
TEST_F(SectionReadTest, ReadPastTheFileFailsWithPathRecords) {
  ElfImage image;
  image.sections.push_back({.name = ".debug_info", .bytes = {1, 2, 3, 4}});
  image.sections.push_back({.name = ".text", .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR, .bytes = {1, 2}});
  image.sections.push_back({.name = ".symtab", .type = elf::SHT_SYMTAB, .bytes = {}, .entsize = 16});
  BuiltElf built = build_elf(image);
  // Header 0 is the null header; headers 1 to 3 are the added sections, each given a size of
  // 0xFFFFFF00 that runs far past the file's end.
  for (std::size_t i = 1; i <= 3; ++i) set_u32(built.bytes, built.section_header(i) + elf::kShSize, 0xFFFFFF00);
  const std::string path = WriteFile("big.elf", built.bytes);
  CElfMngr mngr(path, ELF_MODE_BINARY);
  SectionPtr names(mngr.FindSection(".shstrtab"));
  ASSERT_NE(names, nullptr);
  struct Case {
    const char* name;
    const char* last_record;
  };
  const Case cases[] = {
      {".debug_info", "\tCSection::ReadContent(pElf)\tCDebugInfo::ReadContent\n"},
      {".text", "\tpElf->ReadContent(pBuf,nSize)\tCSection::ReadContent\n"},
      {".symtab", "\tCSection::ReadContent(pElf)\tCEntrySection::ReadContent\n"},
  };
  for (const auto& c : cases) {
    // The manager's lookup gives null because the read fails; the section is therefore built
    // directly from its header so the read can be repeated and its exception caught.
    EXPECT_EQ(mngr.FindSection(c.name), nullptr) << c.name;
    SectionPtr section(CSection::CreateSection(mngr.FindShdr(c.name), names.get()));
    ASSERT_NE(section, nullptr);
    CElfFile reader(path, ELF_MODE_BINARY);
    // The last record names the class whose ReadContent gave up. ".text" has no class of its own,
    // so its record comes from the file read inside CSection::ReadContent.
    const auto e = ExpectThrow<CElfException>([&] { section->ReadContent(&reader); }, 0x05004000);
    const std::string stack = symtest::ErrStack(e);
    EXPECT_NE(stack.find(c.last_record), std::string::npos) << stack;
    // After a failed read the section holds no content, and the reader is left closed.
    EXPECT_EQ(section->GetContent(), nullptr);
    EXPECT_FALSE(reader.IsOpen());
  }
}

TEST_F(SectionReadTest, DebugSectionReadFailureCarriesItsRecord) {
  ElfImage image;
  image.sections.push_back({.name = ".debug_line", .bytes = {1, 2, 3, 4}});
  BuiltElf built = build_elf(image);
  CElfMngr mngr(WriteFile("line.elf", built.bytes), ELF_MODE_BINARY);
  SectionPtr line(mngr.FindSection(".debug_line"));
  ASSERT_NE(dynamic_cast<CDebugLine*>(line.get()), nullptr);
  EXPECT_EQ(std::string(line->GetContent(), 4), std::string("\x01\x02\x03\x04", 4));
  // section_offsets[1] is where the first added section starts, so the cut file keeps only 2 of
  // its 4 bytes.
  built.bytes.resize(built.section_offsets[1] + 2);  // cut inside the section
  CElfFile cut(WriteFile("cut.elf", built.bytes), ELF_MODE_BINARY);
  const auto e = ExpectThrow<CElfException>([&] { line->ReadContent(&cut); }, 0x05004000);
  EXPECT_NE(symtest::ErrStack(e).find("\tCSection::ReadContent(pElf)\tCDebugLine::ReadContent\n"), std::string::npos);
  // The content read before stays.
  EXPECT_EQ(line->GetContent()[3], 4);
}

TEST_F(SectionReadTest, SegmentsReadTheirFileBytes) {
  ElfImage image;
  image.sections.push_back({.name = ".text", .flags = elf::SHF_ALLOC | elf::SHF_EXECINSTR, .bytes = {9, 8, 7, 6, 5}});
  image.segments.push_back({.flags = elf::PF_R | elf::PF_X, .vaddr = 0x1000, .first_section = 1});
  // This segment's bytes start at 0x10000, past the file's end, so it cannot be read.
  image.segments.push_back({.vaddr = 0x2000, .offset = 0x10000, .filesz = 8, .memsz = 8});  // past the file
  CElfMngr mngr(WriteFile("seg.elf", build_elf(image).bytes), ELF_MODE_BINARY);
  std::unique_ptr<CSegment> seg(mngr.FindSegment(0));
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->GetPVaddr(), 0x1000u);
  EXPECT_EQ(std::string(seg->GetContent(), 5), std::string("\x09\x08\x07\x06\x05", 5));
  // The unreadable segment and index 2, one past the two segments, both give null.
  EXPECT_EQ(mngr.FindSegment(1), nullptr);
  EXPECT_EQ(mngr.FindSegment(2), nullptr);
}

}  // namespace
