/*
 * Runs a program to its end with its standard output sent to a file, and reports how it ended; a
 * failure to start or to wait leaves an errno value in code.
 */
#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

ProcessExit run_process(const std::vector<std::string>& argv, const std::string& stdout_path) {
  ProcessExit result;
  if (argv.empty()) {
    result.code = EINVAL;
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    result.code = rc;
    return result;
  }
  int rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn takes args[0] as a path and does not search PATH; the output file is created or
  // truncated with mode 0644 before the umask applies.
  if (rc == 0) rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.code = rc;
    return result;
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.code = errno;
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.kind = ProcessExit::Kind::Exited;
    result.code = WEXITSTATUS(status);
  } else {
    result.kind = ProcessExit::Kind::Signalled;
    // A child that did not exit normally reports its signal number.
    result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

}  // namespace platform
