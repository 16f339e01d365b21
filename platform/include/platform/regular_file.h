// Opening a file that a user, a host, a command line or a setting names, for reading. Such a name
// may be a pipe, a socket or a device: it is opened without waiting for a writer or a carrier, and
// refused unless it is a regular file, so that no name can block a program.
#pragma once

#include "platform/export.h"

#include <cstdio>
#include <string>

namespace platform {

// A read-only descriptor of the regular file at `path` (closed on exec), or -1 with errno set:
// EISDIR for a folder, EINVAL for anything else that is no regular file.
TK_EXPORT int open_regular_file(const std::string& path);
// The same as a stream opened "rb", or nullptr with errno set.
TK_EXPORT std::FILE* open_regular_stream(const std::string& path);

}  // namespace platform
