// SensorBench: runs the main dialog modally; the program ends when it closes.
#include <QApplication>
#include <cstdio>

#include "platform/gui/qt_prompt.h"
#include "platform/gui/screenshot.h"
#include "platform/paths.h"
#include "screenshot_run.h"
#include "sensorbench_dlg.h"

int main(int argc, char** argv) {
  const platform::gui::ScreenshotRequest screenshot = platform::gui::take_screenshot_option(argc, argv);
  if (!screenshot.error.empty()) {
    std::fprintf(stderr, "SensorBench: %s\n", screenshot.error.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  if (screenshot.folder) {
    if (sensorbench::run_screenshot(*screenshot.folder)) return 0;
    std::fprintf(stderr, "SensorBench: cannot write the screenshot into %s\n", screenshot.folder->c_str());
    return 1;
  }
  sensorbench::CSensorBenchDlg dialog(platform::host_folder());
  platform::gui::QtPrompt prompt(&dialog);
  dialog.exec();
  return 0;
}
