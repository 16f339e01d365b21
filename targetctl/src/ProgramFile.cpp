/*
 * Records the identity, size and modification time of the file as opened (fstat on its
 * descriptor), and Unchanged compares later stat results with that record: IsAtItsPath stats the
 * path, Read fstats the descriptor.
 */
#include "ProgramFile.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/regular_file.h"

namespace tc {

ProgramFile::ProgramFile(std::string path) : path_(std::move(path)) {
  fd_ = platform::open_regular_file(path_);
  if (fd_ >= 0 && ::fstat(fd_, &opened_) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ProgramFile::~ProgramFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProgramFile::Unchanged(const struct stat& now) const {
  return now.st_dev == opened_.st_dev && now.st_ino == opened_.st_ino && now.st_size == opened_.st_size &&
         now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
}

bool ProgramFile::IsAtItsPath() const {
  struct stat now {};
  return fd_ >= 0 && ::stat(path_.c_str(), &now) == 0 && Unchanged(now);
}

bool ProgramFile::Read(uint64_t offset, uint8_t* out, std::size_t n) const {
  // Written as n > Size() - offset so that offset + n cannot overflow: with Size 12, offset 10 and
  // n 4 the read is refused.
  if (fd_ < 0 || offset > Size() || n > Size() - offset) return false;
  for (std::size_t done = 0; done < n;) {
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // A zero return means the file ended before n bytes were read, so the read fails rather than
    // loop.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  // Checked after the read: bytes read while the file was being written in place do not count.
  struct stat now {};
  return ::fstat(fd_, &now) == 0 && Unchanged(now);
}

}  // namespace tc
