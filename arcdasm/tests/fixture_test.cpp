// The decoders against the ARC binutils over every instruction of the committed test programs
// (tests/fixtures/arc): lengths and branch, call, loop and jump targets must agree with what the
// toolchain printed when the programs were made. Texts are not compared; the formats differ.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "arc_fixture.h"
#include "arcdasm/arcdasm.h"

namespace {

// Instructions of the programs that lie outside the decoder's set: the decoder gives -1 for
// them, and binutils' length stands beside each. They stay outside; the table only records them.
// Every instruction of the present programs lies inside the set, so the table is empty.
struct Outside {
  uint32_t word;
  unsigned binutils_length;
};
const std::vector<Outside> kOutsideTheSet = {};

struct Decoded {
  int cls;
  uint32_t next;
  uint32_t target;
  int32_t indirect;
};

Decoded decode(const arcfixture::Insn& insn) {
  const uint32_t pc = insn.addr;
  const uint32_t pcl = pc & ~3u;
  const uint32_t limm = insn.limm.value_or(0);
  char text[ARCDASM_TEXT_SIZE];
  int32_t next = 0, target = 0, indirect = 0;
  const bool is16 = insn.length == 2 || insn.length == 6;
  const int cls = is16 ? JDLL_ParseArc16Ex(insn.word, text, &next, &target, &indirect, limm, pcl, pc)
                       : JDLL_ParseArc32Ex(insn.word, text, &next, &target, &indirect, limm, pcl, pc);
  return {cls, static_cast<uint32_t>(next), static_cast<uint32_t>(target), indirect};
}

const Outside* outside_entry(uint32_t word) {
  for (const Outside& o : kOutsideTheSet) {
    if (o.word == word) return &o;
  }
  return nullptr;
}

TEST(BinutilsCrossCheck, LengthsAndTargetsOfEveryInstruction) {
  std::set<uint32_t> outside_met;
  std::size_t compared_targets = 0, instructions = 0;
  for (const std::string& program : arcfixture::programs()) {
    for (const arcfixture::Insn& insn : arcfixture::read_insns(program)) {
      ++instructions;
      const Decoded d = decode(insn);
      char where[64];
      std::snprintf(where, sizeof where, "%s 0x%08x word %08x", program.c_str(), insn.addr, insn.word);
      if (d.cls < 0) {
        const Outside* o = outside_entry(insn.word);
        EXPECT_NE(o, nullptr) << where << ": the decoder refuses it and the table does not list it";
        if (o != nullptr) {
          EXPECT_EQ(o->binutils_length, insn.length) << where;
          outside_met.insert(insn.word);
        }
        continue;
      }
      EXPECT_LE(d.cls, 8) << where;  // a size the programs' own layout contradicts
      EXPECT_EQ(d.next - insn.addr, insn.length) << where << " class " << d.cls;
      if (insn.target) {
        ++compared_targets;
        EXPECT_EQ(d.indirect, 0) << where;
        EXPECT_EQ(d.target, *insn.target) << where << " class " << d.cls;
      } else if (d.cls == 0 || d.cls == 3) {
        ADD_FAILURE() << where << ": a branch by displacement without a target from binutils";
      }
    }
  }
  EXPECT_EQ(instructions, 1168u);  // README: 632 + 406 + 6 + 124
  // The instructions objdump printed a target for (README: the target field of the .insn digests):
  // 11 + 8 + 66 + 7 + 9 in the -O0 programs, 7 + 8 in the optimised ones.
  EXPECT_EQ(compared_targets, 116u);
  for (const Outside& o : kOutsideTheSet) {
    EXPECT_EQ(outside_met.count(o.word), 1u) << std::hex << o.word << " is no longer met";
  }
}

// The program bytes of [address, address + size) as they lie in target memory.
std::vector<uint8_t> code_of(const std::string& program, uint32_t address, uint32_t size) {
  const std::vector<uint8_t> file = arcfixture::read_elf(program);
  for (const arcfixture::Section& s : arcfixture::read_headers(program).sections) {
    if (s.type == "PROGBITS" && address >= s.addr && address + size <= s.addr + s.size) {
      const std::size_t at = s.offset + (address - s.addr);
      return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                                  file.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
  }
  ADD_FAILURE() << program << ": no section holds 0x" << std::hex << address;
  return {};
}

const arcfixture::Symbol& function(const std::string& program, const std::string& name) {
  static std::map<std::string, std::vector<arcfixture::Symbol>> cache;
  auto& symbols = cache[program];
  if (symbols.empty()) symbols = arcfixture::read_symbols(program);
  const auto it = std::find_if(symbols.begin(), symbols.end(),
                               [&](const arcfixture::Symbol& s) { return s.name == name && s.type == "FUNC"; });
  if (it == symbols.end()) throw std::runtime_error(program + ": no function " + name);
  return *it;
}

// `pick` (assembly) has three returns: at 0x9001048e (2 modulo 4), 0x9001049c and 0x900104a0.
TEST(BinutilsCrossCheck, ReturnsOfTheAssembledFunctionBranchToTheLast) {
  const arcfixture::Symbol& pick = function("flow", "pick");
  ASSERT_EQ(pick.value, 0x90010488u);
  std::vector<uint8_t> code = code_of("flow", pick.value, pick.size);
  ASSERT_EQ(code.size(), 26u);
  std::vector<uint8_t> want = code;
  const auto set = [&](uint32_t address, uint16_t h) {
    want[address - pick.value] = static_cast<uint8_t>(h);
    want[address - pick.value + 1] = static_cast<uint8_t>(h >> 8);
  };
  set(0x9001048e, 0xF00A);  // (0x900104a0 - 0x9001048c) / 2
  set(0x9001049c, 0xF002);  // (0x900104a0 - 0x9001049c) / 2
  EXPECT_EQ(JDLL_TransFun(pick.value, code.data(), static_cast<uint32_t>(code.size())), 0);
  EXPECT_EQ(code, want);
}

// gcc at -O0 leaves one return per function: compiled functions come back unchanged.
TEST(BinutilsCrossCheck, CompiledFunctionsWithOneReturnStayUnchanged) {
  struct Case {
    const char* program;
    const char* name;
  };
  const Case cases[] = {{"flow", "main"}, {"flow", "classify"}, {"flow", "forms"}, {"types", "main"}};
  for (const Case& c : cases) {
    const arcfixture::Symbol& f = function(c.program, c.name);
    std::vector<uint8_t> code = code_of(c.program, f.value, f.size);
    const std::vector<uint8_t> kept = code;
    EXPECT_EQ(JDLL_TransFun(f.value, code.data(), static_cast<uint32_t>(code.size())), 0) << c.name;
    EXPECT_EQ(code, kept) << c.name;
  }
}

}  // namespace
