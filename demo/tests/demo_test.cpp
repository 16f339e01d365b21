// The main job as a user runs it: the program started with its arguments, its output read line by
// line, its exit status and the files it leaves in the output folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Ended {
  int status = -1;  // exit status; -1 when it did not end by itself
  std::string out, err;
  std::vector<std::string> lines;  // of out
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Runs the program with `args`, its standard output and error in files of `scratch`, in the
// language `lang_id` (TOOLKIT_LANG_ID; English by default).
Ended run_demo(const std::vector<std::string>& args, const fs::path& scratch, const char* lang_id = "1033") {
  const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    setenv("TOOLKIT_LANG_ID", lang_id, 1);
    std::vector<std::string> all = {TOOLKIT_DEMO_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TOOLKIT_DEMO_PROGRAM, argv.data());
    _exit(127);
  }
  Ended e;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  for (auto [path, text] : {std::pair{out, &e.out}, std::pair{err, &e.err}}) {
    const int fd = open(path.c_str(), O_RDONLY);
    *text = read_all(fd);
    close(fd);
  }
  std::istringstream in(e.out);
  for (std::string line; std::getline(in, line);) e.lines.push_back(line);
  return e;
}

bool has_line(const Ended& e, const std::string& line) {
  return std::find(e.lines.begin(), e.lines.end(), line) != e.lines.end();
}

class MainJob : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "toolkit_demo-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    out_ = scratch_ / "out";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  fs::path scratch_, out_;
};

// What a whole run must show: every step passed, the results that mean something, the files.
void expect_whole_run(const Ended& e, const fs::path& out) {
  EXPECT_EQ(e.status, 0) << e.out << e.err;
  ASSERT_FALSE(e.lines.empty());
  EXPECT_EQ(e.lines.back(), "Main job succeeded: all 8 steps passed; files in " + out.string());
  EXPECT_EQ(std::count_if(e.lines.begin(), e.lines.end(), [](const std::string& l) { return l.rfind("  => passed (", 0) == 0; }),
            8);
  for (const char* line : {
           "  bench folder:  %/bench (TOOLKIT_DEVICES=sim)",
           // The debugger: start to main, the breakpoint, one line stepped, the variable written
           // and the loop counting on from it.
           "  Start: stopped at ./src\\burn.c line 42",
           "  run: stopped at burn.c line 47 (0x8000017A)",
           "  step over one line: stopped at ./src\\burn.c line 45 (0x80000190)",
           "  g_words = 1 after the line ran",
           "  wrote g_words = 1000; it reads back 1000",
           "  g_words = 10215: the loop counted on from the value written (1000 + 9215 passes left)",
           "  checked: the same bytes as the program file",
           // Refusals that are the right answer.
           "  a burn with no section selected: refused, as expected: nothing selected (4)",
           "  finger 4 (never enrolled): refused, as expected: unknown identity (0x80098003)",
           "  finger 3 placed again: identified as user 1001, sub-factor 1",
           "  calibration record stored in the module's flash",
           "  sample 8 of finger 1: stored",
       }) {
    std::string want = line;
    if (const auto at = want.find('%'); at != std::string::npos) want.replace(at, 1, out.string());
    EXPECT_TRUE(has_line(e, want)) << "missing: " << want;
  }
  // Burns are checked against the flash the bench keeps: four burns, four checks.
  EXPECT_EQ(std::count_if(e.lines.begin(), e.lines.end(),
                          [](const std::string& l) { return l.rfind("  checked: the chip's flash holds the program's", 0) == 0; }),
            4);
  const auto matched = std::find_if(e.lines.begin(), e.lines.end(),
                                    [](const std::string& l) { return l.rfind("  finger 1 placed again: matched", 0) == 0; });
  EXPECT_NE(matched, e.lines.end());
  const auto impostor = std::find_if(e.lines.begin(), e.lines.end(), [](const std::string& l) {
    return l.rfind("  finger 2 (never enrolled): refused, as expected: score", 0) == 0;
  });
  EXPECT_NE(impostor, e.lines.end());

  for (const char* file : {"export/burn.dat", "isp/burn.dat", "debug/burn.elf", "sensor/finger1.mbx",
                           "sensor/finger1_1.bmp", "sensor/finger2_impostor.bmp", "service/templates.db",
                           "bench/arc-flash.bin", "bench/module-flash.bin"})
    EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
  EXPECT_EQ(fs::file_size(out / "sensor/finger1.mbx"), 640000u);
}

TEST_F(MainJob, RunsEveryStepOnItsOwnBenchAndAgainFromAFreshBench) {
  const Ended first = run_demo({"--out", out_.string()}, scratch_);
  expect_whole_run(first, out_);
  // The second run starts from erased flash and a new module again (the sensor step finds the
  // module uncalibrated), and leaves the same results.
  const Ended second = run_demo({"--out", out_.string()}, scratch_);
  expect_whole_run(second, out_);
}

TEST_F(MainJob, AStepThatFailsIsNamedAndTheExitStatusSaysSo) {
  // A folder whose burn.elf is no ELF file: the export is refused with ElfExport's reason.
  const fs::path fixtures = scratch_ / "fixtures";
  fs::create_directories(fixtures);
  std::ofstream(fixtures / "burn.elf") << "not an ELF file";
  const Ended e = run_demo({"--step", "export", "--fixtures", fixtures.string(), "--out", out_.string()}, scratch_);
  EXPECT_EQ(e.status, 1);
  ASSERT_FALSE(e.lines.empty());
  EXPECT_EQ(e.lines.back().rfind("  the sections could not be listed: ", 0), 0u) << e.out;
  EXPECT_FALSE(fs::exists(out_ / "export/burn.dat"));

  // The whole run goes on past the failures, names the steps that failed on its last line and
  // ends with status 1; the fingerprint steps and FlmSetup need no ARC program and pass.
  const Ended all = run_demo({"--fixtures", fixtures.string(), "--out", out_.string()}, scratch_);
  EXPECT_EQ(all.status, 1);
  ASSERT_FALSE(all.lines.empty());
  EXPECT_EQ(all.lines.back(), "Main job FAILED: 5 of 8 steps failed (export, isp-burn, loader-burn, debug, "
                              "devlink-isp); files in " + out_.string());
  EXPECT_EQ(std::count_if(all.lines.begin(), all.lines.end(), [](const std::string& l) { return l.rfind("  => FAILED (exit status 1, ", 0) == 0; }),
            5);
}

TEST_F(MainJob, BadArgumentsAreRefusedWithAReadableMessage) {
  const fs::path empty = scratch_ / "empty";
  fs::create_directories(empty);
  const fs::path file = scratch_ / "a-file";
  std::ofstream(file) << "x";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--fixtures", "/nonexistent/arc"}, "folder '/nonexistent/arc' does not exist"},
      {{"--fixtures", empty.string()}, "folder '" + empty.string() + "' holds no burn.elf"},
      {{"--out", (file / "out").string()}, "cannot make or write the output folder '" + (file / "out").string() + "'"},
      {{"--step", "nothing"}, "there is no step 'nothing'"},
      {{"--out"}, "option '--out' needs a value (FOLDER)"},
      {{"--verbose"}, "unknown option '--verbose'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Ended e = run_demo(c.args, scratch_);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err, "toolkit_demo: " + c.message + "\nTry 'toolkit_demo --help'.\n");
    EXPECT_EQ(e.out, "");
  }
  // In the user's language.
  const Ended chinese = run_demo({"--step", "nothing"}, scratch_, "2052");
  EXPECT_EQ(chinese.status, 2);
  EXPECT_EQ(chinese.err, "toolkit_demo: 没有步骤“nothing”\n用法请见“toolkit_demo --help”。\n");
}

TEST_F(MainJob, HelpShowsTheUsageAndDoesNothingElse) {
  const Ended e = run_demo({"--help", "--out", out_.string()}, scratch_);
  EXPECT_EQ(e.status, 0);
  ASSERT_FALSE(e.lines.empty());
  EXPECT_EQ(e.lines.front(), "Usage: toolkit_demo [OPTIONS]");
  EXPECT_TRUE(has_line(e, "Exit status: 0 every step passed, 1 a step failed, 2 bad arguments."));
  EXPECT_FALSE(fs::exists(out_)) << "help writes nothing";
}

}  // namespace
