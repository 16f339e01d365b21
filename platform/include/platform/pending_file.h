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
  // Creates the temporary file beside `path` (beside the file a symbolic link names), readable by
  // its owner only. An existing path that is no regular file, such as a device, is written in place
  // instead, opened without waiting: a pipe that nobody reads is not created.
  explicit PendingFile(std::string path);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // False when the file could not be created; nothing else then happens.
  bool created() const { return fd_ >= 0; }
  // Appends `bytes`; false once any write has failed (later writes are skipped).
  bool write(std::span<const uint8_t> bytes);
  // Puts the file at its path, with the owner, group and permissions of the file it replaces (a new
  // one gets those of a new file under the umask; where the owner cannot be kept, the set-user and
  // set-group bits are dropped), and syncs the folder so that the new name survives a crash. False,
  // with the path left as it was, when any write, the close or the rename failed; false too when the
  // folder could not be synced, with the file already at its path.
  bool commit();
  // Why the file could not be created, written or committed (an errno value); 0 while all went well.
  int error() const { return error_; }

 private:
  void give_final_owner_and_mode();
  void fail(int error);

  std::string name_;  // the file's name in its folder
  std::string temp_;  // the temporary file's name there; empty while writing in place, and once committed
  int folder_ = -1;   // the folder the file is put in (O_PATH)
  int fd_ = -1;
  int error_ = 0;
  bool failed_ = false;
};

}  // namespace platform
