// Windows error numbers, for the places where the toolkit passes a system error number on to its
// callers in the form they expect.
#pragma once

#include "platform/export.h"

#include <cstdint>

namespace platform {

// The Windows error number for a POSIX errno value (31, a general failure, for values without a
// closer match; 0 for 0).
TK_EXPORT uint32_t win_error_from_errno(int error);

}  // namespace platform
