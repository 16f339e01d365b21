/*
 * Reads a file whole into memory as raw bytes; a folder, a file that does not open or a failed
 * read all give nullopt.
 */
#include "files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace sqiwriter {

std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw, and a path whose status cannot be read counts as not a
  // folder, so the open below decides.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // istreambuf_iterator copies bytes unformatted, so no whitespace is skipped and binary files
  // read whole.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace sqiwriter
