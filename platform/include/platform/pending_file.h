// An output file that appears at its path only once it is whole. The bytes go to a temporary
// file beside the path, which is renamed over it when committed; a failed or abandoned file leaves
// the path as it was. A file that is still being read under that path (or under another name of
// the same file) is therefore never cut short by its own replacement.
#pragma once

#include "platform/export.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

class TK_EXPORT PendingFile {
 public:
  // Creates the temporary file beside `path` (beside the file a symbolic link names). An existing
  // path that is no regular file, such as a device, is written in place instead.
  explicit PendingFile(std::string path);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // False when the file could not be created; nothing else then happens.
  bool created() const { return fd_ >= 0; }
  // Appends `bytes`; false once any write has failed (later writes are skipped).
  bool write(std::span<const uint8_t> bytes);
  // Puts the file at its path, with the permissions of the file it replaces (a new one gets those
  // of a new file under the umask); false, with the path left as it was, when any write, the close
  // or the rename failed.
  bool commit();

 private:
  std::string target_;
  std::string temp_;  // empty while writing in place, and once committed
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace platform
