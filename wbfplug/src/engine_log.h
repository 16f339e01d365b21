// The engine's debug lines: a prefix, the formatted text (at most 259 characters) and a line
// end, the whole cut to 259 characters, handed to the platform's debug output.
#pragma once

#include <cstdint>

namespace wbfplug {

inline constexpr const char* kEnginePrefix = "[VESK][WbfPlug] ";
inline constexpr const char* kGluePrefix = "[VESK][Driver][ALG] ";
inline constexpr int kLineMax = 259;

void log_line(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A pointer as the lines show it: its low 32 bits.
inline unsigned lo(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace wbfplug

#define WBF_LOG(...) ::wbfplug::log_line(::wbfplug::kEnginePrefix, __VA_ARGS__)
#define ALG_LOG(...) ::wbfplug::log_line(::wbfplug::kGluePrefix, __VA_ARGS__)
