/*
 * Loads the per-finger enrolled flags from a file: each nonzero byte becomes 1, fingers past the
 * end of a short file get 0, and a failed read returns false.
 */
#include "sensorbench/files.h"

#include <optional>

#include "platform/file_bytes.h"

namespace sensorbench {

bool read_flags(const std::string& path, std::array<uint8_t, 10>& flags) {
  const std::optional<std::vector<uint8_t>> bytes = platform::read_file_bytes(path, flags.size());
  if (!bytes) return false;
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i < bytes->size() && (*bytes)[i] != 0 ? 1 : 0;
  return true;
}

}  // namespace sensorbench
