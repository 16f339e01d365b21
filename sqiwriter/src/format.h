// printf-style text for SqiWriter's messages and log lines.
#pragma once

#include <cstdio>
#include <string>

namespace sqiwriter {

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  const int n = std::snprintf(nullptr, 0, pattern, args...);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

}  // namespace sqiwriter
