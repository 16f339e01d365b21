// Why a file could not be opened, read or written, as a message tells the user: in the user's
// language for the reasons met most often, else the system's text.
#pragma once

#include "platform/export.h"

#include <string>

namespace platform {

// The text of an errno value; EINVAL is the refusal of open_regular_file(): no regular file.
TK_EXPORT std::string file_error_text(int error);
// The lines a message adds after its own text for a file that failed: a line with the file and one
// with why (left out when `error` is 0), each after a line end, in the user's language.
TK_EXPORT std::string file_failure_lines(const std::string& path, int error);

}  // namespace platform
