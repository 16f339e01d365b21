#include "platform/pending_file.h"

#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "file_beside.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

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

// The attribute that holds a file's access control list.
constexpr const char* kAccessList = "system.posix_acl_access";

// The extended attributes a replaced file hands to the new one: all but its capabilities, which any
// write of the file takes away.
int carried_over(const char* name, struct error_context*) { return std::strcmp(name, "security.capability") != 0; }

}  // namespace

std::optional<std::string> pending_file_target(const std::string& path) {
  constexpr int kMostLinks = 40;
  fs::path file = path;
  for (int link = 0; link < kMostLinks; ++link) {
    std::error_code ec;
    if (!fs::is_symlink(file, ec)) return file.string();
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) return file.string();
    // A relative target is read from the link's folder, as the system reads it.
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  errno = ELOOP;
  return std::nullopt;
}

PendingFile::PendingFile(std::string path) {
  const std::optional<fs::path> target = pending_file_target(path);
  if (!target) {
    error_ = errno;
    return;
  }
  // The file there is opened for writing first, without waiting: a file the process may not write
  // is refused as it always was, and a device or a pipe with a reader is written in place.
  const int existing = ::open(target->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (existing < 0 && errno != ENOENT) {
    error_ = errno;
    return;
  }
  if (existing >= 0) {
    struct stat st {};
    if (::fstat(existing, &st) != 0 || ::fcntl(existing, F_SETFL, ::fcntl(existing, F_GETFL) & ~O_NONBLOCK) != 0) {
      error_ = errno;
      ::close(existing);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      fd_ = existing;
      return;
    }
    old_ = existing;
  }
  fs::path folder = target->parent_path();
  if (folder.empty()) folder = ".";
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ >= 0) {
    name_ = target->filename().string();
    fd_ = detail::create_beside(folder_, name_, 0600, temp_);
  }
  // A file the process may write in a folder it may not: the bytes wait in memory and go into the
  // file itself at the commit, as they did when every file was written in place.
  if (fd_ < 0 && errno == EACCES && old_ >= 0) {
    temp_.clear();
    fd_ = ::memfd_create("pending", MFD_CLOEXEC);
    in_memory_ = fd_ >= 0;
  }
  if (fd_ < 0) {
    error_ = errno;
    temp_.clear();
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (old_ >= 0) ::close(old_);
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
  if (in_memory_) {
    // Bytes that did not all reach the memory file never go into the file.
    if (!failed_) write_in_place();
    return !failed_;
  }
  if (temp_.empty()) {  // a device or a pipe
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
    return !failed_;
  }
  if (!failed_ && old_ < 0 && ::fchmod(fd_, new_file_mode()) != 0) fail(errno);
  if (!failed_ && old_ >= 0 && !keeps_what_the_file_had()) {
    write_in_place();
    return !failed_;
  }
  return rename_into_place();
}

// Gives the new file the owner, group, extended attributes and permissions of the file it
// replaces, in that order (a change of owner drops set-user bits; an access control list sets
// permission bits); false when it cannot have them all.
bool PendingFile::keeps_what_the_file_had() {
  struct stat old {}, own {};
  if (::fstat(old_, &old) != 0 || ::fstat(fd_, &own) != 0) return false;
  if ((old.st_uid != own.st_uid || old.st_gid != own.st_gid) && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  if (::attr_copy_fd(name_.c_str(), old_, temp_.c_str(), fd_, carried_over, nullptr) != 0) return false;
  // A new file takes the folder's default access control list; a file that had none keeps none.
  if (::fgetxattr(old_, kAccessList, nullptr, 0) < 0 && errno == ENODATA &&
      ::fremovexattr(fd_, kAccessList) != 0 && errno != ENODATA)
    return false;
  return ::fchmod(fd_, old.st_mode & 07777) == 0;
}

// The committed bytes go into the replaced file itself, which so keeps all it had.
void PendingFile::write_in_place() {
  if (::ftruncate(old_, 0) != 0 || !detail::copy_file_bytes(fd_, old_)) fail(errno);
  if (::close(old_) != 0) fail(errno);
  old_ = -1;
  ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
}

bool PendingFile::rename_into_place() {
  if (!failed_ && ::fsync(fd_) != 0) fail(errno);
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  if (failed_) return false;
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

void PendingFile::fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

}  // namespace platform
