// ElfView started as a user would: its usage, bad command lines, no display, and its screenshots.
#include <filesystem>

#include "program_cases.h"

using namespace testsupport;

namespace {

TEST(ElfViewProgram, AnswersEveryStartWithoutCrashing) {
  for (const bool chinese : {false, true}) expect_cases(ELFVIEW_PROGRAM, dialog_cases("ElfView", chinese));
}

TEST(ElfViewProgram, ScreenshotsNeedNoDisplay) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "elfview-program-shots";
  std::filesystem::remove_all(folder);
  const ProgramEnd end = run_program(ELFVIEW_PROGRAM, {"--screenshot", folder.string()}, without_display());
  EXPECT_EQ(end.status, 0) << end.err;
  for (const char* name : {"ElfView.png", "CDlgSetKey.png", "CDlgReg.png"})
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
  std::filesystem::remove_all(folder);
}

}  // namespace
