// Hexadecimal number texts as the chip list and the dialogs hold them: an optional "0x" or "0X",
// then hex digits, read into 32 bits (of a longer text only the last eight digits count; an empty
// text reads as 0).
#pragma once

#include "platform/export.h"

#include <cstdint>
#include <string_view>

namespace platform {

enum class HexText {
  kOk,
  kLetterBeyondF,  // a letter from g to z (either case) anywhere after the prefix
  kInvalid,        // another character that is no hex digit
};

// Reads `text`; `value` is written only for kOk.
TK_EXPORT HexText read_hex_text(std::string_view text, uint32_t& value);

// Reads `text` as read_hex_text does and tells the user about a letter beyond f with the box
// "please input a valid hex data!" titled "input error" (exclamation icon); another invalid
// character fails without a message. True when `value` was read.
TK_EXPORT bool parse_hex_text(std::string_view text, uint32_t& value);

}  // namespace platform
