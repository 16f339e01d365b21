// Small file and text helpers of SqiWriter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sqiwriter {

// The whole file, or nullopt when it does not open or read.
std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path);

// printf-style formatting into a string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
  const int n = std::snprintf(nullptr, 0, pattern, args...);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, pattern, args...);
  return out;
}

}  // namespace sqiwriter
