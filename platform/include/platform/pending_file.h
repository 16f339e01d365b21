// An output file that appears at its path only once it is whole. The bytes go to a temporary
// file beside the path, which is renamed over it when committed; a failed or abandoned file leaves
// the path as it was. A file that is still being read under that path (or under another name of
// the same file) is therefore never cut short by its own replacement. The file so replaced is a
// new file: another hard link to the old one keeps its bytes.
//
// A file that is replaced keeps what it had: the process must be allowed to write it (a file it
// could not open for writing is refused, with that error, and left as it was), and the new file
// gets its owner, group, permissions and extended attributes (its access control list among them,
// and none from the folder's default list when it had none; not the file capabilities, which any
// write of a file takes away). Where the new file cannot get all of these (another user's file in
// a shared folder, a group the process is no member of, attributes it may not set), the committed
// bytes are written into the file itself instead, as with a file written in place: it keeps all
// it had, but a reader of it then sees it change, and a failure while the bytes are written there
// leaves it cut short. So is a file the process may write in a folder where it may make no new
// file; its bytes wait in memory until the commit, and a failed write leaves the file as it was.
#pragma once

#include "platform/export.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The file a pending file for `path` writes: symbolic links are followed to the file they point
// at, also when that file does not exist yet (it is made there, and the link kept). nullopt, with
// errno ELOOP, for more links in a row than the system follows.
TK_EXPORT std::optional<std::string> pending_file_target(const std::string& path);

class TK_EXPORT PendingFile {
 public:
  // Creates the temporary file beside `path` (beside the file a symbolic link names, which is
  // created there when it does not exist yet), readable by its owner only. An existing path that is
  // no regular file, such as a device, is written in place instead, opened without waiting: a pipe
  // that nobody reads is not created.
  explicit PendingFile(std::string path);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // False when the file could not be created; nothing else then happens.
  bool created() const { return fd_ >= 0; }
  // Appends `bytes`; false once any write has failed (later writes are skipped).
  bool write(std::span<const uint8_t> bytes);
  // Puts the file at its path, with what the file it replaces had (a new one gets the permissions
  // of a new file under the umask), and syncs the folder so that the new name survives a crash.
  // False, with the path left as it was, when any write, the close or the rename failed; false too
  // when the folder could not be synced, with the file already at its path, and when the bytes
  // could not all be written into a file that is written in place.
  bool commit();
  // Why the file could not be created, written or committed (an errno value); 0 while all went well.
  int error() const { return error_; }

 private:
  bool keeps_what_the_file_had();
  void write_in_place();
  bool rename_into_place();
  void fail(int error);

  std::string name_;  // the file's name in its folder
  std::string temp_;  // the temporary file's name there; empty while writing in place, and once committed
  int folder_ = -1;   // the folder the file is put in (O_PATH)
  int fd_ = -1;       // where the bytes go: the temporary file, or the file itself written in place
  int old_ = -1;      // the regular file that is replaced, open for writing; -1 for a new file
  bool in_memory_ = false;  // fd_ is a file in memory, written into old_ at the commit
  int error_ = 0;
  bool failed_ = false;
};

}  // namespace platform
