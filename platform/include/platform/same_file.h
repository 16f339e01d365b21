// Whether two paths name one file: the same path, a symbolic link to it, or another hard link.
// A program that derives an output path from its input asks this before it writes, so that it
// never replaces its own input.
#pragma once

#include "platform/export.h"

#include <string>

namespace platform {

// True when both paths exist and name the same file (links followed); false when either is
// missing or cannot be looked at.
TK_EXPORT bool same_file(const std::string& a, const std::string& b);

}  // namespace platform
