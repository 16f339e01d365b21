// Inside the platform: the new file that the whole-file writers fill beside their target before
// it takes the target's name, and the copy of a file's bytes done by the system.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::detail {

// Creates a new file, open for reading and writing, with a name of its own in `folder` made from
// `name` (cut short where needed, so that the folder takes it), with permissions `mode` under the
// umask; the name given goes to `temporary`. -1 with errno set when none can be created, or when
// the folder does not take `name` itself (ENAMETOOLONG).
int create_beside(int folder, const std::string& name, mode_t mode, std::string& temporary);

// Copies every byte of `from`, from its start, to `to` at its offset, in the system (no bytes
// pass through this process). False with errno set when a read or write failed.
bool copy_file_bytes(int from, int to);

}  // namespace platform::detail
