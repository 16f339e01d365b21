#include "platform/pending_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The file a path names: a symbolic link is followed to the file it points at.
std::string resolved(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  const fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

// The permissions a new file gets from the process's umask; 0600 when it cannot be learnt, so a
// file is never made more open than it was asked to be. The umask is read rather than set and set
// back, which would change it for a moment under the other threads.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0600;
}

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

// Creates a new file with a name of its own in `folder`, readable by its owner only until it is
// committed; -1 when none can be created, or when the folder does not take the file's own name.
int create_in(int folder, const std::string& name, std::string& temporary) {
  static std::atomic<unsigned> serial{0};
  const std::size_t longest = longest_name(folder);
  if (name.size() > longest) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(longest, name, serial++);
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Opens a device, pipe or other file that is no regular file for writing in place, without
// waiting for a reader or a carrier: a pipe nobody reads fails at once.
int open_in_place(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

PendingFile::PendingFile(std::string path) {
  const fs::path target = resolved(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd_ = open_in_place(target.string());
    if (fd_ < 0) error_ = errno;
    return;
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ >= 0) {
    name_ = target.filename().string();
    fd_ = create_in(folder_, name_, temp_);
  }
  if (fd_ < 0) {
    error_ = errno;
    temp_.clear();
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  if (folder_ >= 0) ::close(folder_);
}

bool PendingFile::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) failed_ = true;
  while (!failed_ && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    else if (n == 0) fail(EIO);
    else bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return !failed_;
}

bool PendingFile::commit() {
  if (fd_ < 0) return false;
  if (!temp_.empty() && !failed_) give_final_owner_and_mode();
  if (!temp_.empty() && !failed_ && ::fsync(fd_) != 0) fail(errno);
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  if (failed_ || temp_.empty()) return !failed_;
  if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
    fail(errno);
    return false;
  }
  temp_.clear();
  // The new name is kept only once the folder is on the disk too.
  const int folder = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    if (::fsync(folder) != 0) fail(errno);
    ::close(folder);
  }
  return !failed_;
}

void PendingFile::give_final_owner_and_mode() {
  struct stat old {}, own {};
  mode_t mode = new_file_mode();
  if (::fstatat(folder_, name_.c_str(), &old, 0) == 0 && ::fstat(fd_, &own) == 0) {
    mode = old.st_mode & 07777;
    // The file stays its owner's, whoever replaces it; set-user and set-group bits are never
    // handed to another owner.
    if ((old.st_uid != own.st_uid || old.st_gid != own.st_gid) && ::fchown(fd_, old.st_uid, old.st_gid) != 0)
      mode &= ~mode_t{S_ISUID | S_ISGID};
  }
  if (::fchmod(fd_, mode) != 0) fail(errno);
}

void PendingFile::fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

}  // namespace platform
