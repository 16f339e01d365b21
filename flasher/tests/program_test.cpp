// Flasher started as a user would: its usage, bad command lines and files, no display, and its
// screenshots, in both languages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "program_cases.h"
#include "scratch.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// What Flasher answers besides the rows every dialog program shares: it takes an ELF file and a
// chip text; only the command line's form is refused there.
std::vector<ProgramCase> flasher_cases(const fs::path& dir, bool chinese) {
  const std::string stub = (dir / "short.elf").string();
  const auto say = [&](const std::string& english, const std::string& chinese_text) {
    return "Flasher: " + (chinese ? chinese_text : english) + "\n" +
           (chinese ? "用法请见“Flasher --help”。\n" : "Try 'Flasher --help'.\n");
  };
  EnvChanges shown = language(chinese);
  shown["QT_QPA_PLATFORM"] = "offscreen";
  std::vector<ProgramCase> cases = {
      {"help", {"--help"}, language(chinese, without_display()), 0,
       chinese ? "用法：Flasher [选项] [ELF-FILE [CHIP]]\n通过芯片的升级模式把ELF程序烧写到芯片的闪存"
               : "Usage: Flasher [OPTIONS] [ELF-FILE [CHIP]]\nBurns an ELF program into a chip's flash",
       "", true},
      {"a third argument", {stub, "QV12", "more"}, shown, 2, "",
       say("unexpected argument 'more'", "多余的参数“more”")},
  };
  for (ProgramCase& c : dialog_cases("Flasher", chinese))
    if (c.what != "help" && c.what != "a file it does not take") cases.push_back(c);
  return cases;
}

// Files that are no program to burn, as a user may give them.
std::vector<std::string> files_that_are_no_program(const platform::testing::TempDir& dir) {
  platform::testing::write_file(dir.file("notes.txt"), "not a program");
  platform::testing::write_file(dir.file("short.elf"), "\x7f" "E");
  return {dir.file("missing.elf"), dir.path().string(), dir.file("notes.txt"), dir.file("short.elf")};
}

TEST(FlasherProgram, AnswersEveryStartWithoutCrashing) {
  platform::testing::TempDir dir;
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

// A file that is no program does not end the program before its window opens (started from a
// desktop entry, nobody would read the line): the form opens with the file in its edit box, and
// Start says to choose a valid file.
TEST(FlasherProgram, AFileThatIsNoProgramStillOpensTheForm) {
  platform::testing::TempDir dir;
  EnvChanges shown = without_display();
  shown["QT_QPA_PLATFORM"] = "offscreen";
  shown["TOOLKIT_HOST_DIR"] = dir.path().string();
  const std::vector<std::string> files = files_that_are_no_program(dir);
  for (const std::string& file : {files[0], files[2]}) {
    SCOPED_TRACE(file);
    const ProgramEnd end = run_program(FLASHER_PROGRAM, {file}, shown, "", 3);
    EXPECT_TRUE(end.hung) << "the form waits for its user; ended with " << end.status << ": " << end.err;
    EXPECT_EQ(end.err.find("Flasher:"), std::string::npos) << end.err;
  }
}

// With the command line's file and chip the screenshot draws the form as they open it, instead of
// passing over them.
TEST(FlasherProgram, ScreenshotsOfACommandLineShowTheFormItOpens) {
  platform::testing::TempDir dir;
  for (const std::string& file : files_that_are_no_program(dir)) {
    SCOPED_TRACE(file);
    const fs::path folder = dir.path() / "shots";
    fs::remove_all(folder);
    const ProgramEnd end =
        run_program(FLASHER_PROGRAM, {"--screenshot", folder.string(), file, "QV12 (512K, series 600)"}, without_display());
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(fs::is_regular_file(folder / "Flasher.png"));
    EXPECT_FALSE(fs::exists(folder / "Flasher_burning.png")) << "no demo burn";
  }
}

// A pipe named as the program, with a writer that never writes (or none), must not hold Flasher
// before its form is drawn: the form opens as for any file that cannot be read.
TEST(FlasherProgram, APipeAsTheElfFileDoesNotHoldTheForm) {
  platform::testing::TempDir dir;
  const std::string lonely = dir.file("lonely.elf"), silent = dir.file("silent.elf");
  ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
  const int reader = open(silent.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(silent.c_str(), O_WRONLY);
  for (const std::string& file : {lonely, silent}) {
    SCOPED_TRACE(file);
    const fs::path folder = dir.path() / "shots";
    fs::remove_all(folder);
    const ProgramEnd end = run_program(FLASHER_PROGRAM, {"--screenshot", folder.string(), file}, without_display(), "", 60);
    EXPECT_FALSE(end.hung);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(fs::is_regular_file(folder / "Flasher.png"));
  }
  close(writer);
  close(reader);
}

}  // namespace
