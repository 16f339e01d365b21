// Disassembly of the committed ARC programs, against the instructions binutils listed.
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "arc_fixture.h"
#include "symbase/ElfMngr.h"
#include "test_util.h"

namespace {

using namespace arcfixture;

class FixtureDasmTest : public symtest::ScratchTest {
 protected:
  // Writes the program's committed ELF bytes to the scratch folder and opens that copy in binary
  // mode, so files the manager derives from it land beside it.
  std::unique_ptr<CElfMngr> Open(const std::string& program) {
    return std::make_unique<CElfMngr>(WriteFile(program + ".elf", read_elf(program)), ELF_MODE_BINARY);
  }
};

// The map must have one entry per instruction binutils listed, keyed by the instruction's start
// address, with no extra keys for bytes inside an instruction.
TEST_F(FixtureDasmTest, InstructionMapHoldsExactlyTheInstructionStarts) {
  for (const auto& program : programs()) {
    auto mngr = Open(program);
    CDisassembly dasm;
    std::map<uint32_t, CInstruction> map;
    ASSERT_TRUE(mngr->Disassembly(dasm, map));
    const auto insns = read_insns(program);
    ASSERT_EQ(map.size(), insns.size()) << program;
    for (const auto& insn : insns) {
      const auto it = map.find(insn.addr);
      ASSERT_NE(it, map.end()) << program << " " << std::hex << insn.addr;
      const CInstruction& inst = it->second;
      // GetBranch1 is the address just after the instruction. For example, a 4-byte instruction at
      // 0x90010000 must report 0x90010004.
      EXPECT_EQ(inst.GetBranch1() - insn.addr, insn.length) << program << " " << std::hex << insn.addr;
      EXPECT_FALSE(inst.GetDisassembly().empty());
    }
  }
}

// Where the decoder calls an instruction a call or a branch, its target is the one binutils
// printed.
TEST_F(FixtureDasmTest, CallAndBranchTargetsAgreeWithBinutils) {
  CDisassembly dasm;
  int judged = 0;
  for (const auto& program : programs()) {
    for (const auto& insn : read_insns(program)) {
      // The branch base is the address with bit 1 cleared, that is, rounded down to a 4-byte
      // boundary. For example, 0x9001048e gives 0x9001048c.
      const uint32_t pcl = insn.addr & ~2u;
      uint32_t target = 0;
      // Instructions of 2 and 6 bytes are judged by the 16-bit decoders on the low halfword of the
      // listed word. All other lengths go to the 32-bit decoders.
      const bool b16 = insn.length == 2 || insn.length == 6;
      const bool hit = b16 ? dasm.IsBL16(static_cast<uint16_t>(insn.word), pcl, target) ||
                                 dasm.IsBranch16(static_cast<uint16_t>(insn.word), pcl, target)
                           : dasm.IsBL32(insn.word, pcl, target) || dasm.IsBranch32(insn.word, pcl, target);
      // Instructions that neither decoder recognises as a call or branch are not compared.
      if (!hit) continue;
      ++judged;
      ASSERT_TRUE(insn.target.has_value()) << program << " " << std::hex << insn.addr;
      EXPECT_EQ(target, *insn.target) << program << " " << std::hex << insn.addr;
    }
  }
  // Guards against passing with nothing compared if the decoders stopped recognising anything.
  EXPECT_GT(judged, 50);
}

TEST_F(FixtureDasmTest, ListingHasOneLinePerInstruction) {
  for (const auto& program : programs()) {
    auto mngr = Open(program);
    CDisassembly dasm;
    const std::string path = PathOf(program + ".lst");
    ASSERT_TRUE(mngr->Disassembly(dasm, path));
    std::istringstream listing(symtest::ReadText(path));
    std::string line;
    std::vector<std::string> section_lines;
    std::size_t i = 0;
    const auto insns = read_insns(program);
    while (std::getline(listing, line)) {
      // Lines without a tab are section headings, collected to be checked after the loop.
      if (line.find('\t') == std::string::npos) {
        section_lines.push_back(line);
        continue;
      }
      ASSERT_LT(i, insns.size());
      char head[32];
      // Each instruction line starts with the address and the word, each as right-aligned 8-digit
      // hex followed by a tab: 8+1+8+1 = 18 characters.
      std::snprintf(head, sizeof head, "%8x\t%8x\t", insns[i].addr, insns[i].word);
      EXPECT_EQ(line.substr(0, 18), head) << program;
      // Text must follow that 18-character prefix.
      EXPECT_GT(line.size(), 18u);
      ++i;
    }
    EXPECT_EQ(i, insns.size()) << program;
    EXPECT_EQ(section_lines, std::vector<std::string>{".text"}) << program;
  }
}

// pick (flow.elf) returns three times; the first two become branches to the last.
TEST_F(FixtureDasmTest, FunctionRepalceOnAnAssemblyFunction) {
  const auto bytes = read_elf("flow");
  const auto headers = read_headers("flow");
  const Section* text = nullptr;
  for (const auto& s : headers.sections)
    if (s.name == ".text") text = &s;
  ASSERT_NE(text, nullptr);
  // pick spans 26 bytes, so its last halfword is at 0x900104a0 (0x488 + 24).
  const uint32_t pick = 0x90010488, size = 26;
  // Maps the address to a file offset: section offset plus distance from the section's address.
  std::vector<uint8_t> code(bytes.begin() + text->offset + (pick - text->addr),
                            bytes.begin() + text->offset + (pick - text->addr) + size);
  // Reads a little-endian halfword out of the copied bytes, which FunctionRepalce rewrites in
  // place.
  auto halfword = [&](uint32_t addr) { return static_cast<uint16_t>(code[addr - pick] | (code[addr - pick + 1] << 8)); };
  ASSERT_EQ(halfword(0x9001048e), 0x7EE0);
  ASSERT_EQ(halfword(0x9001049c), 0x7EE0);
  ASSERT_EQ(halfword(0x900104a0), 0x7EE0);
  CDisassembly dasm;
  ASSERT_TRUE(dasm.FunctionRepalce(pick, code.data(), static_cast<int>(code.size())));
  for (uint32_t at : {0x9001048eu, 0x9001049cu}) {
    uint32_t target = 0;
    // After the rewrite, the first two returns decode as 16-bit branches whose target is the last
    // return.
    EXPECT_TRUE(dasm.IsBranch16(halfword(at), at & ~2u, target)) << std::hex << at;
    EXPECT_EQ(target, 0x900104a0u);
  }
  // The last return is left as it was.
  EXPECT_EQ(halfword(0x900104a0), 0x7EE0);
}

}  // namespace
