// BioCheck started as a user would: its usage, bad command lines, no display, screenshots that
// cannot be written, and the screenshot of a passing run.
#include <QImage>
#include <filesystem>

#include "program_cases.h"
#include "scratch.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

TEST(BioCheckProgram, AnswersEveryStartWithoutCrashing) {
  for (const bool chinese : {false, true}) expect_cases(BIOCHECK_PROGRAM, dialog_cases("BioCheck", chinese));
}

// The screenshot shows what the program does: the steps of a run that passed on the bench, not
// an idle window with an empty list.
TEST(BioCheckProgram, ScreenshotShowsAPassingRun) {
  platform::testing::TempDir dir;
  const fs::path folder = dir.path() / "shots";
  const ProgramEnd end = run_program(BIOCHECK_PROGRAM, {"--screenshot", folder.string()}, without_display());
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_NE(end.out.find("[VESK]--SN=HHN97918ABCD,Ver=RE5131Z_OV0.09\n"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("[VESK]!!! Test Success !!!\n"), std::string::npos) << end.out;
  for (const char* name : {"CDlgMsg_pass.png", "CDlgMsg_fail.png"}) EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;

  // The list, the top half of the window, holds text: dark pixels on its white.
  const QImage shot(QString::fromStdString((folder / "BioCheck.png").string()));
  ASSERT_FALSE(shot.isNull());
  int dark = 0;
  for (int y = 0; y < shot.height() / 2; ++y)
    for (int x = 0; x < shot.width(); ++x) dark += qGray(shot.pixel(x, y)) < 96;
  EXPECT_GT(dark, 500) << "the list's lines";
}

}  // namespace
