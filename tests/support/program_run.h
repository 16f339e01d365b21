// Runs a built program as a user would, for tests of its command line: an argument vector (no
// shell), an environment changed by a few settings, standard output and error taken apart, and
// how it ended. A program that does not end within the time limit is killed and counts as hung.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramEnd {
  int status = -1;  // the exit status, when it exited
  int signal = 0;   // the signal that ended it (SIGKILL after the time limit), else 0
  bool hung = false;
  std::string out, err;
};

// Settings to change in the child's environment: a value sets, nullopt removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

ProgramEnd run_program(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env = {},
                       const std::string& work_folder = "", int seconds = 120);

// The environment of a user without a display: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM.
EnvChanges without_display();

}  // namespace testsupport
