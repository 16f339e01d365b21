// Size tests, field splits, names, bit texts, the host program's path and the self-test texts.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "arcdasm/arcdasm.h"

namespace {

// JDLL_JudgeOpN_w looks only at the low halfword: it gives 1 below 0x4000, so 0x12343FFF gives 1
// and 0xFFFF4000 gives 0. JDLL_JudgeOpN_dw gives 1 only when the top two bits of the word are
// clear, so 0x3FFFFFFF gives 1 and 0x40000000 gives 0.
TEST(SizeTests, WordsAndHalfwords) {
  struct Case {
    uint32_t value;
    int halfword;  // JDLL_JudgeOpN_w
    int word;      // JDLL_JudgeOpN_dw
  };
  const Case cases[] = {
      {0x00000000, 1, 1}, {0x00003FFF, 1, 1}, {0x00004000, 0, 1}, {0x0000FFFF, 0, 1},
      {0x12343FFF, 1, 1}, {0x3FFFFFFF, 0, 1}, {0x40000000, 1, 0}, {0xFFFF4000, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JDLL_JudgeOpN_w(c.value), c.halfword) << std::hex << c.value;
    EXPECT_EQ(JDLL_JudgeOpN_dw(c.value), c.word) << std::hex << c.value;
  }
}

// The cases show that fewer than two characters, or null, give -1. Otherwise the first two
// characters decide: "00" gives 1 whatever follows, and any other pair gives 0.
TEST(SizeTests, BitText) {
  struct Case {
    const char* bits;
    int result;
  };
  const Case cases[] = {{nullptr, -1}, {"", -1}, {"0", -1}, {"00", 1}, {"0011", 1},
                        {"01", 0},     {"10", 0}, {"0x", 0}};
  for (const Case& c : cases) EXPECT_EQ(JDLL_JudgeOpN(c.bits), c.result) << (c.bits ? c.bits : "null");
}

// Worked for 0x1CFCB6C8: bits 31-27 are 3, bits 26-24 are 4, bits 23-22 are 3, bits 21-16 are
// 0x3C, bit 15 is 1, bits 14-12 are 3, bits 11-6 are 0x1B and bits 5-0 are 8. The whole B is 3*8+4
// = 28.
TEST(FieldSplits, ThirtyTwoBitWord) {
  struct Case {
    uint32_t word;
    uint8_t fields[9];  // major, B low, P, sub-opcode, F, B high, C, A, B whole
  };
  const Case cases[] = {
      {0x1CFCB6C8, {3, 4, 3, 0x3C, 1, 3, 0x1B, 0x08, 28}},
      {0x264A7000, {4, 6, 1, 0x0A, 0, 7, 0x00, 0x00, 62}},
      {0xFFFFFFFF, {31, 7, 3, 0x3F, 1, 7, 0x3F, 0x3F, 63}},
      {0x00000000, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t fields[10];
    std::memset(fields, 0xEE, sizeof fields);
    EXPECT_EQ(JDLL_MadeArc32(c.word, fields), 0);
    EXPECT_EQ(0, std::memcmp(fields, c.fields, 9)) << std::hex << c.word;
    // Only nine bytes are written; the tenth keeps its 0xEE fill.
    EXPECT_EQ(fields[9], 0xEE);
  }
}

TEST(FieldSplits, Halfword) {
  struct Case {
    uint32_t halfword;
    uint8_t fields[4];  // major, b, c, low field
  };
  // Worked for 0xC5E1: bits 15-11 are 24, bits 10-8 are 5, bits 7-5 are 7 and bits 4-0 are 1.
  const Case cases[] = {{0xC5E1, {24, 5, 7, 1}}, {0x7EE0, {15, 6, 7, 0}}, {0xFFFF, {31, 7, 7, 31}}};
  for (const Case& c : cases) {
    uint8_t fields[5];
    std::memset(fields, 0xEE, sizeof fields);
    EXPECT_EQ(JDLL_MadeArc16(c.halfword, fields), 0);
    EXPECT_EQ(0, std::memcmp(fields, c.fields, 4)) << std::hex << c.halfword;
    EXPECT_EQ(fields[4], 0xEE);
  }
}

TEST(Names, Registers) {
  struct Case {
    uint32_t field;
    uint32_t mode;
    int result;
    const char* text;
  };
  // In mode 0, the compact fields 0-3 and 4-7 map to r0-r3 and r12-r15. In mode 1, the field
  // number itself comes back, except that 61 gives -1 and 62 gives 62 with no text. Any failure
  // still empties the text.
  const Case cases[] = {
      {0, 0, 0, "%r0"},          {3, 0, 3, "%r3"},          {4, 0, 12, "%r12"},
      {7, 0, 15, "%r15"},        {8, 0, -1, ""},            {0, 1, 0, "%r0"},
      {25, 1, 25, "%r25"},       {26, 1, 26, "%gp"},        {27, 1, 27, "%fp"},
      {28, 1, 28, "%sp"},        {29, 1, 29, "%ilink1"},    {30, 1, 30, "%ilink2"},
      {31, 1, 31, "%blink"},     {32, 1, 32, "%r32"},       {59, 1, 59, "%r59"},
      {60, 1, 60, "%lp_count"},  {61, 1, -1, ""},           {62, 1, 62, ""},
      {63, 1, 63, "%pcl"},       {64, 1, -1, ""},           {0xFFFFFFFF, 1, -1, ""},
      {1, 2, -1, ""},
  };
  for (const Case& c : cases) {
    char text[16] = "sentinel";
    EXPECT_EQ(JDLL_PS_Reg(c.field, text, c.mode), c.result) << c.field << " mode " << c.mode;
    EXPECT_STREQ(text, c.text) << c.field << " mode " << c.mode;
  }
}

TEST(Names, AuxiliaryRegisters) {
  struct Case {
    uint32_t number;
    const char* text;
  };
  const Case named[] = {
      {0x000, "%STATUS"},        {0x001, "%SEMAPHORE"},      {0x002, "%LP_START"},
      {0x003, "%LP_END"},        {0x004, "%IDENTITY"},       {0x005, "%DEBUG"},
      {0x006, "%PC"},            {0x00A, "%STATUS32"},       {0x00B, "%STATUS32_L1"},
      {0x00C, "%STATUS32_L2"},   {0x021, "%COUNT0"},         {0x022, "%CONTROL0"},
      {0x023, "%LIMIT0"},        {0x025, "%INT_VECTOR_BASE"}, {0x041, "%AUX_MACMODE"},
      {0x043, "%AUX_IRQ_LV12"},  {0x100, "%COUNT1"},         {0x101, "%CONTROL1"},
      {0x102, "%LIMIT1"},        {0x200, "%AUX_IRQ_LEV"},    {0x201, "%AUX_IRQ_HINT"},
      {0x400, "%ERET"},          {0x401, "%ERBTA"},          {0x402, "%ERSTATUS"},
      {0x403, "%ECR"},           {0x404, "%EFA"},            {0x40A, "%ICAUSE1"},
      {0x40B, "%ICAUSE2"},       {0x40C, "%AUX_IENABLE"},    {0x40D, "%AUX_ITRIGGER"},
      {0x410, "%XPU"},           {0x412, "%BTA"},            {0x413, "%BTA_L1"},
      {0x414, "%BTA_L2"},        {0x415, "%AUX_IRQ_PULSE_CANCEL"}, {0x416, "%AUX_IRQ_PENDING"},
  };
  for (const Case& c : named) {
    char text[32] = "sentinel";
    EXPECT_EQ(JDLL_PS_AuxReg(c.number, text), 0) << std::hex << c.number;
    EXPECT_STREQ(text, c.text);
  }
  // Numbers without a name return 1 with uppercase hexadecimal of at least two digits, so 0x7
  // becomes "0x07".
  const Case unnamed[] = {{0x7, "0x07"}, {0x24, "0x24"}, {0x1000, "0x1000"}, {0xFFFFFFFF, "0xFFFFFFFF"}};
  for (const Case& c : unnamed) {
    char text[32] = "sentinel";
    EXPECT_EQ(JDLL_PS_AuxReg(c.number, text), 1) << std::hex << c.number;
    EXPECT_STREQ(text, c.text);
  }
}

TEST(BitTexts, NumberToDigits) {
  struct Case {
    uint32_t value;
    int32_t n;
    const char* text;
  };
  // Only the lowest n bits are written: 6 with n=1 gives "0". Past 32 digits the bits repeat, so
  // 0x80000001 with n=36 starts with "0001".
  const Case cases[] = {
      {5, 4, "0101"},
      {5, 1, "1"},
      {6, 1, "0"},
      {0xFFFFFFFF, 32, "11111111111111111111111111111111"},
      // Digit i from the right is bit i modulo 32.
      {0x80000001, 36, "000110000000000000000000000000000001"},
  };
  for (const Case& c : cases) {
    char text[64];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(JDLL_DWHex2Bin(c.value, text, c.n), 0);
    EXPECT_STREQ(text, c.text);
    // Exactly n digits and a terminator are written, and the byte after them keeps its '#'.
    EXPECT_EQ(text[c.n + 1], '#');
  }
  char text[8] = "kept";
  EXPECT_EQ(JDLL_DWHex2Bin(5, text, 0), -1);
  EXPECT_EQ(JDLL_DWHex2Bin(5, text, -3), -1);
  // A count of zero or below fails before anything is written.
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(JDLL_DWHex2Bin(5, nullptr, 4), -1);
}

TEST(BitTexts, DigitsToNumber) {
  struct Case {
    const char* bits;
    uint32_t value;
  };
  const std::string ones32(32, '1');
  const std::string long33 = "1" + std::string(32, '0');
  // Any character other than 0 or 1 gives 0, and so do empty text and null. More than 32 digits
  // give 0xFFFFFFFF, as "1" followed by 32 zeros shows.
  const Case cases[] = {
      {"101", 5},          {"102", 0},          {"2", 0},
      {"", 0},             {nullptr, 0},        {"0000000000000000000000000000011", 3},
      {ones32.c_str(), 0xFFFFFFFF},             {long33.c_str(), 0xFFFFFFFF},
      {"1 1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(JDLL_Bin2Hex(c.bits), c.value) << (c.bits ? c.bits : "null");
}

std::string own_program() {
  char buf[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// With no folder set, the paths come from the running program: kind 1 is the part after the last
// slash, and kind 2 the part before it with no trailing slash.
TEST(HostPath, RunningProgram) {
  const std::string exe = own_program();
  ASSERT_FALSE(exe.empty());
  const std::size_t slash = exe.rfind('/');
  struct Case {
    int32_t kind;
    std::string text;
  };
  const Case cases[] = {{0, exe}, {1, exe.substr(slash + 1)}, {2, exe.substr(0, slash)}};
  for (const Case& c : cases) {
    char text[ARCDASM_PATH_SIZE] = "sentinel";
    EXPECT_EQ(JDLL_GetPathName(text, c.kind), 0);
    EXPECT_EQ(text, c.text) << "kind " << c.kind;
  }
  char text[ARCDASM_PATH_SIZE] = "kept";
  // Kinds outside 0-2 and a null text give -2 and leave the text as it was.
  EXPECT_EQ(JDLL_GetPathName(text, 3), -2);
  EXPECT_EQ(JDLL_GetPathName(text, -1), -2);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(JDLL_GetPathName(nullptr, 0), -2);
}

TEST(SelfTest, TextsAreTheUtf8Words) {
  const unsigned char want[] = {0xE6, 0xB5, 0x8B, 0xE8, 0xAF, 0x95, 0xE6,
                                0x88, 0x90, 0xE5, 0x8A, 0x9F, 0x21, 0x00};
  char text[20];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(testEx(text), 0);
  // The comparison includes the terminating zero, and the next check makes sure nothing is written
  // past it.
  EXPECT_EQ(0, std::memcmp(text, want, sizeof want));
  EXPECT_EQ(text[sizeof want], '#');

  std::string s = "old";
  EXPECT_EQ(test(&s), 0);
  EXPECT_EQ(s, "测试成功!");
}

}  // namespace
