// Runs a check as another user, for the promises about files that bind every user but root (whom
// file modes do not stop). Switching users needs root: callers skip, saying so, when not root.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace testsupport {

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // the supplementary groups
};

// Runs `check` in a child process as `user`; true when the child became that user and `check`
// held. The child ends without running the parent's exit handlers.
template <typename Check>
bool holds_as(const User& user, Check check) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool became = setgroups(user.groups.size(), user.groups.data()) == 0 && setgid(user.gid) == 0 &&
                        setuid(user.uid) == 0;
    _exit(became && check() ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
