// The 32-bit decoder, one table row per form: word, long immediate and address in; class, text,
// next, target and indirect out. The words come from the ARC assembler where it encodes the
// form; the expected lines follow the decoder's own text rules, not the assembler's listing.

#include <gtest/gtest.h>

#include "decoder_harness.h"

using namespace arcdasm_test;

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;

// Each row is checked with pcl set to pc rounded down to a multiple of 4, so pc 0x102 gives pcl
// 0x100. Unknown-address rows instead go through kUnknown directly.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) expect_row(JDLL_ParseArc32, r, r.pc & ~3u);
}

// The class 2 rows all report target equal to next, because none of them transfers control. Next
// is pc + 4, or pc + 8 once an operand field of 62 pulls in the long immediate. When both sources
// are 62, the single immediate fills both and the length stays 8. A destination of 62 prints as
// "0", and a C field of 61 prints as nothing after the last comma.
TEST(Decode32, GeneralOperations) {
  expect_rows({
      // word       limm        pc     class text                                next   target indirect
      {0x220000C1, 0,          0x100, 2, "ADD\t%r1,%r2,%r3",                  0x104, 0x104, 0},
      {0x22408141, 0,          0x100, 2, "ADD.f\t%r1,%r2,5",                  0x104, 0x104, 0},
      {0x2180073E, 0,          0x100, 2, "ADD\t%r1,%r1,-100",                 0x104, 0x104, 0},  // s12
      {0x21C00082, 0,          0x100, 2, "ADD.NZ\t%r1,%r1,%r2",               0x104, 0x104, 0},
      {0x21C081E1, 0,          0x100, 2, "ADD.Z.f\t%r1,%r1,7",                0x104, 0x104, 0},  // M set: u6
      {0x21C00090, 0,          0x100, 2, "ADD.cc\t%r1,%r1,%r2",               0x104, 0x104, 0},  // condition 16
      {0x260070C1, 0x12345678, 0x100, 2, "ADD\t%r1,0x12345678,%r3",           0x108, 0x108, 0},
      {0x26007F81, 0xABCD,     0x100, 2, "ADD\t%r1,0xABCD,0xABCD",            0x108, 0x108, 0},  // limm once
      {0x210000BE, 0,          0x100, 2, "ADD\t0,%r1,%r2",                    0x104, 0x104, 0},  // A = 62
      {0x26027000, 0x10,       0x100, 2, "SUB\t%r0,0x10,%r0",                 0x108, 0x108, 0},
      {0x26827000, 0x20,       0x100, 2, "SUB\t0,0x20,0",                     0x108, 0x108, 0},  // P 2: B = 62
      {0x2100007F, 0,          0x100, 2, "ADD\t%pcl,%r1,%r1",                 0x104, 0x104, 0},
      {0x21000F41, 0,          0x100, 2, "ADD\t%r1,%r1,",                     0x104, 0x104, 0},  // C = 61
      {0x221C00C1, 0,          0x100, 2, "MPYHU\t%r1,%r2,%r3",                0x104, 0x104, 0},
      {0x220E00C1, 0,          0x100, 2, "RSUB\t%r1,%r2,%r3",                 0x104, 0x104, 0},
      {0x2A0600C1, 0,          0x100, 2, "ADDS\t%r1,%r2,%r3",                 0x104, 0x104, 0},
      {0x29040080, 0,          0x100, 2, "MUL64\t0,%r1,%r2",                  0x104, 0x104, 0},
      {0x29450041, 0,          0x100, 2, "MULU64\t0,%r1,1",                   0x104, 0x104, 0},
      {0x29390080, 0,          0x100, 2, "MULHFLW\t%r0,%r1,%r2",              0x104, 0x104, 0},
  });
}

// These rows pin the threshold for the MOV source: 0xE0000000 and above print as negative decimal,
// and 0xDFFFFFFF and below print as hexadecimal. Small values are padded to two hex digits, so 5
// prints as "0x05". Each row is 8 bytes long, so next is pc + 8.
TEST(Decode32, LongImmediateSignRule) {
  expect_rows({
      {0x200A0F80, 0xFFFFFFF0, 0x100, 1, "MOV\t%r0,-16",                      0x108, 0x108, 0},
      {0x200A0F80, 0xE0000000, 0x100, 1, "MOV\t%r0,-536870912",               0x108, 0x108, 0},
      {0x200A0F80, 0xDFFFFFFF, 0x100, 1, "MOV\t%r0,0xDFFFFFFF",               0x108, 0x108, 0},
      {0x200A0F80, 0x5,        0x100, 1, "MOV\t%r0,0x05",                     0x108, 0x108, 0},
      // In an address position the long immediate is always hexadecimal.
      {0x16007000, 0xFFFFFFF0, 0x100, 2, "LD\t%r0,[0xFFFFFFF0]",              0x108, 0x108, 0},
      {0x16007000, 0x00012104, 0x100, 2, "LD\t%r0,[0x12104]",                 0x108, 0x108, 0},
  });
}

// MOV and NEG report class 1, and the compare group (TST, CMP, RCMP, BTST) reports class 7. The
// NOP word reports class 4 with no operands. The TST row has its F bit set yet prints no ".f", so
// the compare mnemonics carry no flag suffix.
TEST(Decode32, MovesCompareAndNegate) {
  expect_rows({
      {0x208A0C3F, 0,          0x100, 1, "MOV\t%r0,-16",                      0x104, 0x104, 0},
      {0x230A8100, 0,          0x100, 1, "MOV.f\t%r3,%r4",                    0x104, 0x104, 0},
      {0x21CA0162, 0,          0x100, 1, "MOV.NZ\t%r1,5",                     0x104, 0x104, 0},
      {0x260A7F80, 0x1234,     0x100, 1, "MOV\t0,0x1234",                     0x108, 0x108, 0},
      {0x264A7000, 0,          0x100, 4, "NOP",                               0x104, 0x104, 0},
      {0x210B8080, 0,          0x100, 7, "TST\t%r1,%r2",                      0x104, 0x104, 0},  // F set, no .f
      {0x210C8F80, 0xABCDEF,   0x100, 7, "CMP\t%r1,0xABCDEF",                 0x108, 0x108, 0},
      {0x21CC8081, 0,          0x100, 7, "CMP.Z\t%r1,%r2",                    0x104, 0x104, 0},
      {0x214D0140, 0,          0x100, 7, "RCMP\t%r1,5",                       0x104, 0x104, 0},
      {0x26117080, 0x7,        0x100, 7, "BTST\t0x07,%r2",                    0x108, 0x108, 0},
      {0x214E0000, 0,          0x100, 1, "NEG\t%r0,%r1",                      0x104, 0x104, 0},
      {0x214E8000, 0,          0x100, 1, "NEG.f\t%r0,%r1",                    0x104, 0x104, 0},
      {0x21CE0001, 0,          0x100, 1, "NEG.Z\t%r1,%r1",                    0x104, 0x104, 0},
      {0x21CE8002, 0,          0x100, 1, "NEG.NZ.f\t%r1,%r1",                 0x104, 0x104, 0},
  });
}

// The sub-opcode in the low bits of the word selects the mnemonic. Words ending in 3 and 4 both
// decode to RND16, so two sub-opcodes share one text.
TEST(Decode32, SingleOperandGroups) {
  expect_rows({
      {0x212F0080, 0,          0x100, 1, "ASL\t%r1,%r2",                      0x104, 0x104, 0},
      {0x212F8085, 0,          0x100, 1, "SEXB.f\t%r1,%r2",                   0x104, 0x104, 0},
      {0x216F00CB, 0,          0x100, 1, "RLC\t%r1,3",                        0x104, 0x104, 0},
      {0x212F0F8A, 0x99,       0x100, 1, "NOT\t%r1,0x99",                     0x108, 0x108, 0},
      {0x292F0080, 0,          0x100, 1, "SWAP\t%r1,%r2",                     0x104, 0x104, 0},
      {0x292F0083, 0,          0x100, 1, "RND16\t%r1,%r2",                    0x104, 0x104, 0},
      {0x292F0084, 0,          0x100, 1, "RND16\t%r1,%r2",                    0x104, 0x104, 0},
      {0x292F0088, 0,          0x100, 1, "NORMW\t%r1,%r2",                    0x104, 0x104, 0},
  });
}

// When a sub-opcode has no operand, the text is the bare mnemonic with no tab. SLEEP with an
// operand keeps the tab and prints the value in decimal, as "5".
TEST(Decode32, ZeroOperandGroupPrintsTheMnemonicAloneWithoutATab) {
  expect_rows({
      {0x226F003F, 0,          0x100, 4, "SWI",                               0x104, 0x104, 0},
      {0x236F003F, 0,          0x100, 4, "SYNC",                              0x104, 0x104, 0},
      {0x246F003F, 0,          0x100, 4, "RTIE",                              0x104, 0x104, 0},
      {0x256F003F, 0,          0x100, 4, "BRK",                               0x104, 0x104, 0},
      {0x216F017F, 0,          0x100, 4, "SLEEP\t5",                          0x104, 0x104, 0},
  });
}

// Register jumps report the register number as the target and set indirect to 1; for example,
// [%blink] gives 31. Immediate jumps report the value itself with indirect 0. The same value 40
// prints as decimal "40" in the u6 form but as "0x28" in the s12 form. A long immediate of
// 0xFFFFFFF0 prints as "-16" and is reported as target 0xFFFFFFF0. When bits 16-15 are both set,
// the text carries neither ".F" nor ".D".
TEST(Decode32, Jumps) {
  expect_rows({
      {0x20200080, 0,          0x100, 6, "J\t[%r2]",                          0x104, 2,      1},
      {0x202007C0, 0,          0x100, 6, "J\t[%blink]",                       0x104, 31,     1},
      {0x20220F80, 0x1000,     0x100, 6, "JL\t0x1000",                        0x108, 0x1000, 0},
      {0x20220F80, 0xFFFFFFF0, 0x100, 6, "JL\t-16",                           0x108, 0xFFFFFFF0, 0},
      {0x20600A00, 0,          0x100, 6, "J\t40",                             0x104, 40,     0},  // u6
      {0x20A00A00, 0,          0x100, 6, "J\t0x28",                           0x104, 40,     0},  // s12
      {0x20A00FBF, 0,          0x100, 6, "J\t0xFFFFFFFE",                     0x104, 0xFFFFFFFE, 0},
      {0x20E000C1, 0,          0x100, 6, "JZ\t[%r3]",                         0x104, 3,      1},
      {0x20E00F81, 0x2000,     0x100, 6, "JZ\t0x2000",                        0x108, 0x2000, 0},
      {0x20E00222, 0,          0x100, 6, "JNZ\t8",                            0x104, 8,      0},
      {0x20E300C2, 0,          0x100, 6, "JLNZ.D\t[%r3]",                     0x104, 3,      1},
      {0x20208080, 0,          0x100, 6, "J.F\t[%r2]",                        0x104, 2,      1},
      {0x20210080, 0,          0x100, 6, "J.D\t[%r2]",                        0x104, 2,      1},
      {0x20218080, 0,          0x100, 6, "J\t[%r2]",                          0x104, 2,      1},  // bits 16-15 = 3
      {0x20220100, 0,          0x100, 6, "JL\t[%r4]",                         0x104, 4,      1},
  });
}

// LP is class 0, and its target is an address derived from pcl. At pcl 0x54 it gives 0x94, and at
// pcl 0x100 a negative offset gives 0xFC. FLAG is class 6 but does not branch, so its target
// equals next. Auxiliary registers with a known name print that name, such as %STATUS32 or %BTA,
// and other numbers print in hexadecimal. EX prints its u6 address in decimal, as "[12]".
TEST(Decode32, LoopFlagAndAuxiliaryRegisters) {
  expect_rows({
      {0x20A80800, 0,          0x54,  0, "LP\t0x94",                          0x58,  0x94,   0},
      {0x20A80FBF, 0,          0x100, 0, "LP\t0xFC",                          0x104, 0xFC,   0},
      {0x20E80221, 0,          0x100, 0, "LPZ\t0x110",                        0x104, 0x110,  0},
      {0x20290000, 0,          0x100, 6, "FLAG\t%r0",                         0x104, 0x104,  0},
      {0x20690040, 0,          0x100, 6, "FLAG\t1",                           0x104, 0x104,  0},
      {0x20A90FFF, 0,          0x100, 6, "FLAG\t-1",                          0x104, 0x104,  0},
      {0x20E90081, 0,          0x100, 6, "FLAG.Z\t%r2",                       0x104, 0x104,  0},
      {0x20290F80, 0xF0000000, 0x100, 6, "FLAG\t-268435456",                  0x108, 0x108,  0},
      {0x206A0280, 0,          0x100, 1, "LR\t%r0,[%STATUS32]",               0x104, 0x104,  0},
      {0x206A8280, 0,          0x100, 1, "LR.di\t%r0,[%STATUS32]",            0x104, 0x104,  0},
      {0x212A0080, 0,          0x100, 1, "LR\t%r1,[%r2]",                     0x104, 0x104,  0},
      {0x266A7280, 0,          0x100, 1, "LR\t0,[%STATUS32]",                 0x104, 0x104,  0},
      {0x20AA0FFF, 0,          0x100, 1, "LR\t%r0,[0xFFFFFFFF]",              0x104, 0x104,  0},
      {0x21AB0490, 0,          0x100, 7, "SR\t%r1,[%BTA]",                    0x104, 0x104,  0},
      {0x21AB01C0, 0,          0x100, 7, "SR\t%r1,[0x07]",                    0x104, 0x104,  0},
      {0x262B7140, 0x1234,     0x100, 7, "SR\t0x1234,[%r5]",                  0x108, 0x108,  0},
      {0x212F008C, 0,          0x100, 1, "EX\t%r1,[%r2]",                     0x104, 0x104,  0},
      {0x216F030C, 0,          0x100, 1, "EX\t%r1,[12]",                      0x104, 0x104,  0},
  });
}

// Loads report class 2, stores report class 8, and PREFETCH reports class 7. A load whose
// destination is 62 becomes PREFETCH only when bits 11 and 8-6 are clear. Otherwise it stays a
// load writing to "0", as in the LDW row. In the ST row with both fields 62, the single long
// immediate serves as both the value and the address. That value prints in hexadecimal even as the
// stored data, so 0xFFFFFFF0 does not become -16 there.
TEST(Decode32, LoadsAndStores) {
  expect_rows({
      {0x11080000, 0,          0x100, 2, "LD\t%r0,[%r1,8]",                   0x104, 0x104, 0},
      {0x13F48AC2, 0,          0x100, 2, "LDB.x.AW.di\t%r2,[%r3,-12]",        0x104, 0x104, 0},
      {0x1404341B, 0,          0x100, 2, "POP\t%fp",                          0x104, 0x104, 0},
      {0x1404361B, 0,          0x100, 2, "LD.AS\t%fp,[%sp,4]",                0x104, 0x104, 0},
      {0x1104003E, 0,          0x100, 7, "PREFETCH\t[%r1,4]",                 0x104, 0x104, 0},
      // Both PREFETCH (A = 62, bits 11 and 8-6 clear) and POP (.AB, base %sp, offset 4) match:
      // PREFETCH is taken.
      {0x1404343E, 0,          0x100, 7, "PREFETCH\t[%sp,4]",                 0x104, 0x104, 0},
      {0x1600703E, 0x4000,     0x100, 7, "PREFETCH\t[0x4000]",                0x108, 0x108, 0},
      {0x1104013E, 0,          0x100, 2, "LDW\t0,[%r1,4]",                    0x104, 0x104, 0},
      {0x1CFCB6C8, 0,          0x100, 8, "PUSH\t%fp",                         0x104, 0x104, 0},
      {0x1A060044, 0,          0x100, 8, "STW\t%r1,[%r2,6]",                  0x104, 0x104, 0},
      {0x1A060072, 0,          0x100, 8, "STB.AB.di\t%r1,[%r2,6]",            0x104, 0x104, 0},
      {0x1E007040, 0x1000,     0x100, 8, "ST\t%r1,[0x1000]",                  0x108, 0x108, 0},
      {0x19000F80, 0xFFFFFFF0, 0x100, 8, "ST\t0xFFFFFFF0,[%r1,0]",            0x108, 0x108, 0},
      {0x1E007F80, 0x55,       0x100, 8, "ST\t0x55,[0x55]",                   0x108, 0x108, 0},  // limm once
      {0x223000C1, 0,          0x100, 2, "LD\t%r1,[%r2,%r3]",                 0x104, 0x104, 0},
      {0x22F500C1, 0,          0x100, 2, "LDW.x.AS\t%r1,[%r2,%r3]",           0x104, 0x104, 0},
      {0x22300F81, 0x1234,     0x100, 2, "LD\t%r1,[%r2,0x1234]",              0x108, 0x108, 0},
      {0x223080FE, 0,          0x100, 2, "LD.di\t0,[%r2,%r3]",                0x104, 0x104, 0},
      {0x223000FE, 0,          0x100, 7, "PREFETCH\t[%r2,%r3]",               0x104, 0x104, 0},
      {0x227000FE, 0,          0x100, 7, "PREFETCH.AW\t[%r2,%r3]",            0x104, 0x104, 0},
  });
}

// B, BL and their conditional forms are class 0, and the compare-and-branch forms BR and BBIT are
// class 3. Targets are pcl plus the displacement, taken modulo 2^32, so pc 0 with displacement -2
// gives 0xFFFFFFFE. The word 0x0FBAFFCF moves its target by -0x48 both at 0xE0 and at 0x10120.
// With a long immediate, next becomes pc + 8, but the target is still measured from pcl: 0x100 +
// 0x10 = 0x110.
TEST(Decode32, BranchesAndCallsWithKnownAddress) {
  expect_rows({
      {0x00090000, 0,          0xE4,  0, "B\t0xEC",                           0xE8,  0xEC,   0},
      {0x00090020, 0,          0x100, 0, "B.d\t0x108",                        0x104, 0x108,  0},
      {0x00080000, 0,          0x100, 0, "BAL\t0x108",                        0x104, 0x108,  0},
      {0x07F8FFC2, 0,          0xE8,  0, "BNZ\t0xE0",                         0xEC,  0xE0,   0},
      {0x07FFFFCF, 0,          0x0,   0, "B\t0xFFFFFFFE",                     0x4,   0xFFFFFFFE, 0},  // wraps
      {0x084A0000, 0,          0xDC,  0, "BL\t0x124",                         0xE0,  0x124,  0},
      {0x0FBAFFCF, 0,          0xE0,  0, "BL\t0x98",                          0xE4,  0x98,   0},
      {0x0FBAFFCF, 0,          0x10120, 0, "BL\t0x100D8",                     0x10124, 0x100D8, 0},
      {0x08080000, 0,          0x100, 0, "BLAL\t0x108",                       0x104, 0x108,  0},
      {0x08100002, 0,          0xEC,  0, "BLNZ\t0xFC",                        0xF0,  0xFC,   0},
      {0x08110040, 0,          0xD0,  3, "BREQ\t%r0,%r1,0xE0",                0xD4,  0xE0,   0},
      {0x081100D3, 0,          0xD4,  3, "BRGE\t%r0,3,0xE4",                  0xD8,  0xE4,   0},
      {0x081100D3, 0,          0x100F0, 3, "BRGE\t%r0,3,0x10100",             0x100F4, 0x10100, 0},
      {0x0AF9815F, 0,          0xD8,  3, "BBIT1\t%r2,5,0xD0",                 0xDC,  0xD0,   0},
      {0x0E117040, 0x1234,     0x100, 3, "BREQ\t0x1234,%r1,0x110",            0x108, 0x110,  0},
      {0x08110FA0, 0xFFFFFFF0, 0x100, 3, "BREQ.d\t%r0,0xFFFFFFF0,0x110",      0x108, 0x110,  0},
  });
}

// When pcl is unknown, the text shows the displacement as "[pc1]+0x.." or "[pc1]-0x..". The target
// holds the raw displacement as an unsigned value, so -2 becomes 0xFFFFFFFE. Next holds only the
// length, 4 or 8.
TEST(Decode32, DisplacementsWithUnknownAddressAreRelativeAndNextIsTheLength) {
  const std::vector<Row> rows = {
      {0x07FFFFCF, 0,      0x0,   0, "B\t[pc1]-0x02",                   4, 0xFFFFFFFE, 0},
      {0x07FFFFCF, 0,      0x500, 0, "B\t[pc1]-0x02",                   4, 0xFFFFFFFE, 0},
      {0x00090000, 0,      0x500, 0, "B\t[pc1]+0x08",                   4, 8,          0},
      {0x084A0000, 0,      0x0,   0, "BL\t[pc1]+0x48",                  4, 0x48,       0},
      {0x0FBAFFCF, 0,      0x0,   0, "BL\t[pc1]-0x48",                  4, 0xFFFFFFB8, 0},
      {0x08110040, 0,      0x0,   3, "BREQ\t%r0,%r1,[pc1]+0x10",        4, 0x10,       0},
      {0x0AF9815F, 0,      0x0,   3, "BBIT1\t%r2,5,[pc1]-0x08",         4, 0xFFFFFFF8, 0},
      {0x0E117040, 0x1234, 0x0,   3, "BREQ\t0x1234,%r1,[pc1]+0x10",     8, 0x10,       0},
  };
  // The row pc does not change any output here, as the identical rows at pc 0 and 0x500 show,
  // because pcl is forced to kUnknown.
  for (const Row& r : rows) expect_row(JDLL_ParseArc32, r, kUnknown);
}

// Each of these forms still returns its usual class. Next is left at pc and target at pcl, and the
// pc 0x102 row shows that they differ: 0x102 against 0x100.
TEST(Decode32, FormsThatDoNotCoverTheModeKeepTheMnemonicOnly) {
  // The text is the mnemonic with its suffixes so far, next stays pc and target stays pcl.
  expect_rows({
      {0x20EA0000, 0,          0x102, 1, "LR",                                0x102, 0x100, 0},
      {0x20EA8000, 0,          0x100, 1, "LR.di",                             0x100, 0x100, 0},
      {0x20EB0000, 0,          0x100, 7, "SR",                                0x100, 0x100, 0},
      {0x20EF000C, 0,          0x100, 1, "EX",                                0x100, 0x100, 0},
      {0x20280000, 0,          0x100, 0, "LP",                                0x100, 0x100, 0},
      {0x20680000, 0,          0x100, 0, "LP",                                0x100, 0x100, 0},
      {0x210E0000, 0,          0x100, 1, "NEG",                               0x100, 0x100, 0},
      {0x218E0000, 0,          0x100, 1, "NEG",                               0x100, 0x100, 0},
      {0x0E117FA0, 0x1234,     0x100, 3, "BREQ.d",                            0x100, 0x100, 0},  // B, C both 62
  });
}

// Every row here returns -1. An opcode with no table entry leaves the text empty. A miss inside a
// sub-table writes the word as eight uppercase hex digits followed by a tab.
TEST(Decode32, WordsOutsideTheSet) {
  // Key without an entry: empty text; miss inside a sub-table: the word stays in the text.
  // Either way next, target and indirect hold their start values.
  expect_rows({
      {0x201E0000, 0,          0x100, -1, "",                                 0x100, 0x100, 0},
      {0x202C0000, 0,          0x100, -1, "",                                 0x100, 0x100, 0},
      {0x212F0091, 0,          0x100, -1, "",                                 0x100, 0x100, 0},
      {0x29090080, 0,          0x100, -1, "",                                 0x100, 0x100, 0},
      {0x292F0089, 0,          0x100, -1, "",                                 0x100, 0x100, 0},
      {0x206F003F, 0,          0x100, -1, "206F003F\t",                       0x100, 0x100, 0},
      {0x266F003F, 0,          0x100, -1, "266F003F\t",                       0x100, 0x100, 0},
      {0x08110046, 0,          0x100, -1, "08110046\t",                       0x100, 0x100, 0},
  });
}

// Each case pairs a word with the class it must return. Words whose top five bits are 8 or more
// return 16, and majors 6 and 7 return -1.
TEST(Decode32, WrongSizeAndMajorsOutsideTheRangeWriteNothing) {
  struct Case {
    uint32_t word;
    int cls;
  };
  const Case cases[] = {{0x40000000, 16}, {0x78E00000, 16}, {0xFFFFFFFF, 16},
                        {0x30000000, -1}, {0x3FFFFFFF, -1}};  // majors 6 and 7
  for (const Case& c : cases) {
    const Decoded d = run32(c.word, 0, 0x100, 0x100);
    EXPECT_EQ(d.cls, c.cls) << std::hex << c.word;
    // In both kinds of case, the decoder must return before touching any output, so text, next,
    // target and indirect all keep their sentinels.
    expect_nothing_written(d);
  }
}

// For a word whose top five bits are 8 or more, the Ex entry point leaves the text as it was but
// sets next, target and indirect to 0. In the same case, the plain entry point leaves all three at
// their sentinels.
TEST(Decode32, ExFormAlwaysWritesTheThreeOutputs) {
  char text[ARCDASM_TEXT_SIZE] = "kept";
  int32_t next = kSentinel, target = kSentinel, indirect = kSentinel;
  EXPECT_EQ(JDLL_ParseArc32Ex(0x78E00000, text, &next, &target, &indirect, 0, 0x100, 0x100), 16);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(next, 0);
  EXPECT_EQ(target, 0);
  EXPECT_EQ(indirect, 0);

  // The same buffers are reused from the first call, so this decoded register jump must overwrite
  // all four outputs. It gives the text "J\t[%r2]", next 0x104, target register 2 and indirect 1.
  EXPECT_EQ(JDLL_ParseArc32Ex(0x20200080, text, &next, &target, &indirect, 0, 0x100, 0x100), 6);
  EXPECT_STREQ(text, "J\t[%r2]");
  EXPECT_EQ(next, 0x104);
  EXPECT_EQ(target, 2);
  EXPECT_EQ(indirect, 1);
}

}  // namespace
