/*
 * Starts a program with fork and execve, with standard input from /dev/null and its output and
 * error sent to two scratch files. It then polls every 5 ms for the program's end until a
 * deadline. A run past the deadline is killed with SIGKILL, reaped and marked hung. Either way,
 * both files are read back and removed.
 */
#include "program_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

// Reads the whole file, then removes it so that no scratch file outlives the run.
std::string take_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

// mkstemp creates the file, which lets the child open it without O_CREAT; only its name is kept.
std::string scratch_file() {
  std::string pattern = "/tmp/program-run-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

}  // namespace

ProgramEnd run_program(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env,
                       const std::string& work_folder, int seconds) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment;
  // An inherited entry is dropped when its name, the text before the first '=', is in the changes,
  // whether the change sets or removes: with DISPLAY mapped to nullopt, "DISPLAY=:0" goes and
  // nothing replaces it.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) environment.push_back(name + "=" + *value);
  std::vector<char*> envp, argv;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out_path = scratch_file(), err_path = scratch_file();

  ProgramEnd end;
  const pid_t child = fork();
  if (child < 0) return end;
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    // Status 126 means the child could not set up its files or its folder, and 127 means execve
    // failed; _exit skips the atexit handlers copied from the parent.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (!work_folder.empty() && chdir(work_folder.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      end.hung = true;
      kill(child, SIGKILL);
      // Waiting again after the kill reaps the child, so the status reports SIGKILL.
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only one of these holds, so a run ended by a signal keeps status -1.
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.out = take_file(out_path);
  end.err = take_file(err_path);
  return end;
}

EnvChanges without_display() {
  return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
}

}  // namespace testsupport
