// The main job as a user runs it: the program started with its arguments, its output read line by
// line, its exit status and the files it leaves in the output folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
  int status = -1;  // exit status; -1 when it did not end by itself
  std::string out, err;
  std::vector<std::string> lines;  // of out
};

// Runs the program with `args` in the language `lang_id` (TOOLKIT_LANG_ID; English by default) and
// the environment changed by `env`.
Ended run_demo(const std::vector<std::string>& args, const char* lang_id = "1033", testsupport::EnvChanges env = {}) {
  env["TOOLKIT_LANG_ID"] = lang_id;
  testsupport::ProgramEnd end = testsupport::run_program(TOOLKIT_DEMO_PROGRAM, args, env);
  Ended e;
  e.status = end.hung || end.signal ? -1 : end.status;
  e.out = std::move(end.out);
  e.err = std::move(end.err);
  std::istringstream in(e.out);
  for (std::string line; std::getline(in, line);) e.lines.push_back(line);
  return e;
}

bool has_line(const Ended& e, const std::string& line) {
  return std::find(e.lines.begin(), e.lines.end(), line) != e.lines.end();
}

class MainJob : public ::testing::Test {
 protected:
  platform::testing::TempDir dir_;
  const fs::path scratch_ = dir_.path(), out_ = scratch_ / "out";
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
           // The export: burn.elf's two flash sections (readelf: .text 0xd4 bytes at 0x80000100,
           // .rodata 0x9000 bytes at 0x800001d4) with one register cell: 9 + 9 + 8 + 0xd4 + 8 +
           // 0x9000 + 4 bytes.
           "  written %/export/burn.dat: 37,114 bytes, entry 0x80000100, 1 register cell(s), 2 record(s)",
           // The loader's head record, and the loader's clear erasing it.
           "  head record at 0x80000000: 0x12345678 0x80000100 (the boot code's marker and where the program starts)",
           "  head record now 0xFFFFFFFF: erased, the boot code will not start the program",
           // The debugger: start to main, the breakpoint, one line stepped, the variable written
           // and the loop counting on from it.
           "  Start: stopped at ./src\\burn.c line 42",
           "  run: stopped at burn.c line 47 (0x8000017A)",
           "  step over one line: stopped at ./src\\burn.c line 45 (0x80000190)",
           "  g_words = 1 after the line ran",
           "  wrote g_words = 1000; it reads back 1000",
           "  g_words = 10215: the loop counted on from the value written (1000 + 9215 passes left)",
           "  g_seed = 0x600DF00D (unsigned int), g_words = 0 (int)",
           "  registers: PC 0x800001BC, STATUS32 0x00000001, SP 0x9000FFF4, BLINK 0x80000128",
           // The first 16 bytes of .text, at file offset 0xb4 of burn.elf.
           "  memory at 0x80000100: 0A 24 80 3F 01 90 00 00 0A 20 80 0F 00 90 04 C0",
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
  const Ended first = run_demo({"--out", out_.string()});
  expect_whole_run(first, out_);
  // The second run starts from erased flash and a new module again (the sensor step finds the
  // module uncalibrated), and leaves the same results.
  const Ended second = run_demo({"--out", out_.string()});
  expect_whole_run(second, out_);
}

// Two runs at once, each with its own output folder, share nothing: the loaders' twin files and the
// debugger's records stay in each run's host folder.
TEST_F(MainJob, TwoRunsAtOnceKeepApart) {
  const fs::path other = scratch_ / "other";
  auto second = std::async(std::launch::async, [&] { return run_demo({"--out", other.string()}); });
  const Ended first = run_demo({"--out", out_.string()});
  expect_whole_run(first, out_);
  expect_whole_run(second.get(), other);
  for (const fs::path& out : {out_, other}) EXPECT_TRUE(fs::is_regular_file(out / "host/WriteSF600.elf")) << out;
}

TEST_F(MainJob, AStepThatFailsIsNamedAndTheExitStatusSaysSo) {
  // A folder whose burn.elf is no ELF file: the export is refused with ElfExport's reason.
  const fs::path fixtures = scratch_ / "fixtures";
  fs::create_directories(fixtures);
  std::ofstream(fixtures / "burn.elf") << "not an ELF file";
  const Ended e = run_demo({"--step", "export", "--fixtures", fixtures.string(), "--out", out_.string()});
  EXPECT_EQ(e.status, 1);
  ASSERT_FALSE(e.lines.empty());
  EXPECT_EQ(e.lines.back().rfind("  the sections could not be listed: ", 0), 0u) << e.out;
  EXPECT_FALSE(fs::exists(out_ / "export/burn.dat"));

  // The whole run goes on past the failures, names the steps that failed on its last line and
  // ends with status 1; the fingerprint steps and FlmSetup need no ARC program and pass.
  const Ended all = run_demo({"--fixtures", fixtures.string(), "--out", out_.string()});
  EXPECT_EQ(all.status, 1);
  ASSERT_FALSE(all.lines.empty());
  EXPECT_EQ(all.lines.back(), "Main job FAILED: 5 of 8 steps failed (export, isp-burn, loader-burn, debug, "
                              "devlink-isp); files in " + out_.string());
  EXPECT_EQ(std::count_if(all.lines.begin(), all.lines.end(), [](const std::string& l) { return l.rfind("  => FAILED (exit status 1, ", 0) == 0; }),
            5);
}

// A step started alone gets what a whole run gives its process: the simulated bench of its output
// folder (neither the hardware backend nor the user's own bench), the host folder TargetCtl needs,
// the sensor's schedule and a new module; a step that needs what another leaves says which.
TEST_F(MainJob, AStepRunAloneUsesTheBenchOfItsOutputFolder) {
  const fs::path cache = scratch_ / "cache";
  const struct {
    const char* devices;  // TOOLKIT_DEVICES of the user; nullptr: not set
  } users[] = {{nullptr}, {"sim"}};
  for (const auto& user : users) {
    SCOPED_TRACE(user.devices ? user.devices : "(unset)");
    testsupport::EnvChanges env = {{"XDG_CACHE_HOME", cache.string()}, {"TOOLKIT_BENCH_DIR", std::nullopt},
                                   {"TOOLKIT_HOST_DIR", std::nullopt}, {"TOOLKIT_BENCH_SCHEDULE", std::nullopt}};
    env["TOOLKIT_DEVICES"] = user.devices ? std::optional<std::string>(user.devices) : std::nullopt;
    // Twice on one folder: the second run finds a new module again, as a whole run does.
    const Ended e = run_demo({"--out", out_.string(), "--step", "sensor"}, "1033", env);
    EXPECT_EQ(e.status, 0) << e.out << e.err;
    EXPECT_TRUE(has_line(e, "  calibration of the new module: none yet, as expected (209)")) << e.out;
    EXPECT_TRUE(has_line(e, "  calibration record stored in the module's flash")) << e.out;
  }
  EXPECT_TRUE(fs::is_regular_file(out_ / "bench/module-flash.bin"));
  EXPECT_FALSE(fs::exists(cache)) << "the user's own bench is not touched";

  // In-system programming needs the chip list of the host folder.
  const Ended burnt = run_demo({"--out", out_.string(), "--step", "isp-burn"});
  EXPECT_EQ(burnt.status, 0) << burnt.out << burnt.err;
  EXPECT_EQ(std::count_if(burnt.lines.begin(), burnt.lines.end(),
                          [](const std::string& l) { return l.rfind("  checked: the chip's flash holds the program's", 0) == 0; }),
            2);

  // On a new folder, the steps that need another's files say which step must run first.
  const fs::path fresh = scratch_ / "fresh";
  const std::string no_export =
      "  the burn data of the export step (" + (fresh / "export/burn.dat").string() + ") is missing: run the export step first";
  const struct {
    const char* step;
    std::string last;
  } needs[] = {
      {"loader-burn", no_export},
      {"debug", no_export},
      {"devlink-isp", no_export},
      {"service", "  the module holds no calibration: run the sensor step first"},
  };
  for (const auto& n : needs) {
    SCOPED_TRACE(n.step);
    const Ended e = run_demo({"--out", fresh.string(), "--step", n.step});
    EXPECT_EQ(e.status, 1);
    ASSERT_FALSE(e.lines.empty());
    EXPECT_EQ(e.lines.back(), n.last);
  }
}

// A process holding the lock of an output folder, as a run holds its folder while it runs; it is
// not the parent of the runs the test starts.
class FolderHolder {
 public:
  explicit FolderHolder(const fs::path& out) {
    int ready[2], stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);  // it ends when the test closes its end
      const int fd = open((out / "toolkit_demo.lock").c_str(), O_RDWR | O_CREAT, 0644);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char said = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      if (write(ready[1], &said, 1) != 1) _exit(1);
      char end;
      _exit(read(stop[0], &end, 1) < 0 ? 1 : 0);
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    char said = 'n';
    held_ = read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
  }
  ~FolderHolder() { release(); }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  void release() {
    if (pid_ <= 0) return;
    close(stop_);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int stop_ = -1;
  bool held_ = false;
};

TEST_F(MainJob, ASecondRunOfAFolderThatAnotherRunHoldsIsRefused) {
  fs::create_directories(out_ / "bench");
  std::ofstream(out_ / "bench/arc-flash.bin") << "the first run's flash";
  FolderHolder first(out_);
  ASSERT_TRUE(first.held());
  const std::string refused = "toolkit_demo: the output folder '" + out_.string() + "' is in use by process " +
                              std::to_string(first.pid()) + " (toolkit_demo_te)\nTry 'toolkit_demo --help'.\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--out", out_.string()},
                                               std::vector<std::string>{"--out", out_.string(), "--step", "export"}}) {
    SCOPED_TRACE(args.size());
    const Ended e = run_demo(args);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err, refused);
    EXPECT_EQ(e.out, "");
  }
  std::ifstream flash(out_ / "bench/arc-flash.bin");
  std::string kept;
  std::getline(flash, kept);
  EXPECT_EQ(kept, "the first run's flash") << "the bench of the run that holds the folder stays as it was";
  EXPECT_FALSE(fs::exists(out_ / "export"));

  // Once the first run has ended, the folder is free.
  first.release();
  EXPECT_EQ(run_demo({"--out", out_.string(), "--step", "export"}).status, 0);
}

// A burn.elf that SymBase cannot read leaves the project's opening as SymBase's exception: the
// debug step says its code and text, and keeps its error stack.
TEST_F(MainJob, AnUnreadableProgramEndsTheDebugStepWithSymBasesCodeAndText) {
  const fs::path fixtures = scratch_ / "fixtures";
  fs::create_directories(fixtures);
  std::ifstream whole(fs::path(TOOLKIT_FIXTURES_DIR) / "burn.elf", std::ios::binary);
  const std::string program((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  ASSERT_GT(program.size(), 4096u);
  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"garbage", "not an ELF file"},
      {"its ELF header cut short", program.substr(0, 40)},
      {"cut after 4 KiB", program.substr(0, 4096)},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    std::ofstream(fixtures / "burn.elf", std::ios::binary | std::ios::trunc) << f.bytes;
    const Ended e = run_demo({"--step", "debug", "--fixtures", fixtures.string(), "--out", out_.string()});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "");
    ASSERT_FALSE(e.lines.empty());
    EXPECT_EQ(e.lines.back(), "  the project " + (out_ / "debug/burn.elf").string() +
                                  " could not be opened: 0x05004000 \"Read file content failed\" (error stack in " +
                                  (out_ / "debug/project.err").string() + ")");
    std::ifstream stack(out_ / "debug/project.err");
    std::string head;
    std::getline(stack, head);
    EXPECT_NE(head.find("\t83902464\tRead file content failed"), std::string::npos) << head;
  }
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
    const Ended e = run_demo(c.args);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err, "toolkit_demo: " + c.message + "\nTry 'toolkit_demo --help'.\n");
    EXPECT_EQ(e.out, "");
  }
  // In the user's language.
  const Ended chinese = run_demo({"--step", "nothing"}, "2052");
  EXPECT_EQ(chinese.status, 2);
  EXPECT_EQ(chinese.err, "toolkit_demo: 没有步骤“nothing”\n用法请见“toolkit_demo --help”。\n");
}

TEST_F(MainJob, HelpShowsTheUsageAndDoesNothingElse) {
  const Ended e = run_demo({"--help", "--out", out_.string()});
  EXPECT_EQ(e.status, 0);
  ASSERT_FALSE(e.lines.empty());
  EXPECT_EQ(e.lines.front(), "Usage: toolkit_demo [OPTIONS]");
  EXPECT_TRUE(has_line(e, "Exit status: 0 every step passed, 1 a step failed, 2 bad arguments."));
  EXPECT_FALSE(fs::exists(out_)) << "help writes nothing";
}

}  // namespace
