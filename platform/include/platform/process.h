// Running another program: an argument vector (no shell, so no argument can change the command),
// standard output into a file, and the way it ended.
#pragma once

#include "platform/export.h"

#include <string>
#include <vector>

namespace platform {

struct ProcessExit {
  enum class Kind {
    Failed,     // could not be started (or waited for); code is the errno value
    Exited,     // ended by itself; code is its exit status
    Signalled,  // ended by a signal; code is the signal number
  };
  Kind kind = Kind::Failed;
  int code = 0;

  bool succeeded() const { return kind == Kind::Exited && code == 0; }
};

// Runs the program at the path argv[0] (no search along PATH) with the arguments `argv` and
// waits for it to end. Its standard output goes to `stdout_path`, created or emptied first;
// standard input and error are this process's.
TK_EXPORT ProcessExit run_process(const std::vector<std::string>& argv, const std::string& stdout_path);

}  // namespace platform
