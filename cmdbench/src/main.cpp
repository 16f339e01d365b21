// CCmdBenchApp: runs the main dialog modally; the program ends when it closes. FpMatch and the
// display file are in the program's own folder.
#include <QApplication>
#include <cstdio>
#include <string>

#include "cmdbench_dlg.h"
#include "platform/gui/screenshot.h"
#include "platform/paths.h"

namespace {

class CCmdBenchApp {
 public:
  int run(int argc, char** argv) {
    const platform::gui::ScreenshotRequest screenshot = platform::gui::take_screenshot_option(argc, argv);
    if (!screenshot.error.empty()) {
      std::fprintf(stderr, "CmdBench: %s\n", screenshot.error.c_str());
      return 2;
    }
    QApplication app(argc, argv);
    // The program's folder without its trailing separator.
    std::string folder = platform::host_folder();
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    cmdbench::CCmdBenchDlg dialog(folder);
    if (screenshot.folder) {
      if (cmdbench::write_screenshots(dialog, *screenshot.folder)) return 0;
      std::fprintf(stderr, "CmdBench: cannot write the screenshots into %s\n", screenshot.folder->c_str());
      return 1;
    }
    dialog.exec();
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) { return CCmdBenchApp().run(argc, argv); }
