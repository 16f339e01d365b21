/*
 * Sends debug text to the sink given to set_debug_sink, or, when none is set, to stderr if the
 * environment variable TOOLKIT_DEBUG_OUTPUT is exactly "1".
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex sink_mutex;
DebugSink current_sink;

bool stderr_enabled() {
  // Read on each call, so a change to the variable affects the next output.
  const char* value = std::getenv("TOOLKIT_DEBUG_OUTPUT");
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

void debug_output(std::string_view text) {
  std::lock_guard lock(sink_mutex);
  if (current_sink) {
    current_sink(text);
  } else if (stderr_enabled()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void set_debug_sink(DebugSink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(sink);
}

}  // namespace platform
