/*
 * Formats a printf-style message, puts the given prefix in front and a newline after, cuts the
 * whole line to kLineMax characters and sends it to the platform debug output.
 */
#include "engine_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"

namespace wbfplug {

void log_line(const char* prefix, const char* format, ...)
{
    char text[kLineMax + 1];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the formatted text to kLineMax characters and always null-terminates it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = prefix;
    line += text;
    line += '\n';
    // The cut comes after the newline is added, so an over-long line loses its newline.
    if (line.size() > static_cast<std::size_t>(kLineMax))
        line.resize(kLineMax);
    platform::debug_output(line);
}

}  // namespace wbfplug
