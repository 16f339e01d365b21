// The arguments of the bench's client programs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Appends the bytes of a text of hex digit pairs ("0badf00d"); false for an empty text, an odd
// number of digits or a character that is no hex digit.
inline bool hex_bytes(const char* text, std::vector<uint8_t>* out) {
  const std::size_t n = std::strlen(text);
  if (n == 0 || n % 2 != 0) return false;
  for (std::size_t i = 0; i < n; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    out->push_back(static_cast<uint8_t>(std::strtoul(pair, &end, 16)));
    if (*end != 0) return false;
  }
  return true;
}
