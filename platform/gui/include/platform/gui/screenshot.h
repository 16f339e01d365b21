// The screenshot option of every dialog program: `--screenshot FOLDER` sets the program's
// windows up as a user first sees them, draws each into FOLDER/<name>.png and ends without
// waiting for input, so the look can be reviewed without a display.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "platform/export.h"

namespace platform::gui {

inline constexpr const char* kScreenshotOption = "--screenshot";

struct ScreenshotRequest {
  std::optional<std::string> folder;  // set when the option was given
  std::string error;                  // non-empty when the option was given without a folder
};

// Reads the option from the command line; call it before creating the QApplication. When the
// option is given and QT_QPA_PLATFORM is not set, the program draws offscreen.
TK_EXPORT ScreenshotRequest take_screenshot_option(int argc, char** argv);

// Shows `window`, draws it and writes FOLDER/<name>.png (the folder is created when
// missing). False when the image cannot be written.
TK_EXPORT bool save_screenshot(QWidget& window, const std::string& folder, const QString& name);

}  // namespace platform::gui
