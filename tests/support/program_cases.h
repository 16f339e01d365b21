// Tables of runs of a built program and what each must answer, for tests of its command line;
// and the rows every dialog program answers alike. Include it in GoogleTest programs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.h"

namespace testsupport {

struct ProgramCase {
  std::string what;
  std::vector<std::string> args;
  EnvChanges env;
  int status;
  std::string out;          // all of standard output, or its start with out_starts
  std::string err;          // all of standard error, or its end with err_ends
  bool out_starts = false;
  bool err_ends = false;    // for runs where Qt or a library may write lines before the program's
};

// The language setting of a case: Chinese or English texts.
inline EnvChanges language(bool chinese, EnvChanges env = {}) {
  env["TOOLKIT_LANG_ID"] = chinese ? "2052" : "1033";
  return env;
}

inline void expect_cases(const std::string& program, const std::vector<ProgramCase>& cases) {
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramEnd end = run_program(program, c.args, c.env);
    EXPECT_FALSE(end.hung);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, c.status) << end.err;
    if (c.out_starts) {
      EXPECT_TRUE(end.out.starts_with(c.out)) << end.out;
    } else {
      EXPECT_EQ(end.out, c.out);
    }
    if (c.err_ends) {
      EXPECT_TRUE(end.err.ends_with(c.err)) << end.err;
    } else {
      EXPECT_EQ(end.err, c.err);
    }
  }
}

// What every dialog program answers, in one language: --help, bad command lines, no display, a
// display that does not answer, and screenshots that cannot be written.
inline std::vector<ProgramCase> dialog_cases(const std::string& name, bool chinese) {
  const EnvChanges lang = language(chinese);
  EnvChanges no_display = without_display();
  EnvChanges dead_display = without_display();
  dead_display["DISPLAY"] = "/nonexistent/display:7";
  const std::string hint = chinese ? "用法请见“" + name + " --help”。\n" : "Try '" + name + " --help'.\n";
  const auto say = [&](const std::string& english, const std::string& chinese_text) {
    return name + ": " + (chinese ? chinese_text : english) + "\n";
  };
  const std::string qt_says =
      "This application failed to start because no Qt platform plugin could be initialized. Reinstalling the "
      "application may fix this problem.";
  std::vector<ProgramCase> cases = {
      {"help", {"--help"}, no_display, 0,
       (chinese ? "用法：" : "Usage: ") + name + (chinese ? " [选项]\n" : " [OPTIONS]\n"), "", true},
      {"unknown option", {"--frob"}, {}, 2, "",
       say("unknown option '--frob'", "未知选项“--frob”") + hint},
      {"a file it does not take", {"/bin/sh"}, {}, 2, "",
       say("unexpected argument '/bin/sh'", "多余的参数“/bin/sh”") + hint},
      {"screenshot without its folder", {"--screenshot"}, {}, 2, "",
       say("option '--screenshot' needs a value (FOLDER)", "选项“--screenshot”需要一个值（FOLDER）") + hint},
      {"no display", {}, no_display, 1, "",
       say("no display to show the window on: DISPLAY and WAYLAND_DISPLAY are not set (QT_QPA_PLATFORM chooses "
           "another platform; --screenshot FOLDER draws the windows into files)",
           "没有可以显示窗口的显示器：DISPLAY 和 WAYLAND_DISPLAY 都没有设置（QT_QPA_PLATFORM "
           "可选择其他平台；--screenshot FOLDER 把窗口画到文件里）")},
      {"a display that does not answer", {}, dead_display, 1, "",
       say("cannot open the display: " + qt_says, "无法打开显示器：" + qt_says), false, true},
      // The program works before it draws: its console lines may come first.
      {"screenshots into a folder that cannot be made", {"--screenshot", "/proc/none/shots"}, no_display, 1, "",
       say("cannot write the screenshots into /proc/none/shots", "无法把截图写入 /proc/none/shots"), true, true},
  };
  for (ProgramCase& c : cases) c.env.insert(lang.begin(), lang.end());
  return cases;
}

}  // namespace testsupport
