#include "output_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "bench/state_file.h"

namespace demo {

OutputHold hold_output(const std::string& out) {
  const std::string path = out + "/toolkit_demo.lock";
  // Kept open as long as the process runs: the lock ends with it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {};
  // A lock of the process (not of the open file), so that the steps' processes can ask who holds
  // it; they do not inherit it.
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (fcntl(fd, F_SETLK, &request) == 0) return {OutputHold::Taken, ""};
    if (errno != EAGAIN && errno != EACCES) break;
    struct flock held = request;
    if (fcntl(fd, F_GETLK, &held) != 0) break;
    if (held.l_type == F_UNLCK) continue;  // the holder has just ended
    ::close(fd);
    if (held.l_pid == getppid()) return {OutputHold::ByParent, ""};
    return {OutputHold::Refused, bench::process_text(held.l_pid)};
  }
  ::close(fd);
  return {};
}

}  // namespace demo
