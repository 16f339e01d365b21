// Debug output: the lines a library writes for a debugger to see. They go to a sink that tests
// can capture; by default they are written to stderr when TOOLKIT_DEBUG_OUTPUT is set to 1 and
// dropped otherwise.
#pragma once

#include "platform/export.h"

#include <functional>
#include <string_view>

namespace platform {

using DebugSink = std::function<void(std::string_view text)>;

// Writes one piece of debug output as it stands (no line end is added).
TK_EXPORT void debug_output(std::string_view text);

// Sends debug output to `sink`; an empty sink returns to the default.
TK_EXPORT void set_debug_sink(DebugSink sink);

}  // namespace platform
