// A whole file written at once, for the writers that hold all of a file's bytes before they write.
#pragma once

#include "platform/export.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to `path` through a pending file: the new file appears at its path only once it
// is whole, and a failure leaves the path as it was. False when it could not be written.
TK_EXPORT bool write_whole_file(const std::string& path, std::span<const uint8_t> bytes);
TK_EXPORT bool write_whole_file(const std::string& path, std::string_view text);
// Copies the file `from` to `to` in the same way; false when `from` cannot be read or `to`
// cannot be written.
TK_EXPORT bool copy_whole_file(const std::string& from, const std::string& to);

}  // namespace platform
