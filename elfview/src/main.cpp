// CElfViewApp: runs the main dialog modally; the program ends when it closes.
#include <QApplication>
#include <cstdio>

#include "elfview_dlg.h"
#include "platform/gui/qt_prompt.h"
#include "platform/gui/screenshot.h"
#include "platform/paths.h"

namespace {

class CElfViewApp {
 public:
  int run(int argc, char** argv) {
    const platform::gui::ScreenshotRequest screenshot = platform::gui::take_screenshot_option(argc, argv);
    if (!screenshot.error.empty()) {
      std::fprintf(stderr, "ElfView: %s\n", screenshot.error.c_str());
      return 2;
    }
    QApplication app(argc, argv);
    if (screenshot.folder) {
      // Pictures only: messages go to the debug output instead of waiting for a user.
      elfview::CElfViewDlg dialog(platform::host_folder());
      if (elfview::write_screenshots(dialog, *screenshot.folder)) return 0;
      std::fprintf(stderr, "ElfView: cannot write the screenshots into %s\n", screenshot.folder->c_str());
      return 1;
    }
    platform::gui::QtPrompt prompt;
    elfview::CElfViewDlg dialog(platform::host_folder());
    prompt.set_owner(&dialog);
    dialog.exec();
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) { return CElfViewApp().run(argc, argv); }
