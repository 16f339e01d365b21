// CmdBench's command text, as the input. The parse must give the text's hex digits paired into
// bytes (spaces, CR and LF skipped; at most 512 bytes, the rest of the text ignored; a lone last
// digit dropped), or Illegal when another character comes before the bytes are complete, or
// Empty for no text; and the reply text of those bytes must parse back to them.
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cmdbench/controller.h"
#include "fuzz_support.h"

namespace {

using Result = cmdbench::ParsedCommand::Result;

// The parse as the dialog's help describes it.
cmdbench::ParsedCommand expected_parse(std::string_view text) {
  cmdbench::ParsedCommand out;
  if (text.empty()) return {Result::Empty, {}};
  std::vector<int> digits;
  for (const char c : text) {
    if (digits.size() == 2 * cmdbench::kMaxCommandBytes) break;
    if (c == ' ' || c == '\r' || c == '\n') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {Result::Illegal, {}};
    digits.push_back(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.bytes.push_back(static_cast<uint8_t>(digits[i] << 4 | digits[i + 1]));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const cmdbench::ParsedCommand parsed = cmdbench::parse_command(text);
  const cmdbench::ParsedCommand expected = expected_parse(text);
  fuzz::require(parsed.result == expected.result && parsed.bytes == expected.bytes,
                "the command text parses otherwise than its rules say");
  if (parsed.result != Result::Ok) return 0;
  const std::string shown = cmdbench::format_reply(parsed.bytes);
  fuzz::require(shown.size() == 3 * parsed.bytes.size(), "the reply text is not three characters a byte");
  const cmdbench::ParsedCommand again = cmdbench::parse_command(shown);
  fuzz::require(parsed.bytes.empty() || again.bytes == parsed.bytes, "the reply text does not parse back to its bytes");
  return 0;
}
