#include "sensorbench/files.h"

#include <cstdio>
#include <system_error>
#include <filesystem>
#include <optional>

#include "platform/file_bytes.h"

namespace sensorbench {

bool write_whole_file(const std::string& path, const uint8_t* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (written && closed) {
    std::filesystem::rename(temporary, path, ec);
    if (!ec) return true;
  }
  std::filesystem::remove(temporary, ec);
  return false;
}

bool read_flags(const std::string& path, std::array<uint8_t, 10>& flags) {
  const std::optional<std::vector<uint8_t>> bytes = platform::read_file_bytes(path, flags.size());
  if (!bytes) return false;
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i < bytes->size() && (*bytes)[i] != 0 ? 1 : 0;
  return true;
}

}  // namespace sensorbench
