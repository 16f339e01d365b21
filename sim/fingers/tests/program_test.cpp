// fingers_bmp started as a user would: its usage, and every refusal before it writes a file.
#include <filesystem>
#include <fstream>

#include "program_cases.h"
#include "scratch.h"

using namespace testsupport;

namespace {

// Each test gets a scratch folder of its own, holding only "file.txt", so a case can name a path
// that exists but is not a folder, and the count of entries afterwards shows whether anything was
// written.
class FingersBmpProgram : public ::testing::Test {
 protected:
  // Members are initialised before SetUp runs, so dir already names the scratch folder here; the
  // file written is the folder's one entry, the count of 1 checked after the refusals.
  void SetUp() override { std::ofstream(dir / "file.txt") << "not a folder"; }
  // One folder a test: the tests may run at the same time.
  platform::testing::TempDir scratch;
  // Declared after scratch so it is initialised after it: members are built in declaration order,
  // and swapping the two would read the path of a folder not yet made.
  const std::filesystem::path dir = scratch.path();
};

TEST_F(FingersBmpProgram, RefusesBadArgumentsBeforeWriting) {
  // Three paths: the scratch folder itself, the file SetUp wrote, and "none", which nothing
  // creates.
  const std::string folder = dir.string(), file = (dir / "file.txt").string(), none = (dir / "none").string();
  // Every refusal's error ends with this hint, so the expected messages are built by appending it.
  const std::string hint = "\nTry 'fingers_bmp --help'.\n";
  const std::string zh_hint = "\n用法请见“fingers_bmp --help”。\n";
  const EnvChanges en = language(false), zh = language(true);
  // Each case gives its name, arguments, environment, exit status, standard output and standard
  // error; help ends with 0, refusals of arguments with 2. The negative seed is reported against
  // the full range of a 64-bit unsigned number.
  const std::vector<ProgramCase> cases = {
      {"help", {"--help"}, en, 0, "Usage: fingers_bmp [OPTIONS] FOLDER [FLOW-SEED [DETAIL-SEED [IMPRESSIONS]]]\n", "",
       true},
      {"help in Chinese", {"--help"}, zh, 0, "用法：fingers_bmp [选项] FOLDER [FLOW-SEED [DETAIL-SEED [IMPRESSIONS]]]\n",
       "", true},
      {"nothing", {}, en, 2, "", "fingers_bmp: missing FOLDER" + hint},
      {"missing folder", {none}, en, 2, "", "fingers_bmp: folder '" + none + "' does not exist" + hint},
      {"missing folder in Chinese", {none}, zh, 2, "", "fingers_bmp: 文件夹“" + none + "”不存在" + zh_hint},
      {"a file for the folder", {file}, en, 2, "", "fingers_bmp: '" + file + "' is not a folder" + hint},
      {"seed that is no number", {folder, "abc"}, en, 2, "", "fingers_bmp: FLOW-SEED 'abc' is not a number" + hint},
      {"seed in Chinese", {folder, "abc"}, zh, 2, "", "fingers_bmp: FLOW-SEED“abc”不是数字" + zh_hint},
      {"negative seed", {folder, "-3"}, en, 2, "",
       "fingers_bmp: FLOW-SEED -3 is out of range (0 to 18446744073709551615)" + hint},
      {"second seed", {folder, "1", "1.5"}, en, 2, "", "fingers_bmp: DETAIL-SEED '1.5' is not a number" + hint},
      {"no impressions", {folder, "1", "1", "0"}, en, 2, "",
       "fingers_bmp: IMPRESSIONS 0 is out of range (1 to 100)" + hint},
      {"too many impressions", {folder, "1", "1", "101"}, en, 2, "",
       "fingers_bmp: IMPRESSIONS 101 is out of range (1 to 100)" + hint},
      {"one argument too many", {folder, "1", "1", "1", "1"}, en, 2, "",
       "fingers_bmp: unexpected argument '1'" + hint},
      {"unknown option", {"--seed", "3", folder}, en, 2, "", "fingers_bmp: unknown option '--seed'" + hint},
  };
  expect_cases(FINGERS_BMP, cases);
  // Nothing was written by any of them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

// Status 1, not 2: the arguments pass and only the writing fails, after "1: " has already reached
// standard output.
TEST_F(FingersBmpProgram, AFolderItCannotWriteIsAFailure) {
  // /proc takes no new files, even from root.
  expect_cases(FINGERS_BMP, {{"unwritable folder", {"/proc", "1", "1", "1"}, language(false), 1, "1: ",
                              "fingers_bmp: cannot write the files in /proc\n", true},
                             {"unwritable folder in Chinese", {"/proc", "1", "1", "1"}, language(true), 1, "1: ",
                              "fingers_bmp: 无法在 /proc 中写入文件\n", true}});
}

// The first file's failure once went unnoticed when the next one was written.
TEST_F(FingersBmpProgram, AFailedMasterImageIsNotLostBehindTheOthers) {
  // A folder of the same name means opening master.bmp as a file for writing fails.
  std::filesystem::create_directory(dir / "master.bmp");  // in the way of the file
  const ProgramEnd end = run_program(FINGERS_BMP, {dir.string(), "1", "1", "1"}, language(false));
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err, "fingers_bmp: cannot write the files in " + dir.string() + "\n");
  // The later files still exist, so the program goes on after the first failed write and reports
  // it at the end with status 1.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "adjust.bmp"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "1_frame.bmp"));
}

// Four impressions by default, and the seed "0x2" gives the same output as "2" with a detail seed
// of "1", as the second run checks.
TEST_F(FingersBmpProgram, TheFlowSeedAloneKeepsTheDetailSeedsDefault) {
  const ProgramEnd end = run_program(FINGERS_BMP, {dir.string(), "0x2"});
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.err, "");
  // Four impressions by default, one line each.
  EXPECT_EQ(std::count(end.out.begin(), end.out.end(), '\n'), 4);
  for (const char* name : {"master.bmp", "adjust.bmp", "4_contact.bmp", "4_frame.bmp"})
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
  // No fifth frame: the default is exactly four impressions.
  EXPECT_FALSE(std::filesystem::exists(dir / "5_frame.bmp"));
  // The same as with the detail seed written out.
  const std::filesystem::path again = dir / "again";
  // A second folder, so the first run's files cannot be mistaken for the second's; only standard
  // output is compared.
  std::filesystem::create_directory(again);
  EXPECT_EQ(run_program(FINGERS_BMP, {again.string(), "2", "1"}).out, end.out);
}

}  // namespace
