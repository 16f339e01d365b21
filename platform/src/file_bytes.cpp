#include "platform/file_bytes.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

std::optional<std::vector<uint8_t>> read_file_bytes(const std::string& path) {
  // A folder opens as a stream on Linux and reads as nothing: it is no file.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace platform
