/*
 * Wraps the command-line parser for GUI programs. It adds a screenshot option, and before any
 * window exists it checks that a display platform is reachable. start parses the command line and
 * decides whether to go on. run calls start, then creates the QApplication and calls the work
 * inside run_guarded, giving either the parser's status or the work's. While the QApplication is
 * built, a temporary Qt message handler turns Qt's fatal platform message into one line in the
 * user's language and the failure status.
 */
#include "platform/gui/dialog_program.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/gui/screenshot.h"

namespace platform::gui {
namespace {

const cli::Text kScreenshotHelp{"draw the windows into FOLDER/<name>.png and end; needs no display",
                                "把窗口画到 FOLDER/<名称>.png 后结束；不需要显示器"};
const cli::Text kNoDisplay{
    "no display to show the window on: DISPLAY and WAYLAND_DISPLAY are not set "
    "(QT_QPA_PLATFORM chooses another platform; --screenshot FOLDER draws the windows into files)",
    "没有可以显示窗口的显示器：DISPLAY 和 WAYLAND_DISPLAY 都没有设置"
    "（QT_QPA_PLATFORM 可选择其他平台；--screenshot FOLDER 把窗口画到文件里）"};
const cli::Text kScreenshotFailed{"cannot write the screenshots into {}", "无法把截图写入 {}"};
const cli::Text kCannotOpenDisplay{"cannot open the display: {}", "无法打开显示器：{}"};

// A variable set to an empty string counts as unset.
bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The program whose QApplication is being created, for the message handler below.
std::mutex starting_lock;
// Globals because a Qt message handler is a bare function pointer with no context; starting_lock
// guards them for the whole of open_application.
std::string starting_program;
QtMessageHandler previous_handler = nullptr;

// While the QApplication is created: Qt ends the process on a platform it cannot open; the
// program says why in its own words and ends with its failure status instead.
void starting_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler) previous_handler(type, context, message);
    return;
  }
  // Only the first line of Qt's message is kept.
  const std::string text = message.section(QLatin1Char('\n'), 0, 0).toStdString();
  const std::string line = starting_program + ": " + cli::fill(kCannotOpenDisplay, {text}) + "\n";
  std::fputs(line.c_str(), stderr);
  // _Exit runs no destructors or atexit handlers, so every stream is flushed by hand first.
  std::fflush(nullptr);
  std::_Exit(cli::kExitFailed);
}

}  // namespace

DialogProgram::DialogProgram(std::string name, cli::Text summary, std::vector<cli::ArgumentSpec> arguments,
                             std::ostream& out, std::ostream& err)
    : err_(err),
      line_({std::move(name), std::move(summary), {{kScreenshotOption, "FOLDER", kScreenshotHelp}},
             std::move(arguments), {}},
            out, err) {}

bool DialogProgram::start(int argc, char** argv) {
  if (!line_.parse(argc, argv)) return false;
  if (line_.has(kScreenshotOption)) {
    // The one home of what the option sets up (the offscreen platform).
    screenshot_folder_ = take_screenshot_option(argc, argv).folder;
    return true;
  }
  if (!is_set("QT_QPA_PLATFORM") && !is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) {
    line_.fail(cli::in_user_language(kNoDisplay));
    return false;
  }
  return true;
}

int DialogProgram::run(int& argc, char** argv, const std::function<int()>& work) {
  if (!start(argc, argv)) return status();
  const std::string& name = line_.usage().program;
  return cli::run_guarded(name, err_, [&] {
    // app is held until work returns, so work always runs with a live QApplication.
    const auto app = open_application(name, argc, argv);
    return work();
  });
}

int DialogProgram::screenshots_written(bool written) {
  if (written) return cli::kExitDone;
  return line_.fail(cli::fill(kScreenshotFailed, {screenshot_folder_.value_or("")}));
}

std::unique_ptr<QApplication> open_application(std::string_view program, int& argc, char** argv) {
  std::lock_guard lock(starting_lock);
  starting_program = program;
  previous_handler = qInstallMessageHandler(starting_handler);
  auto app = std::make_unique<QApplication>(argc, argv);
  // Restored once the constructor returns; on a platform failure it never returns, because
  // starting_handler ends the process.
  qInstallMessageHandler(previous_handler);
  return app;
}

}  // namespace platform::gui
