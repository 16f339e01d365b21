// ini files with the profile-string semantics of the toolkit's settings files: section and key
// names match without regard to case, a missing file, section or key gives the default, the first
// of several equal keys (or sections) is the one that counts, and a write changes one line and
// keeps the rest of the file as it was (its line ends included).
#pragma once

#include "platform/export.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The value of `key` in `section`, with surrounding blanks and one pair of surrounding quotes
// (double or single) removed; `fallback` when the file, the section or the key is missing. A key
// that is present with an empty value gives "".
TK_EXPORT std::string ini_read_string(const std::string& file, std::string_view section, std::string_view key,
                            std::string_view fallback);

// The value as ini_read_string gives it; nullopt when the file, the section or the key is missing.
TK_EXPORT std::optional<std::string> ini_find_string(const std::string& file, std::string_view section, std::string_view key);

// The value read as an integer: optional blanks and sign, then decimal digits or "0x" and hex
// digits, up to the first other character (no digits: 0); the result wraps to 32 bits.
// `fallback` when missing or empty.
TK_EXPORT int32_t ini_read_int(const std::string& file, std::string_view section, std::string_view key,
                     int32_t fallback);

// Sets `key` in `section` to `value`, adding the section or the key when missing (a new key goes
// after the section's last entry); a missing value removes the key. The file is created when
// missing; an existing file is replaced only once the new text is complete on disk. False, with
// the file left as it was, when it cannot be read or written, or when the section holds ']', the
// key '=' or begins with '[', or any of the three holds a line feed (they could not be read back
// as written). A line ends at a line feed only: a lone carriage return, which reads give as part
// of a name or value, is written as it is.
TK_EXPORT bool ini_write_string(const std::string& file, std::string_view section, std::string_view key,
                      std::optional<std::string_view> value);

// The names of the file's sections in file order, each once (the first spelling); empty when the
// file is missing.
TK_EXPORT std::vector<std::string> ini_section_names(const std::string& file);

}  // namespace platform
