// The 16-bit decoder, one table row per form. Halfwords come from the ARC assembler where it
// encodes the form; the expected lines follow the decoder's own text rules.

#include <gtest/gtest.h>

#include "decoder_harness.h"

using namespace arcdasm_test;

namespace {

// The third argument is the pcl: here the row's pc cleared to a multiple of 4, so a row at pc 0xB2
// counts from 0xB0. The unknown-pcl test passes 0xFFFFFFFF in this place instead.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) expect_row(JDLL_ParseArc16, r, r.pc & ~3u);
}

// A non-branch's target equals its next: pc plus 2, or pc plus 6 when a field names the long
// immediate, e.g. 0x100 + 6 = 0x106.
TEST(Decode16, RegisterForms) {
  // The limm 0xFFFFFFF0 is at or above 0xE0000000, so value_text prints it signed as -16, while
  // 0x7 prints as 0x07 through the two-digit hex form.
  expect_rows({
      // half  limm        pc     class text                             next   target indirect
      {0x6140, 0,          0x100, 2, "LD_S\t%r0,[%r1,%r2]",            0x102, 0x102, 0},
      {0x6269, 0,          0x100, 2, "LDB_S\t%r1,[%r2,%r3]",           0x102, 0x102, 0},
      {0x65D4, 0,          0x100, 2, "LDW_S\t%r12,[%r13,%r14]",        0x102, 0x102, 0},
      {0x6158, 0,          0x100, 2, "ADD_S\t%r0,%r1,%r2",             0x102, 0x102, 0},
      {0x6903, 0,          0x100, 2, "ADD_S\t%r0,%r1,3",               0x102, 0x102, 0},
      {0x6B4F, 0,          0x100, 2, "SUB_S\t%r2,%r3,7",               0x102, 0x102, 0},
      {0x6811, 0,          0x100, 2, "ASL_S\t%r0,%r0,1",               0x102, 0x102, 0},
      {0x6A3A, 0,          0x100, 2, "ASR_S\t%r1,%r2,2",               0x102, 0x102, 0},
      {0x7041, 0,          0x100, 2, "ADD_S\t%r0,%r0,%r10",            0x102, 0x102, 0},
      {0x708A, 0,          0x100, 1, "MOV_S\t%r0,%r20",                0x102, 0x102, 0},
      {0x719A, 0,          0x100, 1, "MOV_S\t%r20,%r1",                0x102, 0x102, 0},
      {0x71D3, 0,          0x100, 7, "CMP_S\t%r1,%ilink2",             0x102, 0x102, 0},
      {0x70C7, 0x12345678, 0x100, 2, "ADD_S\t%r0,%r0,0x12345678",      0x106, 0x106, 0},
      {0x70C7, 0xFFFFFFF0, 0x100, 2, "ADD_S\t%r0,%r0,-16",             0x106, 0x106, 0},
      {0x70CF, 0x7,        0x100, 1, "MOV_S\t%r0,0x07",                0x106, 0x106, 0},
      {0x70D7, 0x7,        0x100, 7, "CMP_S\t%r0,0x07",                0x106, 0x106, 0},
      // A long-immediate field in major 14 always counts 6 bytes, also as a destination.
      {0x70DF, 0x7,        0x100, 1, "MOV_S\t0,%r0",                   0x106, 0x106, 0},
  });
}

// Every halfword here is major 15 (0x78xx-0x7Fxx). In the class column, two-operand forms give 1,
// three-operand forms 2, NOP_S, UNIMP_S and BRK_S give 4, TRAP_S gives 6 and TST_S gives 7.
TEST(Decode16, Major15) {
  // 0x79C0 is the only row with a condition suffix, printed as ".ne" after the mnemonic; MUL64_S
  // shows 0 as its first operand.
  expect_rows({
      {0x79C0, 0,          0x100, 2, "SUB_S.ne\t%r1,%r1,%r1",          0x102, 0x102, 0},
      {0x78E0, 0,          0x100, 4, "NOP_S",                          0x102, 0x102, 0},
      {0x79E0, 0,          0x100, 4, "UNIMP_S",                        0x102, 0x102, 0},
      {0x7822, 0,          0x100, 2, "SUB_S\t%r0,%r0,%r1",             0x102, 0x102, 0},
      {0x7824, 0,          0x100, 2, "AND_S\t%r0,%r0,%r1",             0x102, 0x102, 0},
      {0x7825, 0,          0x100, 2, "OR_S\t%r0,%r0,%r1",              0x102, 0x102, 0},
      {0x7826, 0,          0x100, 2, "BIC_S\t%r0,%r0,%r1",             0x102, 0x102, 0},
      {0x7827, 0,          0x100, 2, "XOR_S\t%r0,%r0,%r1",             0x102, 0x102, 0},
      {0x782B, 0,          0x100, 7, "TST_S\t%r0,%r1",                 0x102, 0x102, 0},
      {0x782C, 0,          0x100, 2, "MUL64_S\t0,%r0,%r1",             0x102, 0x102, 0},
      {0x782D, 0,          0x100, 1, "SEXB_S\t%r0,%r1",                0x102, 0x102, 0},
      {0x782E, 0,          0x100, 1, "SEXW_S\t%r0,%r1",                0x102, 0x102, 0},
      {0x782F, 0,          0x100, 1, "EXTB_S\t%r0,%r1",                0x102, 0x102, 0},
      {0x7830, 0,          0x100, 1, "EXTW_S\t%r0,%r1",                0x102, 0x102, 0},
      {0x7831, 0,          0x100, 1, "ABS_S\t%r0,%r1",                 0x102, 0x102, 0},
      {0x7832, 0,          0x100, 1, "NOT_S\t%r0,%r1",                 0x102, 0x102, 0},
      {0x7833, 0,          0x100, 1, "NEG_S\t%r0,%r1",                 0x102, 0x102, 0},
      {0x7834, 0,          0x100, 2, "ADD1_S\t%r0,%r0,%r1",            0x102, 0x102, 0},
      {0x7835, 0,          0x100, 2, "ADD2_S\t%r0,%r0,%r1",            0x102, 0x102, 0},
      {0x7836, 0,          0x100, 2, "ADD3_S\t%r0,%r0,%r1",            0x102, 0x102, 0},
      {0x7838, 0,          0x100, 2, "ASL_S\t%r0,%r0,%r1",             0x102, 0x102, 0},
      {0x7839, 0,          0x100, 2, "LSR_S\t%r0,%r0,%r1",             0x102, 0x102, 0},
      {0x783A, 0,          0x100, 2, "ASR_S\t%r0,%r0,%r1",             0x102, 0x102, 0},
      {0x783B, 0,          0x100, 1, "ASL_S\t%r0,%r1",                 0x102, 0x102, 0},
      {0x783C, 0,          0x100, 1, "ASR_S\t%r0,%r1",                 0x102, 0x102, 0},
      {0x783D, 0,          0x100, 1, "LSR_S\t%r0,%r1",                 0x102, 0x102, 0},
      {0x78BE, 0,          0x100, 6, "TRAP_S\t5",                      0x102, 0x102, 0},
      {0x7FBE, 0,          0x100, 6, "TRAP_S\t61",                     0x102, 0x102, 0},
      {0x7FFF, 0,          0x100, 4, "BRK_S",                          0x102, 0x102, 0},
  });
}

// For a jump through a register, the target column holds the register number, not an address: 12
// for [%r12] and 31 for [%blink], with indirect 1. next is still pc plus 2, also for the .d forms.
TEST(Decode16, JumpsThroughRegistersGiveTheRegisterNumber) {
  // 0x7EE0, J_S [%blink], is the halfword JDLL_TransFun counts as a return.
  expect_rows({
      {0x7900, 0,          0x100, 6, "J_S\t[%r1]",                     0x102, 1,  1},
      {0x7C00, 0,          0x100, 6, "J_S\t[%r12]",                    0x102, 12, 1},
      {0x7A20, 0,          0x100, 6, "J_S.d\t[%r2]",                   0x102, 2,  1},
      {0x7D40, 0,          0x100, 6, "JL_S\t[%r13]",                   0x102, 13, 1},
      {0x7F60, 0,          0x100, 6, "JL_S.d\t[%r15]",                 0x102, 15, 1},
      {0x7CE0, 0,          0x100, 6, "JZ_S\t[%blink]",                 0x102, 31, 1},
      {0x7DE0, 0,          0x100, 6, "JNZ_S\t[%blink]",                0x102, 31, 1},
      {0x7EE0, 0,          0x100, 6, "J_S\t[%blink]",                  0x102, 31, 1},
      {0x7FE0, 0,          0x100, 6, "J_S.d\t[%blink]",                0x102, 31, 1},
  });
}

// Stores come back as class 8, and the compare forms CMP_S and BTST_S as class 7, the same class
// the register compares get.
TEST(Decode16, LoadsStoresAndImmediates) {
  expect_rows({
      {0x8102, 0,          0x100, 2, "LD_S\t%r0,[%r1,8]",              0x102, 0x102, 0},
      {0x8903, 0,          0x100, 2, "LDB_S\t%r0,[%r1,3]",             0x102, 0x102, 0},
      {0x9103, 0,          0x100, 2, "LDW_S\t%r0,[%r1,6]",             0x102, 0x102, 0},
      {0x9903, 0,          0x100, 2, "LDW_S.x\t%r0,[%r1,6]",           0x102, 0x102, 0},
      {0xA102, 0,          0x100, 8, "ST_S\t%r0,[%r1,8]",              0x102, 0x102, 0},
      {0xA903, 0,          0x100, 8, "STB_S\t%r0,[%r1,3]",             0x102, 0x102, 0},
      {0xB103, 0,          0x100, 8, "STW_S\t%r0,[%r1,6]",             0x102, 0x102, 0},
      {0xB805, 0,          0x100, 2, "ASL_S\t%r0,%r0,5",               0x102, 0x102, 0},
      {0xB825, 0,          0x100, 2, "LSR_S\t%r0,%r0,5",               0x102, 0x102, 0},
      {0xB845, 0,          0x100, 2, "ASR_S\t%r0,%r0,5",               0x102, 0x102, 0},
      {0xB865, 0,          0x100, 2, "SUB_S\t%r0,%r0,5",               0x102, 0x102, 0},
      {0xB885, 0,          0x100, 2, "BSET_S\t%r0,%r0,5",              0x102, 0x102, 0},
      {0xB8A5, 0,          0x100, 2, "BCLR_S\t%r0,%r0,5",              0x102, 0x102, 0},
      {0xB8C5, 0,          0x100, 2, "BMSK_S\t%r0,%r0,5",              0x102, 0x102, 0},
      {0xB8E5, 0,          0x100, 7, "BTST_S\t%r0,5",                  0x102, 0x102, 0},
      {0xC9FE, 0,          0x100, 2, "LD_S\t%r0,[%gp,-8]",             0x102, 0x102, 0},
      {0xCA05, 0,          0x100, 2, "LDB_S\t%r0,[%gp,5]",             0x102, 0x102, 0},
      {0xCC03, 0,          0x100, 2, "LDW_S\t%r0,[%gp,6]",             0x102, 0x102, 0},
      {0xCE03, 0,          0x100, 2, "ADD_S\t%r0,%gp,12",              0x102, 0x102, 0},
      {0xD103, 0,          0x100, 2, "LD_S\t%r1,[%pcl,12]",            0x102, 0x102, 0},
      {0xD9C8, 0,          0x100, 1, "MOV_S\t%r1,200",                 0x102, 0x102, 0},
      {0xE264, 0,          0x100, 2, "ADD_S\t%r2,%r2,100",             0x102, 0x102, 0},
      {0xE285, 0,          0x100, 7, "CMP_S\t%r2,5",                   0x102, 0x102, 0},
  });
}

// The stack forms print %sp as their base; PUSH_S and POP_S come back as class 5 with the single
// register as their operand.
TEST(Decode16, StackForms) {
  expect_rows({
      {0xC002, 0,          0x100, 2, "LD_S\t%r0,[%sp,8]",              0x102, 0x102, 0},
      {0xC122, 0,          0x100, 2, "LDB_S\t%r1,[%sp,8]",             0x102, 0x102, 0},
      {0xC042, 0,          0x100, 8, "ST_S\t%r0,[%sp,8]",              0x102, 0x102, 0},
      {0xC162, 0,          0x100, 8, "STB_S\t%r1,[%sp,8]",             0x102, 0x102, 0},
      {0xC282, 0,          0x100, 2, "ADD_S\t%r2,%sp,8",               0x102, 0x102, 0},
      {0xC0A2, 0,          0x100, 2, "ADD_S\t%sp,%sp,8",               0x102, 0x102, 0},
      {0xC1A2, 0,          0x100, 2, "SUB_S\t%sp,%sp,8",               0x102, 0x102, 0},
      {0xC1C1, 0,          0x100, 5, "POP_S\t%r1",                     0x102, 0x102, 0},
      {0xC0D1, 0,          0x100, 5, "POP_S\t%blink",                  0x102, 0x102, 0},
      {0xC5E1, 0,          0x100, 5, "PUSH_S\t%r13",                   0x102, 0x102, 0},
      {0xC0F1, 0,          0x100, 5, "PUSH_S\t%blink",                 0x102, 0x102, 0},
  });
}

// Targets here are pcl plus a displacement, not pc plus a displacement: at pc 0x10132 the pcl is
// 0x10130, and BLE_S lands 8 past it at 0x10138. Plain and conditional branches and BL_S come back
// as class 0, and the compare branches as class 3.
TEST(Decode16, BranchesCountFromPcl) {
  // The compare branches print their target in eight lower-case hex digits, while the other
  // branches print it in upper case without padding.
  expect_rows({
      {0xE904, 0,          0xA8,  3, "BREQ_S\t%r1,0,0x000000b0",       0xAA,  0xB0, 0},
      {0xE9FD, 0,          0xAA,  3, "BRNE_S\t%r1,0,0x000000a2",       0xAC,  0xA2, 0},
      {0xF008, 0,          0xAC,  0, "B_S\t0xBC",                      0xAE,  0xBC, 0},
      {0xF3F9, 0,          0xAE,  0, "BEQ_S\t0x9E",                    0xB0,  0x9E, 0},
      {0xF402, 0,          0xB0,  0, "BNE_S\t0xB4",                    0xB2,  0xB4, 0},
      {0xF603, 0,          0xB2,  0, "BGT_S\t0xB6",                    0xB4,  0xB6, 0},
      {0xF642, 0,          0xB4,  0, "BGE_S\t0xB8",                    0xB6,  0xB8, 0},
      {0xF683, 0,          0xB6,  0, "BLT_S\t0xBA",                    0xB8,  0xBA, 0},
      {0xF6C2, 0,          0xB8,  0, "BLE_S\t0xBC",                    0xBA,  0xBC, 0},
      {0xF703, 0,          0xBA,  0, "BHI_S\t0xBE",                    0xBC,  0xBE, 0},
      {0xF742, 0,          0xBC,  0, "BHS_S\t0xC0",                    0xBE,  0xC0, 0},
      {0xF783, 0,          0xBE,  0, "BLO_S\t0xC2",                    0xC0,  0xC2, 0},
      {0xF7FE, 0,          0xC0,  0, "BLS_S\t0xBC",                    0xC2,  0xBC, 0},
      {0xF804, 0,          0xC4,  0, "BL_S\t0xD4",                     0xC6,  0xD4, 0},
      {0xFFFC, 0,          0xC8,  0, "BL_S\t0xB8",                     0xCA,  0xB8, 0},
      {0xF6C4, 0,          0x10132, 0, "BLE_S\t0x10138",               0x10134, 0x10138, 0},
      {0xF008, 0,          0x10136, 0, "B_S\t0x10144",                 0x10138, 0x10144, 0},
      {0xF1FF, 0,          0x0,   0, "B_S\t0xFFFFFFFE",                0x2,   0xFFFFFFFE, 0},  // wraps
  });
}

// With pcl 0xFFFFFFFF the displacement is still added and wraps. B_S 0xF008 gave 0xBC from pcl
// 0xAC above, 0x10 further on; here it gives 0xFFFFFFFF + 0x10 = 0xF. next still follows pc.
TEST(Decode16, UnknownPclStillAddsTheDisplacement) {
  const std::vector<Row> rows = {
      {0xF008, 0, 0x0,  0, "B_S\t0xF",                  0x2,  0xF,  0},
      {0xE904, 0, 0x10, 3, "BREQ_S\t%r1,0,0x00000007",  0x12, 0x7,  0},
      {0xF804, 0, 0x0,  0, "BL_S\t0xF",                 0x2,  0xF,  0},
  };
  for (const Row& r : rows) expect_row(JDLL_ParseArc16, r, 0xFFFFFFFFu);
}

// Both kinds of miss return -1 and leave next and target at their start values, pc and pcl, which
// are both 0x100 here.
TEST(Decode16, HalfwordsOutsideTheSet) {
  // Key without an entry: empty text; miss inside a sub-table: the halfword stays in the text.
  expect_rows({
      {0x7801, 0,          0x100, -1, "",                              0x100, 0x100, 0},
      {0x7817, 0,          0x100, -1, "",                              0x100, 0x100, 0},
      {0x7880, 0,          0x100, -1, "7880",                          0x100, 0x100, 0},
      {0x78A0, 0,          0x100, -1, "78A0",                          0x100, 0x100, 0},
      {0x7AE0, 0,          0x100, -1, "7AE0",                          0x100, 0x100, 0},
      {0x7BE0, 0,          0x100, -1, "7BE0",                          0x100, 0x100, 0},
      {0xC2A2, 0,          0x100, -1, "C2A2",                          0x100, 0x100, 0},
      {0xC0C2, 0,          0x100, -1, "C0C2",                          0x100, 0x100, 0},
      {0xC0E0, 0,          0x100, -1, "C0E0",                          0x100, 0x100, 0},
  });
}

// Halfwords below 0x4000 open a 32-bit instruction and give 32; majors 8-11 (0x4000-0x5FFF) give
// -1 before anything is formatted.
TEST(Decode16, WrongSizeAndMajorsEightToElevenWriteNothing) {
  struct Case {
    uint32_t halfword;
    int cls;
  };
  // 0x4A5A is major 9, inside the range that gives -1.
  const Case cases[] = {{0x1000, 32}, {0x0000, 32}, {0x3FFF, 32}, {0x4000, -1}, {0x5FFF, -1}, {0x4A5A, -1}};
  for (const Case& c : cases) {
    const Decoded d = run16(c.halfword, 0, 0x100, 0x100);
    EXPECT_EQ(d.cls, c.cls) << std::hex << c.halfword;
    // On these returns ParseArc16 exits before it formats the text or sets the start values.
    expect_nothing_written(d);
  }
}

// JDLL_JudgeOpN_w and ParseArc16 both keep only the low half. So 0xABCD78E0 decodes as 0x78E0
// (NOP_S), and 0xFFFF1000 as 0x1000, the start of a 32-bit instruction.
TEST(Decode16, OnlyTheLow16BitsCount) {
  const Decoded d = run16(0xABCD78E0, 0, 0x100, 0x100);
  EXPECT_EQ(d.cls, 4);
  EXPECT_EQ(d.text, "NOP_S");
  EXPECT_EQ(run16(0xFFFF1000, 0, 0x100, 0x100).cls, 32);
}

// Unlike ParseArc16, the Ex form copies its zero-started locals into the outputs on every path.
// Early returns therefore overwrite the sentinels with 0, while the text is left untouched.
TEST(Decode16, ExFormAlwaysWritesTheThreeOutputs) {
  char text[ARCDASM_TEXT_SIZE] = "kept";
  int32_t next = kSentinel, target = kSentinel, indirect = kSentinel;
  EXPECT_EQ(JDLL_ParseArc16Ex(0x1000, text, &next, &target, &indirect, 0, 0x100, 0x100), 32);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(next, 0);
  EXPECT_EQ(target, 0);
  EXPECT_EQ(indirect, 0);

  // A major 8 halfword returns -1 before the start values are set, so next becomes 0, not pc.
  EXPECT_EQ(JDLL_ParseArc16Ex(0x4000, text, &next, &target, &indirect, 0, 0x100, 0x100), -1);
  EXPECT_EQ(next, 0);

  // With pc 0 and an unknown pcl, next is 0 + 2 and target is register 31, as in the jump table
  // above.
  EXPECT_EQ(JDLL_ParseArc16Ex(0x7EE0, text, &next, &target, &indirect, 0, 0xFFFFFFFF, 0), 6);
  EXPECT_STREQ(text, "J_S\t[%blink]");
  EXPECT_EQ(next, 2);
  EXPECT_EQ(target, 31);
  EXPECT_EQ(indirect, 1);
}

}  // namespace
