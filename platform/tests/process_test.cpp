/*
 * Tests run_process, which starts a program from an argument vector without a shell and sends its
 * standard output to a named file, returning a ProcessExit. Its kind says whether the program
 * exited, was ended by a signal or failed to start. Its code holds the exit status, the signal
 * number or an errno to match. succeeded() is true for a zero exit and false for each other
 * outcome tested here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, giving each test its own empty folder; TearDown deletes
  // that folder with everything in it.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "process_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the whole file as bytes; a missing file yields an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  const fs::path out = dir_ / "out.txt";
  const fs::path marker = dir_ / "marker";
  // Every text a shell would act on arrives as one plain argument.
  const std::string tricky = "\"; touch " + marker.string() + "; echo \"$HOME `id` *";
  // echo -n joins its arguments with single spaces and adds no newline, so the output shows the
  // arguments exactly as passed, including the double space inside "a  b".
  const ProcessExit e = run_process({"/bin/echo", "-n", "a  b", tricky}, out.string());
  EXPECT_EQ(e.kind, ProcessExit::Kind::Exited);
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(e.succeeded());
  EXPECT_EQ(read(out), "a  b " + tricky);
  // If a shell had run the line, the embedded touch would have created the marker.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessTest, StandardOutputReplacesAnEarlierFile) {
  const fs::path out = dir_ / "out.txt";
  std::ofstream(out) << "an older and much longer text than the new one\n";
  // The new output is shorter than the old file, so any leftover tail would show if the file were
  // not truncated.
  ASSERT_TRUE(run_process({"/bin/echo", "new"}, out.string()).succeeded());
  EXPECT_EQ(read(out), "new\n");
}

TEST_F(ProcessTest, ExitStatusAndSignalAreReported) {
  const std::string out = (dir_ / "out.txt").string();
  const ProcessExit three = run_process({"/bin/sh", "-c", "exit 3"}, out);
  EXPECT_EQ(three.kind, ProcessExit::Kind::Exited);
  EXPECT_EQ(three.code, 3);
  EXPECT_FALSE(three.succeeded());

  // The shell kills itself, so the outcome is Signalled and code holds the signal number rather
  // than an exit status.
  const ProcessExit killed = run_process({"/bin/sh", "-c", "kill -TERM $$"}, out);
  EXPECT_EQ(killed.kind, ProcessExit::Kind::Signalled);
  EXPECT_EQ(killed.code, SIGTERM);
  EXPECT_FALSE(killed.succeeded());
}

TEST_F(ProcessTest, ProgramThatCannotStartIsAFailure) {
  const std::string out = (dir_ / "out.txt").string();
  struct Case {
    std::vector<std::string> argv;
    std::string stdout_path;
    int error;
  };
  // Each case fails before any program runs, and code holds the errno for a missing program, a
  // bare name, an output file in a missing folder or an empty argument list.
  const Case cases[] = {
      {{(dir_ / "missing").string()}, out, ENOENT},
      {{"echo", "x"}, out, ENOENT},  // a bare name is not looked up along PATH
      {{"/bin/echo", "x"}, (dir_ / "no-such-folder" / "out.txt").string(), ENOENT},
      {{}, out, EINVAL},
  };
  for (const Case& c : cases) {
    const ProcessExit e = run_process(c.argv, c.stdout_path);
    EXPECT_EQ(e.kind, ProcessExit::Kind::Failed) << c.stdout_path;
    EXPECT_EQ(e.code, c.error) << c.stdout_path;
    EXPECT_FALSE(e.succeeded());
  }
}

TEST_F(ProcessTest, FileWithoutExecutePermissionCannotStart) {
  const fs::path script = dir_ / "tool";
  std::ofstream(script) << "#!/bin/sh\necho hi\n";
  // The script is readable but not executable, so starting it fails with EACCES instead of running
  // through its interpreter line.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  const ProcessExit e = run_process({script.string()}, (dir_ / "out.txt").string());
  EXPECT_EQ(e.kind, ProcessExit::Kind::Failed);
  EXPECT_EQ(e.code, EACCES);
}

}  // namespace
