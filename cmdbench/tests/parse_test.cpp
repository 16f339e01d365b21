// The command text as the command test reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdbench/controller.h"

namespace cmdbench {
namespace {

using Result = ParsedCommand::Result;

// One row of the table: the input text, the expected result and the expected bytes, which stay
// empty whenever the result is not Ok.
struct ParseCase {
  const char* name;
  std::string text;
  Result result;
  std::vector<uint8_t> bytes;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTheBytesOrTheError) {
  const ParseCase& c = GetParam();
  const ParsedCommand got = parse_command(c.text);
  EXPECT_EQ(got.result, c.result);
  EXPECT_EQ(got.bytes, c.bytes);
}

// Digits pair up across spaces, CR and LF, and a lone trailing digit is dropped. A tab or a
// non-hex letter rejects the whole text with no bytes. Only a truly empty text gives Empty;
// skippable characters alone give Ok with no bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTable,
    ::testing::Values(
        ParseCase{"OneByte", "F5", Result::Ok, {0xF5}},
        ParseCase{"PairSplitBySpace", "A B", Result::Ok, {0xAB}},
        ParseCase{"LoneLastDigitDropped", "ABC", Result::Ok, {0xAB}},
        ParseCase{"LowerCase", "fe1a0200", Result::Ok, {0xFE, 0x1A, 0x02, 0x00}},
        ParseCase{"CrLfSkipped", "F\r\n5 0\n1", Result::Ok, {0xF5, 0x01}},
        ParseCase{"OnlySkippedCharacters", " \r\n", Result::Ok, {}},
        ParseCase{"Tab", "F5\t01", Result::Illegal, {}},
        ParseCase{"LetterOutsideHex", "F5 G1", Result::Illegal, {}},
        ParseCase{"Empty", "", Result::Empty, {}}),
    [](const auto& info) { return info.param.name; });

// 515 pairs run past the cap, so only the first 512 bytes come back and the result is still Ok.
TEST(Parse, StopsAfter512Bytes) {
  std::string text;
  for (int i = 0; i < 515; ++i) text += "5A";  // 1030 digits
  ParsedCommand got = parse_command(text);
  EXPECT_EQ(got.result, Result::Ok);
  EXPECT_EQ(got.bytes, std::vector<uint8_t>(512, 0x5A));

  // What follows the 512th byte is not looked at, not even an illegal character.
  got = parse_command(std::string(1024, '1') + "\tXYZ");
  // 1024 digits fill exactly 512 bytes, so the tab after them is never reached and cannot make the
  // text Illegal.
  EXPECT_EQ(got.result, Result::Ok);
  EXPECT_EQ(got.bytes, std::vector<uint8_t>(512, 0x11));
}

// The last byte also gets its trailing space.
TEST(FormatReply, TwoUpperCaseDigitsAndASpacePerByte) {
  const std::vector<uint8_t> reply = {0x00, 0x9f, 0xFF};
  EXPECT_EQ(format_reply(reply), "00 9F FF ");
  EXPECT_EQ(format_reply({}), "");
}

}  // namespace
}  // namespace cmdbench
