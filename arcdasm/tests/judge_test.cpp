// Call and branch judgements, and the rewriting of returns into one exit.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "arcdasm/arcdasm.h"

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5u;
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

using Judge = int (*)(uint32_t, uint32_t, uint32_t*);

struct JudgeCase {
  const char* name;
  Judge judge;
  uint32_t instruction;
  uint32_t pcl;
  int result;
  uint32_t target;  // kUntouched where nothing may be written
};

TEST(Judge, CallsAndBranches) {
  const JudgeCase cases[] = {
      {"BL_S forward", JDLL_JudgeBL16, 0xF804, 0xC4, 0, 0xD4},
      {"BL_S back", JDLL_JudgeBL16, 0xFFFC, 0xC8, 0, 0xB8},
      {"BL_S, pcl unknown", JDLL_JudgeBL16, 0xF804, kUnknown, 0, 0xF},
      {"BL_S, high bits ignored", JDLL_JudgeBL16, 0x1234F804, 0xC4, 0, 0xD4},
      {"B_S is no call", JDLL_JudgeBL16, 0xF008, 0xAC, -1, kUntouched},
      {"NOP_S", JDLL_JudgeBL16, 0x78E0, 0x100, -1, kUntouched},
      {"halfword 0x4000", JDLL_JudgeBL16, 0x4000, 0x100, -1, kUntouched},
      {"32-bit start", JDLL_JudgeBL16, 0x1000, 0x100, 32, kUntouched},

      {"BL", JDLL_JudgeBL32, 0x08060000, 0x1000, 0, 0x1004},
      {"BL, pcl unknown", JDLL_JudgeBL32, 0x08060000, kUnknown, 0, 4},
      {"BL back", JDLL_JudgeBL32, 0x0FBAFFCF, 0x10120, 0, 0x100D8},
      {"BL back, pcl unknown", JDLL_JudgeBL32, 0x0FBAFFCF, kUnknown, 0, 0xFFFFFFB8},
      {"BLNZ", JDLL_JudgeBL32, 0x08100002, 0xEC, 0, 0xFC},
      {"BREQ is no call", JDLL_JudgeBL32, 0x08110040, 0xD0, -1, kUntouched},
      {"B is no call", JDLL_JudgeBL32, 0x00090000, 0xE4, -1, kUntouched},
      {"ADD", JDLL_JudgeBL32, 0x220000C1, 0x100, -1, kUntouched},
      {"16-bit start", JDLL_JudgeBL32, 0x78E00000, 0x100, 16, kUntouched},

      {"BREQ_S", JDLL_JudgeBranch16, 0xE904, 0xA8, 0, 0xB0},
      {"BRNE_S back", JDLL_JudgeBranch16, 0xE9FD, 0xA8, 0, 0xA2},
      {"B_S", JDLL_JudgeBranch16, 0xF008, 0xAC, 0, 0xBC},
      {"BEQ_S back", JDLL_JudgeBranch16, 0xF3F9, 0xAC, 0, 0x9E},
      {"BLE_S", JDLL_JudgeBranch16, 0xF6C4, 0x10130, 0, 0x10138},
      {"BLS_S", JDLL_JudgeBranch16, 0xF7FE, 0xC0, 0, 0xBC},
      {"B_S, pcl unknown", JDLL_JudgeBranch16, 0xF008, kUnknown, 0, 0xF},
      {"BL_S is no branch here", JDLL_JudgeBranch16, 0xF804, 0xC4, -1, kUntouched},
      {"J_S [%blink]", JDLL_JudgeBranch16, 0x7EE0, 0x100, -1, kUntouched},
      {"32-bit start", JDLL_JudgeBranch16, 0x1000, 0x100, 32, kUntouched},

      {"BREQ", JDLL_JudgeBranch32, 0x08110040, 0xD0, 0, 0xE0},
      {"BRGE with u6", JDLL_JudgeBranch32, 0x081100D3, 0x100F0, 0, 0x10100},
      {"BBIT1 back", JDLL_JudgeBranch32, 0x0AF9815F, 0xD8, 0, 0xD0},
      {"BBIT1, pcl unknown", JDLL_JudgeBranch32, 0x0AF9815F, kUnknown, 0, 0xFFFFFFF8},
      {"BREQ with a long immediate", JDLL_JudgeBranch32, 0x0E117040, 0x100, 0, 0x110},
      {"B is not reported", JDLL_JudgeBranch32, 0x00030000, 0x100, -1, kUntouched},
      {"Bcc is not reported", JDLL_JudgeBranch32, 0x07F8FFC2, 0xE8, -1, kUntouched},
      {"BL", JDLL_JudgeBranch32, 0x084A0000, 0xDC, -1, kUntouched},
      {"compare-and-branch operation 6", JDLL_JudgeBranch32, 0x08110046, 0x100, -1, kUntouched},
      {"16-bit start", JDLL_JudgeBranch32, 0x78E00000, 0x100, 16, kUntouched},
  };
  for (const JudgeCase& c : cases) {
    uint32_t target = kUntouched;
    EXPECT_EQ(c.judge(c.instruction, c.pcl, &target), c.result) << c.name;
    EXPECT_EQ(target, c.target) << c.name;
  }
}

// Judgement targets are the decoders' targets for the same word.
TEST(Judge, TargetsAgreeWithTheDecoders) {
  char text[ARCDASM_TEXT_SIZE];
  int32_t next, target, indirect;
  uint32_t judged = 0;
  for (uint32_t pcl : {0x100u, 0x7FFFFFF0u, kUnknown}) {
    ASSERT_EQ(JDLL_ParseArc32(0x0FBAFFCF, text, &next, &target, &indirect, 0, pcl, pcl), 0);
    ASSERT_EQ(JDLL_JudgeBL32(0x0FBAFFCF, pcl, &judged), 0);
    EXPECT_EQ(judged, static_cast<uint32_t>(target));
    ASSERT_EQ(JDLL_ParseArc32(0x0AF9815F, text, &next, &target, &indirect, 0, pcl, pcl), 3);
    ASSERT_EQ(JDLL_JudgeBranch32(0x0AF9815F, pcl, &judged), 0);
    EXPECT_EQ(judged, static_cast<uint32_t>(target));
    ASSERT_EQ(JDLL_ParseArc16(0xFFFC, text, &next, &target, &indirect, 0, pcl, pcl), 0);
    ASSERT_EQ(JDLL_JudgeBL16(0xFFFC, pcl, &judged), 0);
    EXPECT_EQ(judged, static_cast<uint32_t>(target));
  }
}

// --- JDLL_TransFun ---------------------------------------------------------------------------

// Code as it lies in target memory: halfwords little-endian, a 32-bit instruction as its first
// halfword then its second.
std::vector<uint8_t> bytes_of(const std::vector<uint16_t>& halfwords) {
  std::vector<uint8_t> out;
  for (uint16_t h : halfwords) {
    out.push_back(static_cast<uint8_t>(h));
    out.push_back(static_cast<uint8_t>(h >> 8));
  }
  return out;
}

struct Rewrite {
  const char* name;
  uint32_t address;
  std::vector<uint16_t> before;
  int result;
  std::vector<uint16_t> after;  // empty: the buffer stays as it was
};

void expect_rewrite(const Rewrite& r) {
  std::vector<uint8_t> code = bytes_of(r.before);
  EXPECT_EQ(JDLL_TransFun(r.address, code.data(), static_cast<uint32_t>(code.size())), r.result) << r.name;
  EXPECT_EQ(code, bytes_of(r.after.empty() ? r.before : r.after)) << r.name;
}

TEST(TransFun, EarlierReturnsBranchToTheLast) {
  const Rewrite cases[] = {
      {"three returns", 0x2000,
       {0x7EE0, 0x78E0, 0x7EE0, 0x78E0, 0x78E0, 0x7EE0}, 0,
       {0xF005, 0x78E0, 0xF003, 0x78E0, 0x78E0, 0x7EE0}},
      // A return at an address 2 modulo 4 counts from the address 2 lower.
      {"return at 2 mod 4", 0x2000, {0x78E0, 0x7EE0, 0x78E0, 0x7EE0}, 0, {0x78E0, 0xF003, 0x78E0, 0x7EE0}},
      {"one return", 0x2000, {0x78E0, 0x7EE0, 0x78E0}, 0, {}},
      {"no return", 0x2000, {0x78E0, 0x7FE0, 0x7CE0, 0x78E0}, 0, {}},  // J_S.d, JZ_S are no returns
      {"empty", 0x2000, {}, 0, {}},
      // The second halfword of a 32-bit instruction (ADD %r32,%r56,%r59) is no return.
      {"inside a 32-bit instruction", 0x2000, {0x7EE0, 0x2000, 0x7EE0, 0x7EE0}, 0,
       {0xF003, 0x2000, 0x7EE0, 0x7EE0}},
      // Neither are the halfwords of long immediates, 32-bit or 16-bit.
      {"inside long immediates", 0x2000,
       {0x7EE0, 0x200A, 0x0F80, 0x7EE0, 0x7EE0, 0x70C7, 0x7EE0, 0x7EE0, 0x7EE0}, 0,
       {0xF008, 0x200A, 0x0F80, 0x7EE0, 0x7EE0, 0x70C7, 0x7EE0, 0x7EE0, 0x7EE0}},
      {"32-bit J [%blink] is no return", 0x2000, {0x7EE0, 0x2020, 0x07C0, 0x78E0}, 0, {}},
  };
  for (const Rewrite& r : cases) expect_rewrite(r);
}

// A compiled function with four returns, a long immediate ending in 0x7EE0 and 32-bit forms
// (arc-linux-gnu-gcc -mcpu=arc700 -O2 of
//   int classify(int a, int b) { if (a < 0) return -1; if (a == 0) return b;
//                                if (a > 1000) return 0x12347EE0; return a * 3 + b; }).
TEST(TransFun, CompiledFunctionWithSeveralReturns) {
  const std::vector<uint16_t> before = {
      0x220A, 0x8000,          // 0x00 mov.f r2,r0
      0x0024, 0x0004,          // 0x04 bn    0x28
      0xF208,                  // 0x08 beq_s 0x18
      0x228C, 0x8A0F,          // 0x0a cmp   r2,1000
      0xF608,                  // 0x0e bgt_s 0x1c
      0x7A54,                  // 0x10 add1_s r2,r2,r2
      0x6238,                  // 0x12 add_s r0,r2,r1
      0x7EE0,                  // 0x14 j_s [blink]
      0x78E0,                  // 0x16 nop_s
      0x7028,                  // 0x18 mov_s r0,r1
      0x7EE0,                  // 0x1a j_s [blink]
      0x200A, 0x0F80, 0x1234, 0x7EE0,  // 0x1c mov r0,0x12347ee0
      0x7EE0,                  // 0x24 j_s [blink]
      0x78E0,                  // 0x26 nop_s
      0x208A, 0x0FFF,          // 0x28 mov r0,-1
      0x7EE0,                  // 0x2c j_s [blink]  (the last return)
      0x78E0,                  // 0x2e nop_s
  };
  std::vector<uint16_t> after = before;
  after[0x14 / 2] = 0xF00C;  // 0x1014 -> 0x102C: (0x102C - 0x1014) / 2 = 12
  after[0x1A / 2] = 0xF00A;  // 0x101A counts from 0x1018: (0x102C - 0x1018) / 2 = 10
  after[0x24 / 2] = 0xF004;  // 0x1024 -> 0x102C: 4
  expect_rewrite({"classify", 0x1000, before, 0, after});

  // Each rewritten return now decodes as B_S to the last return.
  std::vector<uint8_t> code = bytes_of(before);
  ASSERT_EQ(JDLL_TransFun(0x1000, code.data(), static_cast<uint32_t>(code.size())), 0);
  for (uint32_t offset : {0x14u, 0x1Au, 0x24u}) {
    const uint32_t pc = 0x1000 + offset;
    const uint16_t h = static_cast<uint16_t>(code[offset] | code[offset + 1] << 8);
    char text[ARCDASM_TEXT_SIZE];
    int32_t next, target, indirect;
    EXPECT_EQ(JDLL_ParseArc16(h, text, &next, &target, &indirect, 0, pc & ~3u, pc), 0);
    EXPECT_STREQ(text, "B_S\t0x102C");
    EXPECT_EQ(target, 0x102C);
  }
}

TEST(TransFun, FailuresLeaveTheBufferUnchanged) {
  const Rewrite cases[] = {
      {"halfword 0x4000", 0x2000, {0x7EE0, 0x4000, 0x7EE0}, -2, {}},
      {"halfword outside the set", 0x2000, {0x7EE0, 0x7880, 0x7EE0}, -2, {}},
      {"32-bit word outside the set", 0x2000, {0x7EE0, 0x201E, 0x0000, 0x7EE0}, -2, {}},
      {"32-bit start in the last halfword", 0x2000, {0x7EE0, 0x7EE0, 0x2000}, -2, {}},
      // LR with mode 3 decodes without a length: the walk cannot go on.
      {"length 0", 0x2000, {0x7EE0, 0x20EA, 0x0000, 0x7EE0}, -2, {}},
  };
  for (const Rewrite& r : cases) expect_rewrite(r);

  std::vector<uint8_t> odd = {0xE0, 0x7E, 0xE0, 0x7E, 0xE0, 0x7E, 0x00};
  const std::vector<uint8_t> kept = odd;
  EXPECT_EQ(JDLL_TransFun(0x2000, odd.data(), 7), -1);
  EXPECT_EQ(odd, kept);
}

TEST(TransFun, AtMostOneHundredReturns) {
  std::vector<uint16_t> hundred(100, 0x7EE0);
  // Return i at 0x2000 + 2i branches to 0x20C6 counting from (0x2000 + 2i) rounded down to 4.
  std::vector<uint16_t> rewritten(100);
  for (uint32_t i = 0; i < 99; ++i) rewritten[i] = static_cast<uint16_t>(0xF000 + (198 - 4 * (i / 2)) / 2);
  rewritten[99] = 0x7EE0;
  EXPECT_EQ(rewritten[0], 0xF063);
  EXPECT_EQ(rewritten[1], 0xF063);
  EXPECT_EQ(rewritten[98], 0xF001);
  expect_rewrite({"100 returns", 0x2000, hundred, 0, rewritten});

  expect_rewrite({"101 returns", 0x2000, std::vector<uint16_t>(101, 0x7EE0), -3, {}});
}

TEST(TransFun, LastReturnWithinShortBranchReach) {
  // 255 halfwords forward is the farthest B_S; one more fails the whole call.
  std::vector<uint16_t> reach(256, 0x78E0);
  reach[0] = 0x7EE0;
  reach[255] = 0x7EE0;
  std::vector<uint16_t> reached = reach;
  reached[0] = 0xF0FF;
  expect_rewrite({"255 halfwords", 0x2000, reach, 0, reached});

  std::vector<uint16_t> beyond(257, 0x78E0);
  beyond[0] = 0x7EE0;
  beyond[100] = 0x7EE0;  // within reach, but the call fails as a whole
  beyond[256] = 0x7EE0;
  expect_rewrite({"256 halfwords", 0x2000, beyond, -3, {}});

  // Reach counts from the return's address rounded down to 4.
  std::vector<uint16_t> from_odd(257, 0x78E0);
  from_odd[1] = 0x7EE0;
  from_odd[256] = 0x7EE0;
  expect_rewrite({"from 2 mod 4", 0x2000, from_odd, -3, {}});
}

}  // namespace
