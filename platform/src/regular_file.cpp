#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Zero for a regular file, else the errno that refuses it.
int refusal_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

int open_regular_file(const std::string& path) {
  // A device is refused before it is opened: opening some has effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  if (const int refusal = refusal_of(st)) {
    errno = refusal;
    return -1;
  }
  // The name may have changed into a pipe since: the open does not wait, and what opened is judged.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  int refusal = ::fstat(fd, &st) != 0 ? errno : refusal_of(st);
  if (!refusal && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = errno;
  if (refusal) {
    ::close(fd);
    errno = refusal;
    return -1;
  }
  return fd;
}

std::FILE* open_regular_stream(const std::string& path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "rb");
  if (!stream) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace platform
