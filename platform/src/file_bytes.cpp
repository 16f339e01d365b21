#include "platform/file_bytes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

namespace platform {

std::optional<std::vector<uint8_t>> read_file_bytes(const std::string& path) {
  return read_file_bytes(path, std::numeric_limits<uint64_t>::max());
}

std::optional<std::vector<uint8_t>> read_file_bytes(const std::string& path, uint64_t limit) {
  // A folder opens as a stream on Linux and reads as nothing: it is no file.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char chunk[1 << 16];
  while (bytes.size() < limit && in) {
    in.read(chunk, static_cast<std::streamsize>(std::min<uint64_t>(sizeof chunk, limit - bytes.size())));
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace platform
