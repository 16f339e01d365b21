/*
 * Tests take_screenshot_option, which finds "--screenshot FOLDER" among the program's arguments
 * and reports a missing folder as an error text. Also tests save_screenshot, which writes a widget
 * as NAME.png into a folder it creates when needed.
 */
#include "platform/gui/screenshot.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QTemporaryDir>
#include <vector>

using namespace platform::gui;

namespace {

// Puts a program name in front as argv[0]; the const_cast only fits the char** parameter.
ScreenshotRequest take(std::vector<const char*> args) {
  args.insert(args.begin(), "ElfView");
  return take_screenshot_option(static_cast<int>(args.size()), const_cast<char**>(args.data()));
}

TEST(Screenshot, OptionNamesTheFolder) {
  EXPECT_FALSE(take({}).folder);
  EXPECT_TRUE(take({}).error.empty());
  EXPECT_EQ(take({"--screenshot", "/tmp/shots"}).folder, "/tmp/shots");
  // The option is found after other words too.
  EXPECT_EQ(take({"x", "--screenshot", "out"}).folder, "out");
  // Both a missing value and an empty one give the error and no folder.
  for (auto args : {std::vector<const char*>{"--screenshot"}, std::vector<const char*>{"--screenshot", ""}}) {
    const ScreenshotRequest missing = take(args);
    EXPECT_FALSE(missing.folder);
    EXPECT_EQ(missing.error, "--screenshot needs the folder to write the images into");
  }
}

TEST(Screenshot, WritesTheWindowAsPngIntoANewFolder) {
  QTemporaryDir dir;
  // Neither "shots" nor "new" exists yet, so the save must create nested folders.
  const std::string folder = dir.filePath(QStringLiteral("shots/new")).toStdString();
  QDialog dialog;
  dialog.setFixedSize(120, 80);
  ASSERT_TRUE(save_screenshot(dialog, folder, QStringLiteral("main")));
  const QImage image(QString::fromStdString(folder + "/main.png"));
  ASSERT_FALSE(image.isNull());
  // Dividing by the device pixel ratio turns a high-DPI image back into the dialog's logical
  // 120x80.
  EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(120, 80));

  // A folder that cannot be made is reported.
  EXPECT_FALSE(save_screenshot(dialog, "/proc/no/such", QStringLiteral("main")));
}

}  // namespace
