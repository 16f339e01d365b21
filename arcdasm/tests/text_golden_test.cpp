// The decoders' texts and numbers pinned down, so that a change in how the text is built cannot
// change a byte of it: every instruction of the committed test programs against
// expect/fixture_texts.txt, and sweeps over every halfword and a large spread of words against
// digests. Both were taken from the decoders as they stood when their texts were last checked
// by hand (decode16_test.cpp, decode32_test.cpp).

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arc_fixture.h"
#include "arcdasm/arcdasm.h"

namespace {

constexpr uint32_t kUnknownPcl = 0xFFFFFFFFu;

struct Result {
  int cls = 0;
  int32_t next = 0, target = 0, indirect = 0;
  std::string text;
};

Result parse(bool is16, uint32_t code, uint32_t limm, uint32_t pcl, uint32_t pc) {
  char text[ARCDASM_TEXT_SIZE] = {};
  Result r;
  r.cls = is16 ? JDLL_ParseArc16Ex(code, text, &r.next, &r.target, &r.indirect, limm, pcl, pc)
               : JDLL_ParseArc32Ex(code, text, &r.next, &r.target, &r.indirect, limm, pcl, pc);
  r.text = text;
  return r;
}

// One line: "<cls> <next> <target> <indirect>\t<text>", numbers in hexadecimal.
std::string line_of(const Result& r) {
  char head[64];
  std::snprintf(head, sizeof head, "%d %08" PRIx32 " %08" PRIx32 " %" PRId32 "\t", r.cls, static_cast<uint32_t>(r.next),
                static_cast<uint32_t>(r.target), r.indirect);
  return head + r.text;
}

// 64-bit FNV-1a over the lines of a sweep.
struct Digest {
  uint64_t value = 0xCBF29CE484222325ull;
  void add(const std::string& s) {
    for (unsigned char c : s) value = (value ^ c) * 0x100000001B3ull;
    value = (value ^ '\n') * 0x100000001B3ull;
  }
};

std::string expectation_path() {
  return std::string(std::getenv("TOOLKIT_SOURCE_DIR")) + "/arcdasm/tests/expect/fixture_texts.txt";
}

// Each instruction as SymBase decodes it (pcl = the address with bits 1-0 cleared), keyed by
// "<program> <address> <word> <limm>".
TEST(TextGolden, EveryInstructionOfTheCommittedPrograms) {
  std::ifstream in(expectation_path());
  ASSERT_TRUE(in) << expectation_path();
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);

  std::vector<std::string> actual;
  for (const std::string& program : arcfixture::programs()) {
    for (const arcfixture::Insn& insn : arcfixture::read_insns(program)) {
      const bool is16 = insn.length == 2 || insn.length == 6;
      const uint32_t limm = insn.limm.value_or(0);
      char key[80];
      std::snprintf(key, sizeof key, "%s %08" PRIx32 " %08" PRIx32 " %08" PRIx32 " ", program.c_str(), insn.addr,
                    insn.word, limm);
      actual.push_back(key + line_of(parse(is16, insn.word, limm, insn.addr & ~3u, insn.addr)));
    }
  }
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
}

// Every halfword of the 16-bit majors, with the instruction address known and unknown, and a
// long immediate in each of the two number ranges of the value rule.
TEST(TextGolden, EveryHalfword) {
  Digest d;
  for (uint32_t h = 0x6000; h <= 0xFFFF; ++h) {
    for (const uint32_t limm : {0x12345678u, 0xFFFFFF80u}) {
      d.add(line_of(parse(true, h, limm, 0x90001000u, 0x90001002u)));
      d.add(line_of(parse(true, h, limm, kUnknownPcl, 0)));
    }
  }
  EXPECT_EQ(d.value, 0x10721DFBD678AD21ull) << std::hex << d.value;
}

// Words of majors 0-5: every major, sub-opcode (bits 21-16) and mode (bits 23-22) with the other
// fields drawn by a fixed generator, so that every form meets registers, 62 (long immediate),
// 63 and conditions; each with the address known and unknown.
TEST(TextGolden, SpreadOfWords) {
  Digest d;
  uint32_t x = 12345;
  for (uint32_t major = 0; major <= 5; ++major) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
      for (uint32_t sub = 0; sub < 64; ++sub) {
        for (int k = 0; k < 64; ++k) {
          x = x * 1664525u + 1013904223u;
          const uint32_t others = (x >> 5) & 0x0700FFFFu;  // bits 26-24 and 15-0
          const uint32_t word = major << 27 | mode << 22 | sub << 16 | others;
          const uint32_t limm = (k & 1) ? 0xE0000000u + (x & 0xFFFF) : x ^ 0x5A5A5A5Au;
          d.add(line_of(parse(false, word, limm, 0x90002000u, 0x90002000u + (k & 2))));
          d.add(line_of(parse(false, word, limm, kUnknownPcl, 0)));
        }
      }
    }
  }
  EXPECT_EQ(d.value, 0xF4A460B34E9B11C9ull) << std::hex << d.value;
}

}  // namespace
