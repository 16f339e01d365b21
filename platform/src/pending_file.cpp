#include "platform/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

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

// Creates a new file with a name of its own beside `target`, with the permissions of any new
// file (the process's umask applies); -1 when none can be created.
int create_beside(const fs::path& target, std::string& name) {
  static std::atomic<unsigned> serial{0};
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = (folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                      std::to_string(serial++) + ".tmp"))
               .string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

PendingFile::PendingFile(std::string path) : target_(resolved(path)) {
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return;
  }
  std::string name;
  fd_ = create_beside(target_, name);
  if (fd_ >= 0) temp_ = name;
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool PendingFile::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) failed_ = true;
  while (!failed_ && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed_ = true;
    else bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return !failed_;
}

bool PendingFile::commit() {
  if (fd_ < 0) return false;
  if (!temp_.empty()) {
    // A file it replaces keeps its permissions; a new one has those it was created with.
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && ::fchmod(fd_, st.st_mode & 07777) != 0) failed_ = true;
    if (::fsync(fd_) != 0) failed_ = true;
  }
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  if (failed_ || temp_.empty()) return !failed_;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

}  // namespace platform
