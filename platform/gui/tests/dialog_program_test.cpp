/*
 * Tests DialogProgram and open_application. It covers the usage text in both languages and the
 * command-line and display checks start makes before any window. It also covers the screenshot
 * option with its offscreen platform and failure status, and positional arguments with their file
 * checks. Other tests check how run and open_application behave with a real QApplication. Those
 * that create an application, or may end the process, run in a forked child whose standard error
 * is read through a pipe.
 */
#include "platform/gui/dialog_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/language.h"
#include "scratch.h"

using namespace platform::gui;
using platform::testing::ScopedEnv;

namespace {

// What one start call left behind: whether to go on, the status, both streams and the screenshot
// folder.
struct Start {
  bool go_on;
  int status;
  std::string out, err;
  std::optional<std::string> folder;
};

// Puts the program name first as argv[0], and builds a fresh DialogProgram for each call so no
// state carries between cases.
Start start(std::vector<const char*> words) {
  words.insert(words.begin(), "ElfView");
  std::ostringstream out, err;
  DialogProgram program("ElfView", {"Lists an ELF file's sections.", "列出ELF文件的段。"}, {}, out, err);
  const bool go_on = program.start(static_cast<int>(words.size()), const_cast<char**>(words.data()));
  return {go_on, program.status(), out.str(), err.str(), program.screenshot_folder()};
}

class DialogProgramTest : public ::testing::Test {
 protected:
  // Clears the language a test chose so later tests get the system default.
  ~DialogProgramTest() override { platform::set_system_default_lang_id(std::nullopt); }
  // Each test starts with all three display variables unset, restored when the fixture ends.
  ScopedEnv platform_{"QT_QPA_PLATFORM", std::nullopt};
  ScopedEnv display_{"DISPLAY", std::nullopt};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(DialogProgramTest, HelpNamesTheProgramAndTheScreenshotOption) {
  platform::set_system_default_lang_id(platform::kLangEnglish);
  const Start s = start({"--help"});  // no display needed for the usage
  EXPECT_FALSE(s.go_on);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out,
            "Usage: ElfView [OPTIONS]\n"
            "Lists an ELF file's sections.\n"
            "\n"
            "Options:\n"
            "  --screenshot FOLDER  draw the windows into FOLDER/<name>.png and end; needs no display\n"
            "  --help               show this help and end\n");
  EXPECT_EQ(s.err, "");
  platform::set_system_default_lang_id(platform::kLangChinese);
  EXPECT_EQ(start({"--help"}).out,
            "用法：ElfView [选项]\n"
            "列出ELF文件的段。\n"
            "\n"
            "选项：\n"
            "  --screenshot FOLDER  把窗口画到 FOLDER/<名称>.png 后结束；不需要显示器\n"
            "  --help               显示本帮助后结束\n");
}

TEST_F(DialogProgramTest, ChecksTheCommandLineAndTheDisplayBeforeAnyWindow) {
  platform::set_system_default_lang_id(platform::kLangEnglish);
  struct Case {
    std::vector<const char*> words;
    const char* display;
    const char* wayland;
    const char* qpa;
    bool go_on;
    int status;
    const char* err;
  };
  const char* no_display =
      "ElfView: no display to show the window on: DISPLAY and WAYLAND_DISPLAY are not set (QT_QPA_PLATFORM "
      "chooses another platform; --screenshot FOLDER draws the windows into files)\n";
  // Any one non-empty variable lets start go on. A missing display gives status 1, while a bad
  // command line gives 2 and the hint to try --help.
  const Case cases[] = {
      {{}, ":0", nullptr, nullptr, true, 0, ""},
      {{}, nullptr, "wayland-0", nullptr, true, 0, ""},
      {{}, nullptr, nullptr, "offscreen", true, 0, ""},
      {{}, nullptr, nullptr, nullptr, false, 1, no_display},
      {{}, "", "", "", false, 1, no_display},  // empty settings do not count
      {{"--bogus"}, ":0", nullptr, nullptr, false, 2, "ElfView: unknown option '--bogus'\nTry 'ElfView --help'.\n"},
      {{"prog.elf"}, ":0", nullptr, nullptr, false, 2, "ElfView: unexpected argument 'prog.elf'\nTry 'ElfView --help'.\n"},
      {{"--screenshot"}, nullptr, nullptr, nullptr, false, 2,
       "ElfView: option '--screenshot' needs a value (FOLDER)\nTry 'ElfView --help'.\n"},
  };
  for (const Case& c : cases) {
    // Per-case settings on top of the fixture's, restored at the end of each iteration.
    ScopedEnv display("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland ? std::optional<std::string>(c.wayland) : std::nullopt);
    ScopedEnv qpa("QT_QPA_PLATFORM", c.qpa ? std::optional<std::string>(c.qpa) : std::nullopt);
    const Start s = start(c.words);
    EXPECT_EQ(s.go_on, c.go_on) << c.err;
    EXPECT_EQ(s.status, c.status) << c.err;
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(s.out, "");
    EXPECT_FALSE(s.folder);
  }
  platform::set_system_default_lang_id(platform::kLangChinese);
  EXPECT_EQ(start({}).err,
            "ElfView: 没有可以显示窗口的显示器：DISPLAY 和 WAYLAND_DISPLAY 都没有设置"
            "（QT_QPA_PLATFORM 可选择其他平台；--screenshot FOLDER 把窗口画到文件里）\n");
}

TEST_F(DialogProgramTest, ScreenshotNeedsNoDisplayAndDrawsOffscreen) {
  platform::set_system_default_lang_id(platform::kLangEnglish);
  const Start s = start({"--screenshot", "/tmp/shots"});
  EXPECT_TRUE(s.go_on);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.folder, "/tmp/shots");
  // start chose offscreen because the fixture left QT_QPA_PLATFORM unset.
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "offscreen");

  std::ostringstream out, err;
  DialogProgram program("CmdBench", {"", ""}, {}, out, err);
  const char* words[] = {"CmdBench", "--screenshot", "/proc/x"};
  ASSERT_TRUE(program.start(3, const_cast<char**>(words)));
  // true gives 0 and no message, while false names the folder and sets the status to 1.
  EXPECT_EQ(program.screenshots_written(true), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(program.screenshots_written(false), 1);
  EXPECT_EQ(program.status(), 1);
  EXPECT_EQ(err.str(), "CmdBench: cannot write the screenshots into /proc/x\n");
}

// A program that takes files: they come after start(), with the checks of their values.
TEST_F(DialogProgramTest, ArgumentsAndTheirChecks) {
  platform::set_system_default_lang_id(platform::kLangEnglish);
  ScopedEnv display("DISPLAY", ":0");
  std::ostringstream out, err;
  DialogProgram program("Flasher", {"Burns an ELF file.", "烧写ELF文件。"},
                        {{"ELF-FILE", false, {"the program", "程序"}}, {"CHIP", false, {"the chip", "芯片"}}}, out, err);
  const char* help[] = {"Flasher", "--help"};
  EXPECT_FALSE(program.start(2, const_cast<char**>(help)));
  EXPECT_TRUE(out.str().starts_with("Usage: Flasher [OPTIONS] [ELF-FILE [CHIP]]\n")) << out.str();
  const char* words[] = {"Flasher", "/bin/sh", "QV08"};
  ASSERT_TRUE(program.start(3, const_cast<char**>(words)));
  EXPECT_EQ(program.command_line().arguments(), (std::vector<std::string>{"/bin/sh", "QV08"}));
  const char* missing[] = {"Flasher", "/no/such.elf"};
  // start accepts a file that does not exist; the check comes when elf_file is asked, failing with
  // status 2 and the hint.
  ASSERT_TRUE(program.start(2, const_cast<char**>(missing)));
  EXPECT_FALSE(program.command_line().elf_file(program.command_line().argument(0)));
  EXPECT_EQ(program.status(), 2);
  EXPECT_EQ(err.str(), "Flasher: file '/no/such.elf' does not exist\nTry 'Flasher --help'.\n");
  const char* extra[] = {"Flasher", "a", "b", "c"};
  // Three words for two arguments, so start refuses.
  EXPECT_FALSE(program.start(4, const_cast<char**>(extra)));
  EXPECT_EQ(program.status(), 2);
}

// What a child process printed on standard error and how it ended.
struct ChildEnd {
  int status;
  std::string err;
};

// Forks a child with its standard error on a pipe, and the parent reads until the pipe closes,
// then reaps the child. A child ended by a signal reports 128 plus the signal number, and a pipe
// failure gives -1 with no text.
template <typename Body>
ChildEnd in_child(Body body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {-1, ""};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], 2);
    close(pipe_ends[0]);
    body();
    // The child ends here and never returns into the forked copy of the test framework.
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

TEST(OpenApplication, ADisplayThatDoesNotAnswerEndsWithAMessageNotAnAbort) {
  for (const bool chinese : {false, true}) {
    const ChildEnd end = in_child([chinese] {
      platform::set_system_default_lang_id(chinese ? platform::kLangChinese : platform::kLangEnglish);
      // An xcb platform with a display path that cannot exist makes Qt fail to open the platform
      // and send its fatal message.
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      setenv("DISPLAY", "/nonexistent/display:7", 1);
      int argc = 1;
      char name[] = "BioCheck";
      char* argv[] = {name, nullptr};
      auto app = open_application("BioCheck", argc, argv);
      std::fputs("created\n", stderr);
    });
    // 1 is the status starting_handler exits with, not a death by signal.
    EXPECT_EQ(end.status, 1) << end.err;
    const std::string line = chinese ? "BioCheck: 无法打开显示器：" : "BioCheck: cannot open the display: ";
    const std::string qt_says =
        "This application failed to start because no Qt platform plugin could be initialized. Reinstalling the "
        "application may fix this problem.\n";
    // The localized prefix is followed by the first line of Qt's own message.
    EXPECT_TRUE(end.err.ends_with(line + qt_says)) << end.err;
    EXPECT_EQ(end.err.find("created"), std::string::npos);
  }
}

// Standard error without what Qt says of the environment (its runtime folder).
std::string without_qt_warnings(const std::string& err) {
  // Drops Qt's QStandardPaths lines, so only the program's own output is compared.
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("QStandardPaths: ")) kept += line + "\n";
  return kept;
}

TEST(DialogProgramRun, WorksInsideTheApplicationAndEndsEscapesWithALine) {
  // --help and bad command lines end before the application and the work.
  int calls = 0;
  std::ostringstream out, err;
  DialogProgram program("CmdBench", {"Tries a module.", "测试模块。"}, {}, out, err);
  int argc = 2;
  const char* help[] = {"CmdBench", "--help", nullptr};
  EXPECT_EQ(program.run(argc, const_cast<char**>(help), [&] { return ++calls; }), 0);
  const char* bad[] = {"CmdBench", "--frob", nullptr};
  EXPECT_EQ(program.run(argc, const_cast<char**>(bad), [&] { return ++calls; }), 2);
  // Neither the help call nor the bad command line reached the work.
  EXPECT_EQ(calls, 0);

  struct Case {
    std::function<int()> work;
    int status;
    std::string err;
  };
  // The first work sees the QApplication, and its result becomes run's status. An exception
  // escaping the second is reported on one line and gives status 1.
  const Case cases[] = {
      {[] { return QApplication::instance() ? 5 : 6; }, 5, ""},
      {[]() -> int { throw std::runtime_error("no memory for the frame"); }, 1,
       "CmdBench: unexpected failure: no memory for the frame\n"},
  };
  for (const Case& c : cases) {
    const ChildEnd end = in_child([&] {
      platform::set_system_default_lang_id(platform::kLangEnglish);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      int child_argc = 1;
      char name[] = "CmdBench";
      char* argv[] = {name, nullptr};
      DialogProgram child("CmdBench", {"", ""});
      // _Exit passes run's result as the child's status without running destructors.
      std::_Exit(child.run(child_argc, argv, c.work));
    });
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(without_qt_warnings(end.err), c.err);
  }
}

TEST(OpenApplication, APlatformThatOpensGivesTheApplication) {
  const ChildEnd end = in_child([] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "BioCheck";
    char* argv[] = {name, nullptr};
    auto app = open_application("BioCheck", argc, argv);
    // The returned pointer must be the application instance Qt knows.
    std::fputs(app && QApplication::instance() == app.get() ? "created\n" : "none\n", stderr);
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(without_qt_warnings(end.err), "created\n");
}

}  // namespace
