// A whole file read into memory, for the programs that check or send files they are given.
#pragma once

#include "platform/export.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The bytes of the regular file at `path`; nullopt when it does not open or read, or is no regular
// file (a folder, a pipe, a device: see regular_file.h).
TK_EXPORT std::optional<std::vector<uint8_t>> read_file_bytes(const std::string& path);
// The same, ending after the first `limit` bytes (a shorter file gives all of its bytes).
TK_EXPORT std::optional<std::vector<uint8_t>> read_file_bytes(const std::string& path, uint64_t limit);
// Appends what the open file `fd` gives from where it stands until `bytes` holds `limit` bytes or
// the file ends; false on a read error. For a reader that decides from a file's first bytes how
// many more to read, through the one opening.
TK_EXPORT bool append_file_bytes(int fd, uint64_t limit, std::vector<uint8_t>& bytes);

}  // namespace platform
