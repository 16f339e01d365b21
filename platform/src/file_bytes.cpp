/*
 * Reads a regular file's bytes, whole or up to a limit, through append_file_bytes, which can also
 * fill a buffer from any open descriptor.
 */
#include "platform/file_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/regular_file.h"

namespace platform {

std::optional<std::vector<uint8_t>> read_file_bytes(const std::string& path) {
  return read_file_bytes(path, std::numeric_limits<uint64_t>::max());
}

std::optional<std::vector<uint8_t>> read_file_bytes(const std::string& path, uint64_t limit) {
  const int fd = open_regular_file(path);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  const bool read = append_file_bytes(fd, limit, bytes);
  ::close(fd);
  // On a failed read, the bytes read so far are dropped.
  if (!read) return std::nullopt;
  return bytes;
}

bool append_file_bytes(int fd, uint64_t limit, std::vector<uint8_t>& bytes) {
  uint8_t chunk[1 << 16];
  // Reading stops at the limit without looking further, so a longer file is cut short. Example: a
  // limit of 100000 takes 65536 bytes, then 34464.
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd, chunk, std::min<uint64_t>(sizeof chunk, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return true;
}

}  // namespace platform
