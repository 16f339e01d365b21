/*
 * Finds the screenshot option among the raw arguments and draws windows into PNG files.
 * take_screenshot_option records the folder given after the first occurrence, or an error when it
 * is missing or empty. It also selects the offscreen platform unless one is set, which takes
 * effect only before the QApplication is created.
 */
#include "platform/gui/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdlib>
#include <cstring>

namespace platform::gui {

ScreenshotRequest take_screenshot_option(int argc, char** argv) {
  ScreenshotRequest request;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kScreenshotOption) != 0) continue;
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      request.error = std::string(kScreenshotOption) + " needs the folder to write the images into";
      return request;
    }
    request.folder = argv[i + 1];
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return request;
  }
  return request;
}

bool save_screenshot(QWidget& window, const std::string& folder, const QString& name) {
  const QDir dir(QString::fromStdString(folder));
  // Creates the folder and its parents, failing when it cannot.
  if (!dir.mkpath(QStringLiteral("."))) return false;
  window.show();
  // Lets the shown window lay out and paint before grab renders it.
  QApplication::processEvents();
  return window.grab().save(dir.filePath(name + QStringLiteral(".png")), "PNG");
}

}  // namespace platform::gui
