/*
 * Builds and reads the Windows path forms this backend uses: class GUID text, drive paths and
 * serial port paths, each compared after ASCII lowercasing.
 */
#include "win_paths.h"

#include <cstdio>

namespace devices::linux_hw {
namespace {

constexpr const char* kDevicePrefix = "\\\\.\\";

// ASCII only and independent of the locale, so non-ASCII bytes pass unchanged.
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string guid_text(const Guid& g) {
  char text[40];
  // Always 38 characters of lower-case hex and punctuation, within the 40-byte buffer.
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::string lower(const std::string& path) {
  std::string out = path;
  for (char& c : out) c = lower_char(c);
  return out;
}

std::optional<char> drive_letter(const std::string& path) {
  const std::string p = lower(path);
  // Exactly six characters: the four-character prefix, a letter and ':'.
  if (p.size() != 6 || !p.starts_with(kDevicePrefix) || p[5] != ':') return std::nullopt;
  if (p[4] < 'a' || p[4] > 'z') return std::nullopt;
  return static_cast<char>(p[4] - 'a' + 'A');
}

std::optional<unsigned> com_port(const std::string& path) {
  std::string p = lower(path);
  if (p.starts_with(kDevicePrefix)) p.erase(0, 4);
  // After the optional prefix, "com" and 1 to 4 digits with no leading zero: "COM3" gives 3, while
  // "COM0" and "COM03" give none.
  if (!p.starts_with("com") || p.size() < 4 || p.size() > 7 || p[3] == '0') return std::nullopt;
  unsigned n = 0;
  for (std::size_t i = 3; i < p.size(); ++i) {
    if (p[i] < '0' || p[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(p[i] - '0');
  }
  return n;
}

}  // namespace devices::linux_hw
