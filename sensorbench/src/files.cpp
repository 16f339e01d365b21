#include "sensorbench/files.h"

#include <cstdio>

namespace sensorbench {

bool read_file_bytes(const std::string& path, std::size_t limit, std::vector<uint8_t>& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.resize(limit);
  const std::size_t got = std::fread(out.data(), 1, limit, f);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  out.resize(got);
  return ok;
}

bool read_flags(const std::string& path, std::array<uint8_t, 10>& flags) {
  std::vector<uint8_t> bytes;
  if (!read_file_bytes(path, flags.size(), bytes)) return false;
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i < bytes.size() && bytes[i] != 0 ? 1 : 0;
  return true;
}

}  // namespace sensorbench
