// Which version of a file a name stands for: its device and inode (the file itself) with its size
// and modification time (its contents, as far as the system tells). A program that read a file
// earlier compares the identity it read with the one the name has now: the same identity is the
// same version; a file renamed over the name, or written in place, has another.
#pragma once

#include "platform/export.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names (links followed); nullopt when it cannot be looked at.
TK_EXPORT std::optional<FileIdentity> identity_at(const std::string& path);
// The identity of the open file `fd`; nullopt when it cannot be looked at.
TK_EXPORT std::optional<FileIdentity> identity_of(int fd);

}  // namespace platform
