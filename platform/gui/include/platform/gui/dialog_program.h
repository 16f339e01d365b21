// The start of every dialog program: its command line (`--help`, `--screenshot FOLDER`), the
// check that a window can be shown at all, and the QApplication, which ends the program with a
// readable message instead of aborting inside Qt when the display cannot be opened.
#pragma once

#include <QApplication>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/export.h"

namespace platform::gui {

class TK_EXPORT DialogProgram {
 public:
  // `name` starts the usage and every message; `summary` says what the program does;
  // `arguments` are the words it takes besides the options (none by default).
  DialogProgram(std::string name, cli::Text summary, std::vector<cli::ArgumentSpec> arguments = {},
                std::ostream& out = std::cout, std::ostream& err = std::cerr);

  // Reads the command line. False when the program ends here, with status(): after --help, a bad
  // command line, or when there is no display to show the window on (neither DISPLAY nor
  // WAYLAND_DISPLAY set, nor QT_QPA_PLATFORM; --screenshot needs none).
  bool start(int argc, char** argv);
  int status() const { return line_.status(); }

  // The arguments, and the checks of their values (files, numbers) after start().
  cli::CommandLine& command_line() { return line_; }

  // The folder of --screenshot, when it was given.
  const std::optional<std::string>& screenshot_folder() const { return screenshot_folder_; }

  // The program: start(), then the QApplication (open_application) and `work`, which shows the
  // windows or writes the screenshots and gives the status; an exception that escapes it ends
  // the program with a line and kExitFailed.
  int run(int& argc, char** argv, const std::function<int()>& work);

  // The status after writing the screenshots: kExitDone, or kExitFailed with a line saying so.
  int screenshots_written(bool written);

 private:
  std::ostream& err_;
  cli::CommandLine line_;
  std::optional<std::string> screenshot_folder_;
};

// Creates the program's QApplication. When Qt cannot open its platform (a display that does not
// answer), "<program>: cannot open the display: <what Qt says>" goes to standard error and the
// process ends with kExitFailed.
TK_EXPORT std::unique_ptr<QApplication> open_application(std::string_view program, int& argc, char** argv);

}  // namespace platform::gui
