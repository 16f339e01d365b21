// A whole file written at once, for the writers that hold all of a file's bytes before they write,
// and whole copies of a file.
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

// The two copies below are made by the system (no byte passes through the process) from the file
// open as `from`, all of it from its start, into a new file beside `to` with the permissions of
// `from` under the umask, which then takes the name `to`. False, with errno set and `to` as it was,
// when the copy could not be made.

// A scratch copy, made anew whenever it is needed: it replaces what is at `to` (a reader of that
// file keeps its bytes), and nothing is synced to disk, so a crash may leave an older copy at `to`,
// or one whose bytes never reached the disk.
TK_EXPORT bool copy_scratch_file(int from, const std::string& to);
// A copy that is put where nothing has the name `to` yet (EEXIST otherwise), with the modification
// time of `from`, and synced to disk before it takes the name: a crash leaves no copy cut short at
// `to` (at most a hidden temporary file beside it).
TK_EXPORT bool copy_new_file(int from, const std::string& to);

}  // namespace platform
