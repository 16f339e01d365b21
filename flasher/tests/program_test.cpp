// Flasher started as a user would: its usage, bad command lines and files, no display, and its
// screenshots, in both languages.
#include <filesystem>

#include "program_cases.h"
#include "scratch.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// What Flasher answers besides the rows every dialog program shares: it takes an ELF file and a
// chip text, and refuses files it cannot burn.
std::vector<ProgramCase> flasher_cases(const fs::path& dir, bool chinese) {
  const std::string missing = (dir / "missing.elf").string(), folder = dir.string(),
                    text = (dir / "notes.txt").string(), stub = (dir / "short.elf").string();
  const auto say = [&](const std::string& english, const std::string& chinese_text) {
    return "Flasher: " + (chinese ? chinese_text : english) + "\n" +
           (chinese ? "用法请见“Flasher --help”。\n" : "Try 'Flasher --help'.\n");
  };
  // A display to draw on, so that the files are what is refused.
  EnvChanges shown = language(chinese);
  shown["QT_QPA_PLATFORM"] = "offscreen";
  std::vector<ProgramCase> cases = {
      {"help", {"--help"}, language(chinese, without_display()), 0,
       chinese ? "用法：Flasher [选项] [ELF-FILE [CHIP]]\n通过芯片的升级模式把ELF程序烧写到芯片的闪存"
               : "Usage: Flasher [OPTIONS] [ELF-FILE [CHIP]]\nBurns an ELF program into a chip's flash",
       "", true},
      {"a missing file", {missing, "QV12"}, shown, 2, "",
       say("file '" + missing + "' does not exist", "文件“" + missing + "”不存在")},
      {"a folder", {folder}, shown, 2, "",
       say("'" + folder + "' is a folder, not a file", "“" + folder + "”是文件夹，不是文件")},
      {"a text file", {text}, shown, 2, "", say("'" + text + "' is not an ELF file", "“" + text + "”不是ELF文件")},
      {"a file shorter than the ELF mark", {stub}, shown, 2, "",
       say("'" + stub + "' is not an ELF file", "“" + stub + "”不是ELF文件")},
      {"a third argument", {stub, "QV12", "more"}, shown, 2, "",
       say("unexpected argument 'more'", "多余的参数“more”")},
  };
  // The file is checked once the application is there: Qt may have written a line first.
  for (ProgramCase& c : cases) c.err_ends = c.status == 2 && c.what != "a third argument";
  for (ProgramCase& c : dialog_cases("Flasher", chinese))
    if (c.what != "help" && c.what != "a file it does not take") cases.push_back(c);
  return cases;
}

TEST(FlasherProgram, AnswersEveryStartWithoutCrashing) {
  platform::testing::TempDir dir;
  platform::testing::write_file(dir.file("notes.txt"), "not a program");
  platform::testing::write_file(dir.file("short.elf"), "\x7f" "E");
  for (const bool chinese : {false, true}) expect_cases(FLASHER_PROGRAM, flasher_cases(dir.path(), chinese));
}

TEST(FlasherProgram, ScreenshotsNeedNoDisplayAndShowTheBurn) {
  platform::testing::TempDir dir;
  const fs::path folder = dir.path() / "shots";
  const ProgramEnd end = run_program(FLASHER_PROGRAM, {"--screenshot", folder.string()}, without_display());
  EXPECT_EQ(end.status, 0) << end.err;
  for (const char* name : {"Flasher.png", "Flasher_burning.png", "Flasher_burnt.png"})
    EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
}

}  // namespace
