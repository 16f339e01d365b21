/*
 * Formats a printf-style message, cut to 1023 characters, and sends it to the debug output after
 * "[VESK]" with a line end.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"

namespace devlink {

void trace(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  platform::debug_output(std::string("[VESK]") + message + "\n");
}

}  // namespace devlink
