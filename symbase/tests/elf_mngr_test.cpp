// The ELF manager: header lookups, sizes, malformed files and the three download forms.
#include <filesystem>
#include <memory>

#include "byte_writer.h"
#include "elf_writer.h"
#include "symbase/ElfMngr.h"
#include "../src/SectionPtr.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using symtest::ExpectThrow;

using symbase::SectionPtr;

// Section flag sets: AX marks code (allocated, executable), WA marks data (allocated, writable).
constexpr uint32_t AX = elf::SHF_ALLOC | elf::SHF_EXECINSTR;
constexpr uint32_t WA = elf::SHF_ALLOC | elf::SHF_WRITE;

// A small program: code, data, bss, a stack, an allocated read-only table, symbols.
ElfImage Program() {
  // Sections get file indices after the null entry: .text 1, .data 2, .bss 3, .rodata 4, .stack 5,
  // .symtab 6, .strtab 7 and the name table 8, nine in all.
  ElfImage image;
  image.entry = 0x80000100;
  image.sections.push_back({.name = ".text", .flags = AX, .addr = 0x80000100, .bytes = {1, 2, 3, 4, 5, 6}, .addralign = 4});
  image.sections.push_back({.name = ".data", .flags = WA, .addr = 0x90000000, .bytes = {7, 8, 9, 10}, .addralign = 4});
  image.sections.push_back({.name = ".bss", .type = elf::SHT_NOBITS, .flags = WA, .addr = 0x90000004, .size = 0x0C});
  image.sections.push_back({.name = ".rodata", .flags = elf::SHF_ALLOC, .addr = 0x80000200, .bytes = {1, 1}});
  image.sections.push_back({.name = ".stack", .type = elf::SHT_NOBITS, .flags = WA, .addr = 0x90000100, .size = 0x100});
  // One global function symbol (info 0x12 is global binding with function type) named "main"; 7
  // matches the index the string table gets.
  auto [symtab, strtab] = symbol_tables({{.name = "main", .value = 0x80000100, .info = 0x12}}, 7);
  image.sections.push_back(symtab);
  image.sections.push_back(strtab);
  // Program headers: a LOAD over .text, a type-4 header with no bytes, and a LOAD over .data and
  // .bss whose memory size, 4 + 0x0C = 0x10, exceeds its 4 file bytes.
  image.segments.push_back({.flags = elf::PF_R | elf::PF_X, .vaddr = 0x80000100, .first_section = 1});
  image.segments.push_back({.type = 4, .flags = elf::PF_R, .vaddr = 0, .offset = 0, .filesz = 0, .memsz = 0});
  image.segments.push_back(
      {.flags = elf::PF_R | elf::PF_W, .vaddr = 0x90000000, .first_section = 2, .last_section = 3});
  return image;
}

class ElfMngrTest : public symtest::ScratchTest {
 protected:
  // Writes the bytes under a scratch name, app.elf unless given, and returns the full path the
  // manager opens.
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "app.elf") {
    return WriteFile(name, bytes);
  }
};

TEST_F(ElfMngrTest, LoadsHeadersAndFindsSectionsByNameIndexAndType) {
  const BuiltElf built = build_elf(Program());
  CElfMngr mngr(Write(built.bytes), ELF_MODE_BINARY);
  const CElfHeader* header = mngr.GetElfHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->IsElfFile());
  // EIClass 1 is a 32-bit file; the counts 3 and 9 are Program()'s headers, the null section
  // included.
  EXPECT_EQ(header->GetEIClass(), 1);
  EXPECT_EQ(header->GetEntry(), 0x80000100u);
  EXPECT_EQ(header->GetMachineArch(), elf::EM_ARC_COMPACT);
  EXPECT_EQ(header->GetPNumber(), 3);
  EXPECT_EQ(header->GetSNumber(), 9);

  const CSectionHeader text = mngr.FindShdr(".text");
  EXPECT_EQ(text.GetAddr(), 0x80000100u);
  EXPECT_EQ(text.GetStringName(nullptr), ".text");
  // With SHT_INVALID the number is a section index; with a real type, index 0 returned the last
  // section of that type, .shstrtab after .strtab.
  EXPECT_EQ(mngr.FindShdr(3, SHT_INVALID).GetStringName(nullptr), ".bss");
  EXPECT_EQ(mngr.FindShdr(0, elf::SHT_STRTAB).GetStringName(nullptr), ".shstrtab");  // the last of the type
  ExpectThrow<CElfException>([&] { mngr.FindShdr(".nope"); }, 0x05007000, "Section not exist,Name=.nope");
  // Index 9 equals the count, -1 is below range, and no section has the dynamic type; all three
  // fail with the same code.
  ExpectThrow<CElfException>([&] { mngr.FindShdr(9, SHT_INVALID); }, 0x05008000, "Section not exist");
  ExpectThrow<CElfException>([&] { mngr.FindShdr(-1, SHT_INVALID); }, 0x05008000);
  ExpectThrow<CElfException>([&] { mngr.FindShdr(0, elf::SHT_DYNAMIC); }, 0x05008000);

  // FindSection returns a section object with its bytes, or null where FindShdr would throw, as
  // for an unknown name.
  SectionPtr data(mngr.FindSection(".data"));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetContent()[3], 10);
  SectionPtr strtab(mngr.FindSection(7, SHT_INVALID));
  // Offset 1 of the string table starts "main", the only symbol name.
  EXPECT_EQ(static_cast<CStringSection*>(strtab.get())->GetString(1), "main");
  EXPECT_EQ(mngr.FindSection(".nope"), nullptr);

  EXPECT_EQ(mngr.FindPhdr(2).GetPVaddr(), 0x90000000u);
  // Only three program headers exist; FindPhdr throws on the fourth while FindSegment returns
  // null.
  ExpectThrow<CElfException>([&] { mngr.FindPhdr(3); }, 0x05009000, "Prograph not exist.");
  EXPECT_EQ(mngr.FindSegment(3), nullptr);
}

// Two sections share ".text" and two are symbol tables, told apart by their addresses 1 and 2.
TEST_F(ElfMngrTest, TheLastOfTwoSymbolTablesAndDoubledNames) {
  ElfImage image;
  image.sections.push_back({.name = ".text", .flags = AX, .bytes = {1, 2}});
  image.sections.push_back({.name = ".text", .flags = AX, .bytes = {3, 4}});
  image.sections.push_back({.name = ".symtab", .type = elf::SHT_SYMTAB, .addr = 1, .bytes = {}, .entsize = 16});
  image.sections.push_back({.name = ".symtab2", .type = elf::SHT_SYMTAB, .addr = 2, .bytes = {}, .entsize = 16});
  CElfMngr mngr(Write(build_elf(image).bytes), ELF_MODE_BINARY);
  // The type lookup returns the later symbol table.
  EXPECT_EQ(mngr.FindShdr(0, elf::SHT_SYMTAB).GetAddr(), 2u);
  // A name that appears twice throws "redefined" with the not-found code, and FindSection returns
  // null for it.
  ExpectThrow<CElfException>([&] { mngr.FindShdr(".text"); }, 0x05007000, "Section redefined,Name=.text");
  EXPECT_EQ(mngr.FindSection(".text"), nullptr);
}

TEST_F(ElfMngrTest, CloseElfLeavesTheTwinAndKeepsTheHeaders) {
  CElfMngr mngr(Write(build_elf(Program()).bytes), ELF_MODE_BINARY);
  // CloseElf returns true when it closes an open file and false when none is open; the twin on
  // disk is left.
  EXPECT_TRUE(mngr.CloseElf(""));
  EXPECT_TRUE(fs::exists(PathOf("app.Dbg")));
  EXPECT_FALSE(mngr.CloseElf(""));
  // Headers stay in memory after closing, but section and segment objects need the file and come
  // back null.
  EXPECT_EQ(mngr.FindShdr(".text").GetAddr(), 0x80000100u);
  EXPECT_EQ(mngr.FindSection(".text"), nullptr);
  EXPECT_EQ(mngr.FindSegment(0), nullptr);
  // Re-pointed at a file, it reads again.
  mngr.OpenElf(PathOf("app.elf"), ELF_MODE_BINARY);
  // After OpenElf on the same path the bytes can be read again.
  SectionPtr text(mngr.FindSection(".text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetContent()[0], 1);
}

// Four program headers: executable 0x1000, writable 0x400, a writable type-4 header of 0x10, and
// one with bit 20 set of 0x5000.
TEST_F(ElfMngrTest, CodeSizesFromProgramHeadersLessTheStack) {
  ElfImage image;
  image.sections.push_back({.name = ".text", .flags = AX, .bytes = {1}});
  image.sections.push_back({.name = ".ro1", .flags = elf::SHF_ALLOC, .bytes = std::vector<uint8_t>(3)});
  image.sections.push_back({.name = ".ro2", .flags = elf::SHF_ALLOC, .bytes = std::vector<uint8_t>(5)});
  // Flag 0x10 beside ALLOC makes .ro3 not count, so the last exactly-ALLOC section is .ro2 with 5
  // bytes.
  image.sections.push_back({.name = ".ro3", .flags = elf::SHF_ALLOC | 0x10, .bytes = std::vector<uint8_t>(7)});
  image.sections.push_back({.name = ".stack", .type = elf::SHT_NOBITS, .flags = WA, .size = 0x100});
  image.segments.push_back({.flags = elf::PF_R | elf::PF_X, .offset = 0, .filesz = 0, .memsz = 0x1000});
  image.segments.push_back({.flags = elf::PF_R | elf::PF_W, .offset = 0, .filesz = 0, .memsz = 0x400});
  image.segments.push_back({.type = 4, .flags = elf::PF_R | elf::PF_W, .offset = 0, .filesz = 0, .memsz = 0x10});
  // Flags above bit 19 mark headers that are not the program's own.
  image.segments.push_back({.flags = elf::PF_X | elf::PF_W | 0x00100000, .offset = 0, .filesz = 0, .memsz = 0x5000});
  CElfMngr mngr(Write(build_elf(image).bytes), ELF_MODE_BINARY);
  // other starts at a marker value so the test sees it overwritten.
  uint32_t code = 0, data = 0, other = 0xDEAD;
  // Data sums the writable memory sizes, 0x400 + 0x10 = 0x410, and subtracts the 0x100 stack,
  // giving 0x310; the executable 0x5000 header is not counted as code because of its high flag
  // bit.
  mngr.GetCodeSizeImp(code, data, other);
  EXPECT_EQ(code, 0x1000u);
  EXPECT_EQ(data, 0x400u + 0x10u - 0x100u);  // every writable header counts, LOAD or not
  EXPECT_EQ(other, 5u);                      // the last section whose flags are exactly ALLOC

  // A stack larger than the data does not wrap.
  image.segments.resize(1);
  // Only the code header is left, so data is 0 against a 0x100 stack; the result stays 0 rather
  // than wrapping to near 2^32.
  CElfMngr small(Write(build_elf(image).bytes, "small.elf"), ELF_MODE_BINARY);
  code = data = 0;
  small.GetCodeSizeImp(code, data, other);
  EXPECT_EQ(data, 0u);
}

// The name table: an index outside the header list fails; any section that is no string
// table leaves every name "Unknow".
TEST_F(ElfMngrTest, NameTableIndexOutsideTheListFails) {
  // Index 9 is one past the nine sections, so the name table cannot be built and the constructor
  // throws.
  BuiltElf built = build_elf(Program());
  set_u16(built.bytes, elf::kShstrndx, 9);
  const auto e = ExpectThrow<CElfException>([&] { CElfMngr mngr(Write(built.bytes), ELF_MODE_BINARY); }, 0x05008000,
                                            "Section not exist");
  const std::string stack = symtest::ErrStack(e);
  // Each error-stack record is a tab, the failing expression, a tab, the enclosing function and a
  // newline; the inner record is followed by the source path, and the outer one names UpdateHeader
  // inside the constructor.
  EXPECT_NE(stack.find("\tCSection::CreateSection(FindShdr(m_pElfHeader->GetShstrndex()))\tCElfMngr::UpdateHeader\n"
                       "symbase/src/ElfMngr.cpp\t"),
            std::string::npos)
      << stack;
  EXPECT_NE(stack.find("\tUpdateHeader\tCElfMngr::CElfMngr\n"), std::string::npos) << stack;
}

TEST_F(ElfMngrTest, ANameTableThatIsNoStringTableGivesUnknowNames) {
  // Index 0 is the null section, 3 is NOBITS, 1 holds code and 6 symbols; none is a string table.
  for (uint16_t index : {0, 6 /* .symtab */, 3 /* .bss */, 1 /* .text */}) {
    BuiltElf built = build_elf(Program());
    set_u16(built.bytes, elf::kShstrndx, index);
    CElfMngr mngr(Write(built.bytes, "n" + std::to_string(index) + ".elf"), ELF_MODE_BINARY);
    EXPECT_EQ(mngr.FindShdr(1, SHT_INVALID).GetStringName(nullptr), "Unknow") << index;
    // With every section named "Unknow", .text is missing and "Unknow" is doubled; both fail with
    // 0x05007000.
    ExpectThrow<CElfException>([&] { mngr.FindShdr(".text"); }, 0x05007000);
    ExpectThrow<CElfException>([&] { mngr.FindShdr("Unknow"); }, 0x05007000, "Section redefined,Name=Unknow");
    // Without names, sections get their class from their type alone.
    SectionPtr symtab(mngr.FindSection(6, SHT_INVALID));
    ASSERT_NE(symtab, nullptr);
    EXPECT_EQ(symtab->GetType(), elf::SHT_SYMTAB);
  }
}

// Broken files fail with the read or seek code and never read outside the file.
TEST_F(ElfMngrTest, MalformedFilesFailWithTheirCodes) {
  // Each case patches one field of a good file; 0x05004000 is a read past the end, 0x05005000 a
  // refused seek and 0x05008000 a missing section.
  const BuiltElf good = build_elf(Program());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
    uint32_t code;
    const char* record;  // the UpdateHeader record expected in the stack
  };
  // Worked sizes: 30 bytes are less than the 52-byte ELF32 header; 0xFFFF section headers cannot
  // fit; program headers 8 bytes before the end leave too little for one; the name table, section
  // 8, gets offset 0x7FFFFF00 and size 0xFFFFFFF0.
  const Case cases[] = {
      {"file shorter than the header", [](auto& b) { b.resize(30); }, 0x05004000, "m_pElfFile->ReadHeader(ehdr)"},
      {"empty file", [](auto& b) { b.clear(); }, 0x05004000, "m_pElfFile->ReadHeader(ehdr)"},
      {"section headers past the end", [&](auto& b) { set_u32(b, elf::kShoff, static_cast<uint32_t>(b.size())); },
       0x05004000, "m_pElfFile->ReadContent(pBuf,nSize)"},
      {"section header offset beyond 2 GiB", [](auto& b) { set_u32(b, elf::kShoff, 0x80000000); }, 0x05005000,
       "m_pElfFile->SeekToPos(nPos)"},
      {"too many section headers", [](auto& b) { set_u16(b, elf::kShnum, 0xFFFF); }, 0x05004000,
       "m_pElfFile->ReadContent(pBuf,nSize)"},
      {"program headers past the end", [&](auto& b) { set_u32(b, elf::kPhoff, static_cast<uint32_t>(b.size()) - 8); },
       0x05004000, "m_pElfFile->ReadContent(pBuf,nSize)"},
      {"program header offset beyond 2 GiB", [](auto& b) { set_u32(b, elf::kPhoff, 0xFFFFFFF0); }, 0x05005000,
       "m_pElfFile->SeekToPos(nPos);"},
      {"name table past the end",
       [&](auto& b) {
         set_u32(b, good.section_header(8) + elf::kShOffset, 0x7FFFFF00);
         set_u32(b, good.section_header(8) + elf::kShSize, 0xFFFFFFF0);
       },
       0x05004000, "pNameSection->ReadContent(m_pElfFile)"},
      {"no section headers", [](auto& b) { set_u16(b, elf::kShnum, 0); }, 0x05008000,
       "CSection::CreateSection(FindShdr(m_pElfHeader->GetShstrndex()))"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good.bytes;
    c.patch(bytes);
    // Each case writes bad.elf, replacing the previous case's file.
    const auto e = ExpectThrow<CElfException>(
        [&] { CElfMngr mngr(Write(bytes, "bad.elf"), ELF_MODE_BINARY); }, c.code);
    const std::string stack = symtest::ErrStack(e);
    // The record must be followed by CElfMngr::UpdateHeader, placing every failure in the header
    // pass of construction.
    EXPECT_NE(stack.find(std::string("\t") + c.record + "\tCElfMngr::UpdateHeader\n"), std::string::npos)
        << c.what << "\n" << stack;
  }
}

// A section claiming 0xFFFFFFF0 bytes and a segment claiming as much in file and memory: the
// manager still opens, but yields no objects for them instead of reading or allocating those
// sizes.
TEST_F(ElfMngrTest, HugeSectionsAndSegmentsInASmallFileAreRefused) {
  BuiltElf built = build_elf(Program());
  set_u32(built.bytes, built.section_header(1) + elf::kShSize, 0xFFFFFFF0);
  set_u32(built.bytes, built.program_header(0) + elf::kPFilesz, 0xFFFFFFF0);
  set_u32(built.bytes, built.program_header(0) + elf::kPMemsz, 0xFFFFFFF0);
  CElfMngr mngr(Write(built.bytes), ELF_MODE_BINARY);
  EXPECT_EQ(mngr.FindSection(".text"), nullptr);
  EXPECT_EQ(mngr.FindSegment(0), nullptr);
}

// ---- downloads

struct Call {
  // One call of the phase function: the type passed in and the step number.
  uint32_t type;
  int step;
};
// The callbacks are plain TK_STDCALL functions with no test object, so their records and switches
// live in globals that SetUp resets before each test.
std::vector<Call> g_calls;
// Compared with the index of the call just recorded, so a refused call still appears in the list.
int g_refuse_at = -1;  // index of the call that returns false
// Which exception the callbacks throw: Probe and Debug from RecordPhase, Probe and Other (an int)
// from RecordBlock.
enum class Throw { None, Probe, Debug, Other } g_throw = Throw::None;

// Takes the phase-function arguments and ignores the function and pointer; it records first, then
// refuses or throws.
bool TK_STDCALL RecordPhase(PFN_UPDATER, void*, uint32_t nType, int nStep) {
  g_calls.push_back({nType, nStep});
  if (static_cast<int>(g_calls.size()) - 1 == g_refuse_at) return false;
  if (g_throw == Throw::Probe) throw CProbeException(1, "probe.cpp", 0x01002000, "probe failed");
  if (g_throw == Throw::Debug) throw CDebugException(1, "dbg.cpp", 0x02003000, "debugger failed");
  return true;
}

// The block is copied during the call: null_data records a null pData, and otherwise bytes holds
// nLength bytes from it.
struct Block {
  std::vector<uint8_t> bytes;
  bool null_data;
  uint32_t length, address, low, high, kind;
};
std::vector<Block> g_blocks;

bool TK_STDCALL RecordBlock(_SCodeInfo* info, void*) {
  Block b{{}, info->pData == nullptr, info->nLength, info->nAddress, info->nLow, info->nHigh, info->nKind};
  if (info->pData != nullptr) b.bytes.assign(info->pData, info->pData + info->nLength);
  g_blocks.push_back(b);
  // Refusal is checked before throwing, so a refused block never also throws.
  if (static_cast<int>(g_blocks.size()) - 1 == g_refuse_at) return false;
  if (g_throw == Throw::Probe) throw CProbeException(1, "probe.cpp", 0x01002000, "probe failed");
  if (g_throw == Throw::Other) throw 42;
  return true;
}

struct Progress {
  uint32_t percent, total;
  std::string text;
};
std::vector<Progress> g_progress;
bool g_progress_throws = false;

// The text is taken with its explicit length; with g_progress_throws the host failure is raised
// after recording.
bool TK_STDCALL RecordProgress(uint32_t nPercent, uint32_t nTotal, const char* pText, uint32_t nLen) {
  g_progress.push_back({nPercent, nTotal, std::string(pText, nLen)});
  if (g_progress_throws) throw std::runtime_error("host failed");
  return true;
}

class DownloadTest : public ElfMngrTest {
 protected:
  // The globals outlive each test, so they are cleared before a manager over Program() is built.
  void SetUp() override {
    ElfMngrTest::SetUp();
    g_calls.clear();
    g_blocks.clear();
    g_progress.clear();
    g_refuse_at = -1;
    g_throw = Throw::None;
    g_progress_throws = false;
    mngr_ = std::make_unique<CElfMngr>(Write(build_elf(Program()).bytes), ELF_MODE_BINARY);
  }
  std::unique_ptr<CElfMngr> mngr_;
};

// Type 3008 drives four phase calls, steps 0, 2, 0, 1; each other type tried drives two, steps 0
// and 1.
TEST_F(DownloadTest, PhasesOfTheSeries) {
  struct Case {
    uint32_t type;
    std::vector<std::pair<uint32_t, int>> calls;
  };
  const Case cases[] = {
      {3008, {{3008, 0}, {3008, 2}, {3008, 0}, {3008, 1}}},
      {600, {{600, 0}, {600, 1}}},
      {100, {{100, 0}, {100, 1}}},
      {3000, {{3000, 0}, {3000, 1}}},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    EXPECT_TRUE(mngr_->xDownloadBySegment(RecordPhase, RecordProgress, nullptr, c.type));
    ASSERT_EQ(g_calls.size(), c.calls.size());
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(g_calls[i].type, c.calls[i].first);
      EXPECT_EQ(g_calls[i].step, c.calls[i].second);
    }
  }
}

TEST_F(DownloadTest, ARefusedPhaseStopsTheSequence) {
  // Refusing the second call ends the run with 0x0500E000; the later steps 0 and 1 are never
  // called.
  g_refuse_at = 1;  // (3008, 2)
  ExpectThrow<CElfException>([&] { mngr_->xDownloadBySegment(RecordPhase, RecordProgress, nullptr, 3008); },
                             0x0500E000, "fnDown(&codeInfo,pParam)");
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].step, 2);
}

TEST_F(DownloadTest, ExceptionsOfThePhaseFunctionPassUnchanged) {
  g_throw = Throw::Probe;
  // A probe or debugger exception from the phase function arrives with its own type and code
  // rather than as CElfException.
  ExpectThrow<CProbeException>([&] { mngr_->xDownloadBySegment(RecordPhase, RecordProgress, nullptr, 600); },
                               0x01002000, "probe failed");
  g_throw = Throw::Debug;
  ExpectThrow<CDebugException>([&] { mngr_->xDownloadBySegment(RecordPhase, RecordProgress, nullptr, 600); },
                               0x02003000);
  // One call per run: each run stopped at its first call.
  EXPECT_EQ(g_calls.size(), 2u);
}

// Only the two LOAD headers make blocks; the type-4 header is skipped.
TEST_F(DownloadTest, BySegmentSendsEachLoadHeaderWithItsMemorySize) {
  EXPECT_TRUE(mngr_->DownloadBySegment(RecordBlock, RecordProgress, nullptr));
  ASSERT_EQ(g_blocks.size(), 2u);
  // The first block carries the bounds of the loaded flash range.
  EXPECT_EQ(g_blocks[0].address, 0x80000100u);
  EXPECT_EQ(g_blocks[0].length, 6u);
  EXPECT_EQ(g_blocks[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g_blocks[0].low, 0x80000100u);
  // high is the address plus the 6 bytes of the block.
  EXPECT_EQ(g_blocks[0].high, 0x80000106u);
  EXPECT_EQ(g_blocks[0].kind, 1u);
  // Data and bss: the bytes past the file size are zero.
  EXPECT_EQ(g_blocks[1].address, 0x90000000u);
  EXPECT_EQ(g_blocks[1].length, 0x10u);
  EXPECT_EQ(g_blocks[1].bytes, (std::vector<uint8_t>{7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Only the first block carries bounds; the data block has low and high 0.
  EXPECT_EQ(g_blocks[1].low, 0u);
  EXPECT_EQ(g_blocks[1].high, 0u);
  ASSERT_EQ(g_progress.size(), 2u);
  // The total sums the memory sizes, 6 + 0x10 = 22; after the first block 600 / 22 gives 27 in
  // integer division.
  EXPECT_EQ(g_progress[0].percent, 6u * 100 / 22);
  EXPECT_EQ(g_progress[1].percent, 100u);
  EXPECT_EQ(g_progress[1].total, 22u);
  EXPECT_EQ(g_progress[1].text, "Downloading");
}

TEST_F(DownloadTest, BySegmentRefusalsAndExceptions) {
  // Refusing the first block fails with 0x0500E000 before any progress report, since progress
  // follows an accepted block.
  g_refuse_at = 0;
  ExpectThrow<CElfException>([&] { mngr_->DownloadBySegment(RecordBlock, RecordProgress, nullptr); }, 0x0500E000,
                             "fnDown(&codeInfo,pParam)");
  EXPECT_EQ(g_blocks.size(), 1u);
  EXPECT_TRUE(g_progress.empty());

  g_refuse_at = -1;
  g_throw = Throw::Probe;
  // A probe exception from the block function is rethrown as CElfException keeping the probe's
  // code and text, with a record for the call; an int becomes 0x0500E000 and a throwing progress
  // function 0x0500C000.
  const auto e = ExpectThrow<CElfException>(
      [&] { mngr_->DownloadBySegment(RecordBlock, RecordProgress, nullptr); }, 0x01002000, "probe failed");
  EXPECT_NE(symtest::ErrStack(e).find("\tfnDown(&codeInfo,pParam)\tCElfMngr::DownloadBySegment\n"), std::string::npos);

  g_throw = Throw::Other;
  ExpectThrow<CElfException>([&] { mngr_->DownloadBySegment(RecordBlock, RecordProgress, nullptr); }, 0x0500E000);

  g_throw = Throw::None;
  g_progress_throws = true;
  ExpectThrow<CElfException>([&] { mngr_->DownloadBySegment(RecordBlock, RecordProgress, nullptr); }, 0x0500C000,
                             "Update downloading progress failed.");
}

TEST_F(DownloadTest, BySegmentRefusesFileSizeOverMemorySizeBeforeSendingAnything) {
  BuiltElf built = build_elf(Program());
  // The data header has file size 4, so a memory size of 2 is smaller.
  set_u32(built.bytes, built.program_header(2) + elf::kPMemsz, 2);  // filesz 4
  CElfMngr mngr(Write(built.bytes, "over.elf"), ELF_MODE_BINARY);
  ExpectThrow<CElfException>([&] { mngr.DownloadBySegment(RecordBlock, RecordProgress, nullptr); }, 0x05013000,
                             "Segment file size over memory size");
  // The sizes are checked over all headers before the first block, so even the code block is not
  // sent.
  EXPECT_TRUE(g_blocks.empty());
  EXPECT_TRUE(g_progress.empty());
}

TEST_F(DownloadTest, BySegmentRefusesASegmentAbove256MiBBeforeSendingAnything) {
  // Found by fuzzing: a small file whose data segment claims 2 GiB of memory had the whole block
  // allocated, zeroed and handed to the callback.
  for (const uint32_t memsz : {0x80000000u, symerr::kMaxSegmentBlock + 1}) {
    // Both sizes exceed symerr::kMaxSegmentBlock, the second by one byte; the check runs before
    // the code block is sent.
    BuiltElf built = build_elf(Program());
    set_u32(built.bytes, built.program_header(2) + elf::kPMemsz, memsz);
    CElfMngr mngr(Write(built.bytes, "huge.elf"), ELF_MODE_BINARY);
    ExpectThrow<CElfException>([&] { mngr.DownloadBySegment(RecordBlock, RecordProgress, nullptr); }, 0x05014000,
                               "Segment memory size over 256MB");
    EXPECT_TRUE(g_blocks.empty());
    EXPECT_TRUE(g_progress.empty());
  }
}

TEST_F(DownloadTest, BlockDownloadsWithoutABlockFunctionAreRefused) {
  // A null block function fails with the refusal code in both forms and reports no progress.
  ExpectThrow<CElfException>([&] { mngr_->DownloadBySegment(nullptr, RecordProgress, nullptr); }, 0x0500E000,
                             "fnDown(&codeInfo,pParam)");
  ExpectThrow<CElfException>([&] { mngr_->DownloadBySection(nullptr, RecordProgress, nullptr); }, 0x0500E000,
                             "fnDown(&codeInfo,pParam)");
  EXPECT_TRUE(g_progress.empty());
}

TEST_F(DownloadTest, ProgressOfAnEmptyProgramDoesNotDivideByZero) {
  // One LOAD header and two sections, all of size zero, so the total is 0.
  ElfImage image;
  image.sections.push_back({.name = ".text", .flags = AX, .bytes = {}});
  image.segments.push_back({.flags = elf::PF_R | elf::PF_X, .vaddr = 0x80000100, .offset = 0, .filesz = 0, .memsz = 0});
  image.sections.push_back({.name = ".bss", .type = elf::SHT_NOBITS, .flags = WA, .size = 0});
  CElfMngr mngr(Write(build_elf(image).bytes, "empty.elf"), ELF_MODE_BINARY);
  EXPECT_TRUE(mngr.DownloadBySegment(RecordBlock, RecordProgress, nullptr));
  EXPECT_TRUE(mngr.DownloadBySection(RecordBlock, RecordProgress, nullptr));
  // One report from the segment form and two from the section form, each 100 percent of 0.
  ASSERT_EQ(g_progress.size(), 3u);
  for (const auto& p : g_progress) {
    EXPECT_EQ(p.percent, 100u);
    EXPECT_EQ(p.total, 0u);
  }
  // Without a progress function nothing is reported.
  EXPECT_TRUE(mngr.DownloadBySegment(RecordBlock, nullptr, nullptr));
  // With null for progress the download still runs and returns true.
  EXPECT_EQ(g_progress.size(), 3u);
}

TEST_F(DownloadTest, BySectionSendsCodeAndDataSections) {
  ElfImage image = Program();
  // .both is code and writable, .dynamic is data with the dynamic type, .init_array is type 14
  // with data flags.
  image.sections.push_back({.name = ".both", .flags = AX | elf::SHF_WRITE, .addr = 0x90000200, .bytes = {0xAA, 0xBB}});
  image.sections.push_back({.name = ".dynamic", .type = elf::SHT_DYNAMIC, .flags = WA, .bytes = {1, 2, 3, 4}});
  image.sections.push_back({.name = ".init_array", .type = 14, .flags = WA, .addr = 0x90000300, .bytes = {5, 6, 7, 8}});
  image.sections[5].link = 7;  // the symbol table's string table stays at 7
  CElfMngr mngr(Write(build_elf(image).bytes, "sections.elf"), ELF_MODE_BINARY);
  EXPECT_TRUE(mngr.DownloadBySection(RecordBlock, RecordProgress, nullptr));
  struct Expected {
    uint32_t address, length;
    bool null_data;
  };
  // .text, .data, .bss (no bytes: a null pointer and its size), .stack, .both as code and as
  // data, .init_array; .dynamic has no section object and is not sent.
  const Expected expected[] = {{0x80000100, 6, false}, {0x90000000, 4, false}, {0x90000004, 0x0C, true},
                               {0x90000100, 0x100, true}, {0x90000200, 2, false}, {0x90000200, 2, false},
                               {0x90000300, 4, false}};
  // Blocks follow section order with .both twice; .rodata (ALLOC alone) and the symbol and string
  // tables are not sent.
  ASSERT_EQ(g_blocks.size(), std::size(expected));
  for (std::size_t i = 0; i < g_blocks.size(); ++i) {
    EXPECT_EQ(g_blocks[i].address, expected[i].address) << i;
    EXPECT_EQ(g_blocks[i].length, expected[i].length) << i;
    EXPECT_EQ(g_blocks[i].null_data, expected[i].null_data) << i;
    // In the section form no block carries flash bounds.
    EXPECT_EQ(g_blocks[i].low, 0u);
  }
  EXPECT_EQ(g_blocks[4].bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
  // The total is 286; after the 6-byte .text the first report is 600 / 286 = 2.
  const uint32_t total = 6 + 4 + 0x0C + 0x100 + 2 + 2 + 4;
  ASSERT_EQ(g_progress.size(), g_blocks.size());
  EXPECT_EQ(g_progress[0].percent, 6u * 100 / total);
  EXPECT_EQ(g_progress.back().percent, 100u);
  EXPECT_EQ(g_progress.back().total, total);
}

TEST_F(DownloadTest, BySectionRefusalsAndProbeFailures) {
  // Refusing the second block, .data, leaves one progress report, for .text.
  g_refuse_at = 1;
  ExpectThrow<CElfException>([&] { mngr_->DownloadBySection(RecordBlock, RecordProgress, nullptr); }, 0x0500E000);
  EXPECT_EQ(g_blocks.size(), 2u);
  EXPECT_EQ(g_progress.size(), 1u);
  g_refuse_at = -1;
  g_throw = Throw::Probe;
  // Unlike the segment form, a probe exception keeps its own type here, still with a stack record
  // for the call.
  const auto e = ExpectThrow<CProbeException>(
      [&] { mngr_->DownloadBySection(RecordBlock, RecordProgress, nullptr); }, 0x01002000);
  EXPECT_NE(symtest::ErrStack(e).find("\tfnDown(&codeInfo,pParam)\tCElfMngr::DownloadBySection\n"), std::string::npos);
}

}  // namespace
