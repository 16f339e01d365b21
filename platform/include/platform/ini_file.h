// ini files with the profile-string semantics of the toolkit's settings files: section and key
// names match without regard to case, a missing file, section or key gives the default, and a
// write changes one line and keeps the rest of the file as it was.
#pragma once

#include "platform/export.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of `key` in `section`, with surrounding blanks and one pair of surrounding double
// quotes removed; `fallback` when the file, the section or the key is missing.
TK_EXPORT std::string ini_read_string(const std::string& file, std::string_view section, std::string_view key,
                            std::string_view fallback);

// The value read as an integer: optional blanks and sign, then decimal digits or "0x" and hex
// digits, up to the first other character (no digits: 0). `fallback` when missing or empty.
TK_EXPORT int32_t ini_read_int(const std::string& file, std::string_view section, std::string_view key,
                     int32_t fallback);

// Sets `key` in `section` to `value`, adding the section or the key when missing; a missing value
// removes the key. The file is created when missing. False when it cannot be written.
TK_EXPORT bool ini_write_string(const std::string& file, std::string_view section, std::string_view key,
                      std::optional<std::string_view> value);

}  // namespace platform
