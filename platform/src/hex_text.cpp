/*
 * Reads hexadecimal text, with or without "0x", into a 32-bit value. parse_hex_text also shows a
 * message box when a letter past F is found.
 */
#include "platform/hex_text.h"

#include "platform/prompt.h"

namespace platform {

HexText read_hex_text(std::string_view text, uint32_t& value) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Letters past F are searched for across the whole text first, so "1-g" gives kLetterBeyondF
  // while "1-" gives kInvalid.
  for (const char c : text) {
    if ((c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z')) return HexText::kLetterBeyondF;
  }
  uint32_t result = 0;
  for (const char c : text) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return HexText::kInvalid;
    // Example: "1F" gives 1, then (1 << 4) | 15 = 31.
    result = (result << 4) | digit;
  }
  value = result;
  return HexText::kOk;
}

bool parse_hex_text(std::string_view text, uint32_t& value) {
  switch (read_hex_text(text, value)) {
    case HexText::kOk: return true;
    case HexText::kLetterBeyondF:
      message_box("please input a valid hex data!", "input error", Buttons::Ok, Icon::Exclamation);
      return false;
    // Any other invalid character gives false with no message.
    case HexText::kInvalid: break;
  }
  return false;
}

}  // namespace platform
