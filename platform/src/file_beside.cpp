#include "file_beside.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace platform::detail {
namespace {

// The longest name a file in `folder` may have.
std::size_t longest_name(int folder) {
  const long longest = ::fpathconf(folder, _PC_NAME_MAX);
  return static_cast<std::size_t>(longest > 0 ? longest : NAME_MAX);
}

// The temporary file's name: the file's own name, cut short where the decoration would take the
// whole name past the longest one the folder takes.
std::string temporary_name(std::size_t longest, const std::string& name, unsigned serial) {
  const std::string tail = "." + std::to_string(::getpid()) + "." + std::to_string(serial) + ".tmp";
  return "." + name.substr(0, std::min(name.size(), longest - 1 - tail.size())) + tail;
}

// The most one call of the system copies.
constexpr std::size_t kCopyStep = 1 << 30;

}  // namespace

int create_beside(int folder, const std::string& name, mode_t mode, std::string& temporary) {
  static std::atomic<unsigned> serial{0};
  const std::size_t longest = longest_name(folder);
  if (name.size() > longest) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(longest, name, serial++);
    const int fd = ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool copy_file_bytes(int from, int to) {
  off_t offset = 0;
  // The file system may copy within itself (or share the blocks); between two file systems, or
  // where it does not copy, the bytes go through the kernel's pages instead.
  bool within = true;
  for (;;) {
    ssize_t n = within ? ::copy_file_range(from, &offset, to, nullptr, kCopyStep, 0) : -1;
    if (n < 0 && within && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      within = false;
    }
    if (!within) n = ::sendfile(to, from, &offset, kCopyStep);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

}  // namespace platform::detail
