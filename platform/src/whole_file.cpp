/*
 * Writes and copies whole files. write_whole_file goes through PendingFile; copy_scratch_file and
 * copy_new_file copy an open file into a temporary beside the target and then rename it, the first
 * replacing any file there, the second refusing to.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "file_beside.h"
#include "platform/file_bytes.h"
#include "platform/pending_file.h"

namespace platform {
namespace {

enum class Placing { kReplacing, kNewOnly };

// Gives the file `temporary` in `folder` the name `name`. A file system that cannot rename without
// replacing gets the new name as a second link, and `linked` is set: the temporary name is left.
bool place(int folder, const std::string& temporary, const std::string& name, Placing placing, bool& linked) {
  if (placing == Placing::kReplacing) return ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
  if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL means the file system lacks RENAME_NOREPLACE; linkat also refuses a name that exists,
  // so the fallback still never replaces.
  linked = errno == EINVAL && ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0;
  return linked;
}

bool copy_beside(int from, const std::string& to, Placing placing) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  const std::filesystem::path path(to);
  const int folder = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const std::string name = path.filename().string();
  std::string temporary;
  // The temporary takes the source's permission bits, without set-user, set-group or sticky bits.
  const int fd = detail::create_beside(folder, name, st.st_mode & 0777, temporary);
  int error = fd < 0 ? errno : 0;
  // Keeps only the first failure's errno, which is handed back through errno at the end, 0 on
  // success.
  const auto check = [&error](bool done) {
    if (!done && !error) error = errno;
  };
  if (!error) check(detail::copy_file_bytes(from, fd));
  // The bytes of a new copy reach the disk before its name does.
  if (!error && placing == Placing::kNewOnly) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    check(::futimens(fd, times) == 0 && ::fsync(fd) == 0);
  }
  if (fd >= 0) check(::close(fd) == 0);
  bool linked = false;
  if (!error) check(place(folder, temporary, name, placing, linked));
  // The temporary is removed after a failure, or after a link, where both names now point at the
  // copy.
  if (fd >= 0 && (error || linked)) ::unlinkat(folder, temporary.c_str(), 0);
  ::close(folder);
  errno = error;
  return error == 0;
}

}  // namespace

bool write_whole_file(const std::string& path, std::span<const uint8_t> bytes) {
  PendingFile file(path);
  return file.write(bytes) && file.commit();
}

bool write_whole_file(const std::string& path, std::string_view text) {
  return write_whole_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool copy_whole_file(const std::string& from, const std::string& to) {
  const auto bytes = read_file_bytes(from);
  // The source is read whole into memory before the target is touched, so a failed read leaves the
  // target as it was.
  return bytes && write_whole_file(to, *bytes);
}

bool copy_scratch_file(int from, const std::string& to) { return copy_beside(from, to, Placing::kReplacing); }

bool copy_new_file(int from, const std::string& to) { return copy_beside(from, to, Placing::kNewOnly); }

}  // namespace platform
