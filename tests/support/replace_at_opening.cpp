/*
 * Watches one file through fanotify permission events, from a thread that polls the notification
 * descriptor and a stop pipe. Each opening is counted, and at the nth the replacement is renamed
 * over the path before that opening is allowed. The destructor writes to the pipe to end the
 * thread, joins it, then closes all three descriptors.
 */
#include "replace_at_opening.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace testsupport {

ReplaceAtOpening::ReplaceAtOpening(const std::filesystem::path& path, const std::filesystem::path& replacement,
                                   int nth) {
  fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0 || pipe(stop_) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  watcher_ = std::thread([this, path, replacement, nth] {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      alignas(fanotify_event_metadata) char buffer[4096];
      ssize_t left = read(fd_, buffer, sizeof buffer);
      if (left <= 0) return;
      for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(e, left);
           e = FAN_EVENT_NEXT(e, left)) {
        // seen_ is raised before the compare, so the first opening counts as 1 and nth 0 never
        // matches.
        if (++seen_ == nth) {
          std::error_code ec;
          std::filesystem::rename(replacement, path, ec);
          replaced_ = !ec;
        }
        // Each event needs an answer, or its opener stays blocked.
        const fanotify_response allow{e->fd, FAN_ALLOW};
        (void)!write(fd_, &allow, sizeof allow);
        close(e->fd);
      }
    }
  });
}

ReplaceAtOpening::~ReplaceAtOpening() {
  if (fd_ < 0) return;
  (void)!write(stop_[1], "x", 1);
  watcher_.join();
  for (const int fd : {fd_, stop_[0], stop_[1]}) close(fd);
}

}  // namespace testsupport
