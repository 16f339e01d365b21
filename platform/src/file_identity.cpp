/*
 * Gathers a file's device, inode, size and modification time to the nanosecond, by path or by open
 * descriptor, so that two readings can be compared.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace platform {
namespace {

FileIdentity identity_from(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<FileIdentity> identity_at(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so this is the identity of the link's target.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_from(st);
}

std::optional<FileIdentity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_from(st);
}

}  // namespace platform
