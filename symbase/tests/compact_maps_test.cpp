// The project's compact maps against the ordered maps they replace: the line map (CLineMap)
// against CLineMatrix::CopyToMap's two std::maps, and the instruction map (CInstructionMap)
// against the walk into a std::map of CInstruction, on the committed ARC programs and on rows
// drawn at random.
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "../src/SectionPtr.h"
#include "arc_fixture.h"
#include "dwarf_builder.h"
#include "symbase/DebugAbbrev.h"
#include "symbase/DebugInfo.h"
#include "symbase/DebugLine.h"
#include "symbase/ElfMngr.h"
#include "symbase/ProjectMngr.h"
#include "test_util.h"

namespace {

using namespace arcfixture;
using symbase::SectionPtr;
using symtest::ExpectThrow;

using Addr2Loca = std::map<uint32_t, _SLocation>;
using Loca2Addr = std::map<_SLocation, _SAddrRange>;

// Every answer of the compact map is the ordered maps' answer, and it has no others.
void ExpectSameAnswers(const CLineMap& lineMap, const Addr2Loca& addr2loca, const Loca2Addr& loca2addr,
                       const std::string& where) {
  EXPECT_EQ(lineMap.AddressCount(), addr2loca.size()) << where;
  EXPECT_EQ(lineMap.LocationCount(), loca2addr.size()) << where;
  for (const auto& [nAddr, expected] : addr2loca) {
    _SLocation found;
    ASSERT_TRUE(lineMap.FindLocation(nAddr, found)) << where << std::hex << " 0x" << nAddr;
    EXPECT_EQ(found.strFile, expected.strFile) << where << std::hex << " 0x" << nAddr;
    EXPECT_EQ(found.nLine, expected.nLine) << where << std::hex << " 0x" << nAddr;
    EXPECT_EQ(found.nReserved, 0u);
    // Between two row addresses there is no location in either.
    if (addr2loca.count(nAddr + 1) == 0) {
      EXPECT_FALSE(lineMap.FindLocation(nAddr + 1, found)) << where;
    }
  }
  for (const auto& [key, expected] : loca2addr) {
    _SAddrRange range{};
    // The folder takes no part: the bare base name and another folder find the same key.
    const std::string base(CLineMap::BaseName(key.strFile));
    for (const std::string& file : {key.strFile, base, "Z:\\elsewhere\\" + base, "/other/" + base}) {
      ASSERT_TRUE(lineMap.FindRange(file, key.nLine, range)) << where << " " << file << ":" << key.nLine;
      EXPECT_EQ(range.nStart, expected.nStart) << where << " " << file << ":" << key.nLine;
      EXPECT_EQ(range.nEnd, expected.nEnd) << where << " " << file << ":" << key.nLine;
    }
    _SLocation next = key;
    ++next.nLine;
    if (loca2addr.count(next) == 0) {
      EXPECT_FALSE(lineMap.FindRange(key.strFile, next.nLine, range)) << where;
    }
  }
}

class CompactMapsTest : public symtest::ScratchTest {
 protected:
  std::string Copy(const std::string& program) { return WriteFile(program + ".elf", read_elf(program)); }
};

// The units' line programs run as the project runs them, each matrix copied into both forms.
TEST_F(CompactMapsTest, LineMapGivesTheRowsOfTheOrderedMapsOnEveryProgram) {
  for (const auto& program : programs()) {
    CElfMngr elf(Copy(program), ELF_MODE_BINARY);
    SectionPtr info(elf.FindSection(".debug_info")), line(elf.FindSection(".debug_line")),
        abbrev(elf.FindSection(".debug_abbrev"));
    auto* pInfo = dynamic_cast<CDebugInfo*>(info.get());
    auto* pLine = dynamic_cast<CDebugLine*>(line.get());
    auto* pAbbrev = dynamic_cast<CDebugAbbrev*>(abbrev.get());
    ASSERT_TRUE(pInfo && pLine && pAbbrev) << program;
    CSectionHeader strHeader = elf.FindShdr(".debug_str");
    strHeader.SetType(3);
    SectionPtr strings(CSection::CreateSection(strHeader, nullptr));
    elf.ReadSection(strings.get());
    pInfo->SetStringSection(static_cast<CStringSection*>(strings.get()));
    pInfo->ParseUnit();
    pInfo->SetAbbrev(pAbbrev);
    pInfo->Parse(pAbbrev);

    Addr2Loca addr2loca;
    Loca2Addr loca2addr;
    CLineMap lineMap;
    CLineMatrix matrix;
    int units = 0;
    for (const auto& unit : pInfo->GetUnits()) {
      CInfoTree* pRoot = unit.GetRoot();
      if (pRoot == nullptr || !pRoot->HasAttribute(0x10)) continue;  // DW_AT_stmt_list
      pLine->SetPosition(pRoot->GetStmtList());
      matrix.SetCurrentDir(pRoot->GetCurrentDir());
      pLine->ParseLineInfo(matrix);
      matrix.CopyToMap(addr2loca, loca2addr);
      matrix.CopyToMap(lineMap);
      matrix.EmptyContent();
      ++units;
    }
    lineMap.Seal();
    EXPECT_GT(units, 0) << program;
    ASSERT_FALSE(addr2loca.empty()) << program;
    ExpectSameAnswers(lineMap, addr2loca, loca2addr, program);

    // The project answers from the same rows.
    CProjectMngr project(Copy(program));
    project.ParseObject();
    for (const auto& [nAddr, expected] : addr2loca) {
      EXPECT_EQ(project.GetLocationFromAddr(nAddr).strFile, expected.strFile) << program;
      EXPECT_EQ(project.GetLocationFromAddr(nAddr).nLine, expected.nLine) << program;
    }
    for (const auto& [key, expected] : loca2addr) {
      EXPECT_EQ(project.GetRangeFromLocation(key).nStart, expected.nStart) << program;
      EXPECT_EQ(project.GetRangeFromLocation(key.strFile, key.nLine).nEnd, expected.nEnd) << program;
    }
  }
}

// Rows drawn at random over few addresses, files of equal base names in several folders, an
// empty path and both separators, added in two batches (as a second ParseObject adds to the
// first): the compact map keeps what the ordered maps keep.
TEST_F(CompactMapsTest, LineMapKeepsTheLastRowOfEachAddressAndLocationAsTheOrderedMapsDo) {
  const std::vector<std::string> files = {"C:\\a\\main.c", "D:\\b\\main.c", "./src/main.c", "main.c", "",
                                          "C:\\a\\util.c", "C:\\a\\util.h", "x/y\\Main.c", "z/"};
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    Addr2Loca addr2loca;
    Loca2Addr loca2addr;
    CLineMap lineMap;
    for (int batch = 0; batch < 2; ++batch) {
      const int rows = 1 + static_cast<int>(random() % 300);
      for (int i = 0; i < rows; ++i) {
        _SLocation location;
        location.strFile = files[random() % files.size()];
        location.nLine = random() % 12;
        const uint32_t nAddr = 0x1000 + 2 * (random() % 64);
        loca2addr[location] = _SAddrRange{nAddr, nAddr};
        addr2loca[nAddr] = location;
        lineMap.AddRow(nAddr, lineMap.InternFile(location.strFile), location.nLine);
      }
      lineMap.Seal();
      ExpectSameAnswers(lineMap, addr2loca, loca2addr, "round " + std::to_string(round));
    }
  }
}

// Rows added and not yet sealed answer nothing.
TEST_F(CompactMapsTest, LineMapAnswersOnlyWhatWasSealed) {
  CLineMap lineMap;
  lineMap.AddRow(0x100, lineMap.InternFile("C:\\a\\main.c"), 5);
  _SLocation location;
  _SAddrRange range{};
  EXPECT_FALSE(lineMap.FindLocation(0x100, location));
  EXPECT_FALSE(lineMap.FindRange("main.c", 5, range));
  lineMap.Seal();
  EXPECT_TRUE(lineMap.FindLocation(0x100, location));
  EXPECT_TRUE(lineMap.FindRange("main.c", 5, range));
  EXPECT_FALSE(lineMap.FindRange("other.c", 5, range));
}

// The nearest line with a row at or below a line, in one file only; the bounds of the line
// numbers included.
TEST_F(CompactMapsTest, LineMapFindsTheNearestLineAtOrBelow) {
  CLineMap lineMap;
  const uint32_t main = lineMap.InternFile("C:\\a\\main.c");
  lineMap.AddRow(0x100, main, 5);
  lineMap.AddRow(0x110, main, 9);
  lineMap.AddRow(0x200, lineMap.InternFile("/b/other.c"), 7);
  lineMap.Seal();
  const struct {
    const char* file;
    uint32_t line;
    bool found;
    uint32_t at;
    uint32_t addr;
  } cases[] = {
      {"main.c", 9, true, 9, 0x110},          {"main.c", 8, true, 5, 0x100},
      {"main.c", 0xFFFFFFFF, true, 9, 0x110}, {"main.c", 10000000, true, 9, 0x110},
      {"main.c", 4, false, 0, 0},             {"main.c", 0, false, 0, 0},
      {"other.c", 100, true, 7, 0x200},       {"other.c", 6, false, 0, 0},
      {"none.c", 9, false, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t at = 0;
    _SAddrRange range{};
    EXPECT_EQ(lineMap.FindRangeAtOrBelow(c.file, c.line, at, range), c.found) << c.file << ":" << c.line;
    if (!c.found) continue;
    EXPECT_EQ(at, c.at) << c.file << ":" << c.line;
    EXPECT_EQ(range.nStart, c.addr) << c.file << ":" << c.line;
  }
}

// The compact walk stores the same steps: the same addresses, each decoded or not as the
// ordered map's copy is, with the same text and branches when decoded again.
TEST_F(CompactMapsTest, InstructionMapGivesTheStepsOfTheOrderedMapOnEveryProgram) {
  for (const auto& program : programs()) {
    CElfMngr elf(Copy(program), ELF_MODE_BINARY);
    CDisassembly dasm;
    std::map<uint32_t, CInstruction> ordered;
    CInstructionMap compact;
    ASSERT_TRUE(elf.Disassembly(dasm, ordered));
    ASSERT_TRUE(elf.Disassembly(dasm, compact));
    ASSERT_EQ(compact.Count(), ordered.size()) << program;
    CInstruction inst;
    for (const auto& [nAddr, expected] : ordered) {
      ASSERT_TRUE(compact.GetInstruction(nAddr, dasm, inst)) << program << std::hex << " 0x" << nAddr;
      EXPECT_EQ(inst.GetAddress(), expected.GetAddress());
      EXPECT_EQ(inst.GetDisassembly(), expected.GetDisassembly()) << program << std::hex << " 0x" << nAddr;
      EXPECT_EQ(inst.GetBranch1(), expected.GetBranch1()) << program << std::hex << " 0x" << nAddr;
      EXPECT_EQ(inst.GetBranch2(), expected.GetBranch2()) << program << std::hex << " 0x" << nAddr;
      if (ordered.count(nAddr + 1) == 0) {
        EXPECT_FALSE(compact.Contains(nAddr + 1));
      }
    }
  }
}

// The text of an instruction, or "undecoded" when it holds none.
std::string TextOrUndecoded(const CInstruction& inst) {
  try {
    return inst.GetDisassembly();
  } catch (CDasmException&) {
    return "undecoded";
  }
}

// Code of random bytes, most of it no instruction or forms the decoder leaves unfinished: the
// compact walk, which only measures the steps, stores each step decoded or not as the walk that
// keeps every instruction does.
TEST_F(CompactMapsTest, InstructionMapKeepsRefusedStepsOfRandomCodeAsTheOrderedMap) {
  std::mt19937 random(11);
  dwarftest::Program p;
  p.text.resize(4096);
  for (auto& byte : p.text) byte = static_cast<uint8_t>(random());
  p.symbols = {{.name = "main", .value = 0x1000, .info = 0x12, .shndx = 1}};
  CElfMngr elf(WriteFile("random.elf", dwarftest::BuildElf(p)), ELF_MODE_BINARY);
  CDisassembly dasm;
  std::map<uint32_t, CInstruction> ordered;
  CInstructionMap compact;
  ASSERT_TRUE(elf.Disassembly(dasm, ordered));
  ASSERT_TRUE(elf.Disassembly(dasm, compact));
  ASSERT_EQ(compact.Count(), ordered.size());
  int undecoded = 0;
  CInstruction inst;
  for (const auto& [nAddr, expected] : ordered) {
    ASSERT_TRUE(compact.GetInstruction(nAddr, dasm, inst)) << std::hex << "0x" << nAddr;
    const std::string text = TextOrUndecoded(expected);
    EXPECT_EQ(TextOrUndecoded(inst), text) << std::hex << "0x" << nAddr;
    if (text == "undecoded") ++undecoded;
  }
  EXPECT_GT(undecoded, 10);  // the bytes reach the refusals
  EXPECT_LT(undecoded, static_cast<int>(ordered.size()));
}

// DisassemblyToMem over each program's code gives the bytes the ordered map gave.
TEST_F(CompactMapsTest, ListingToMemoryReadsAsFromTheOrderedMap) {
  for (const auto& program : programs()) {
    CElfMngr elf(Copy(program), ELF_MODE_BINARY);
    CDisassembly dasm;
    std::map<uint32_t, CInstruction> ordered;
    elf.Disassembly(dasm, ordered);
    ASSERT_FALSE(ordered.empty());
    const uint32_t nStart = ordered.begin()->first - 3, nEnd = ordered.rbegin()->first + 5;
    std::string expected;
    for (uint64_t a = nStart; a <= nEnd; ++a) {
      char head[16];
      std::snprintf(head, sizeof head, "0x%08X:\t", static_cast<uint32_t>(a));
      const auto it = ordered.find(static_cast<uint32_t>(a));
      expected += head;
      expected += it == ordered.end() ? "\t\t\tIllegall instruction\n" : it->second.GetDisassembly();
    }
    CProjectMngr project(Copy(program));
    project.ParseObject();
    std::vector<char> buffer(expected.size() + 64, '\0');
    project.DisassemblyToMem(buffer.data(), nStart, nEnd);
    EXPECT_EQ(std::string(buffer.data()), expected) << program;
  }
}

}  // namespace
