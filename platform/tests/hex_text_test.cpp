/*
 * Tests hex text parsing. read_hex_text sorts text into kOk, kLetterBeyondF or kInvalid and writes
 * the value only on kOk. parse_hex_text wraps it and shows a message through the installed Prompt
 * only for a letter beyond F. Recorder takes the prompt's place and records each message as
 * caption, text and icon number.
 */
#include "platform/hex_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prompt.h"

using namespace platform;

namespace {

class Recorder final : public Prompt {
 public:
  Answer show(const std::string& text, const std::string& caption, Buttons) override {
    // Forwards with no icon, so every call is recorded in one format.
    return show(text, caption, Buttons::Ok, Icon::None);
  }
  Answer show(const std::string& text, const std::string& caption, Buttons, Icon icon) override {
    seen.push_back(caption + "|" + text + "|" + std::to_string(static_cast<int>(icon)));
    return Answer::Ok;
  }
  std::vector<std::string> seen;
};

TEST(HexText, ReadsTable) {
  struct Case {
    const char* text;
    HexText result;
    uint32_t value;  // when kOk
  };
  // Empty text and a bare prefix both read as 0 with kOk, not as errors.
  const Case cases[] = {
      {"80000000", HexText::kOk, 0x80000000},
      {"0x10000000", HexText::kOk, 0x10000000},
      {"0XfC00d01c", HexText::kOk, 0xFC00D01C},
      {"", HexText::kOk, 0},
      {"0x", HexText::kOk, 0},
      {"123456789", HexText::kOk, 0x23456789},        // the last eight digits count
      {"ABCDEF0123456789", HexText::kOk, 0x23456789},
      {"1000000G", HexText::kLetterBeyondF, 0},
      {"0xz", HexText::kLetterBeyondF, 0},
      {"1-g", HexText::kLetterBeyondF, 0},            // a letter anywhere wins over the '-'
      {"0x0x10", HexText::kLetterBeyondF, 0},         // only one prefix is skipped
      {"10 00", HexText::kInvalid, 0},
      {" 10", HexText::kInvalid, 0},
      {"-1", HexText::kInvalid, 0},
      {"x10", HexText::kLetterBeyondF, 0},
  };
  for (const Case& c : cases) {
    // The sentinel must survive every failing case, showing that a failed read leaves the output
    // untouched.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(read_hex_text(c.text, value), c.result) << c.text;
    EXPECT_EQ(value, c.result == HexText::kOk ? c.value : 0xDEADBEEF) << c.text;
  }
}

TEST(HexText, OnlyALetterBeyondFIsToldToTheUser) {
  Recorder recorder;
  // The prompt is global; it is reset to nullptr before the checks, while recorder still lives, so
  // no later call reaches a destroyed object.
  set_prompt(&recorder);
  uint32_t value = 7;
  EXPECT_FALSE(parse_hex_text("1000000G", value));
  // "10.0" is invalid rather than a letter beyond F, so it fails with no message; value keeps 7
  // until the last call sets it to 0x10.
  EXPECT_FALSE(parse_hex_text("10.0", value));
  EXPECT_TRUE(parse_hex_text("0x10", value));
  set_prompt(nullptr);
  EXPECT_EQ(value, 0x10u);
  // Exactly one message is expected, the one from the "1000000G" call, with icon number 1.
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"input error|please input a valid hex data!|1"});
}

}  // namespace
