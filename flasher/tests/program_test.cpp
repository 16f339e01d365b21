// Flasher's command line, run as a program: the usage text and the readable refusals of bad
// arguments, in the user's language, with a non-zero exit and no window.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "scratch.h"

namespace flasher {
namespace {

using platform::testing::read_file;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::testing::write_file;

struct Ran {
  int status = -1;
  std::string output;  // standard output and error
};

class Program : public ::testing::Test {
 protected:
  Ran Run(std::vector<std::string> args, const char* lang = "1033") {
    const ScopedEnv language("TOOLKIT_LANG_ID", lang);
    // No display: a window that opened by mistake ends the test with a failure, not a hang.
    const ScopedEnv platform("QT_QPA_PLATFORM", "minimal");
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 </dev/null", FLASHER_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_.file("out.txt");
    const platform::ProcessExit exit = platform::run_process(argv, out);
    EXPECT_EQ(exit.kind, platform::ProcessExit::Kind::Exited);
    return {exit.code, read_file(out)};
  }
  TempDir dir_;
};

TEST_F(Program, HelpPrintsTheUsage) {
  const Ran ran = Run({"--help"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.output.substr(0, ran.output.find('\n')), "Usage: Flasher [ELF-FILE [CHIP]]");
  const Ran chinese = Run({"--help"}, "2052");
  EXPECT_EQ(chinese.output.substr(0, chinese.output.find('\n')), "用法: Flasher [ELF文件 [芯片]]");
}

TEST_F(Program, BadFilesAreRefusedInTheUsersLanguage) {
  write_file(dir_.file("notes.txt"), "not a program");
  write_file(dir_.file("short.elf"), "\x7f" "E");
  const std::string missing = dir_.file("missing.elf"), folder = dir_.path().string();
  struct Case {
    std::string file, english, chinese;
  } cases[] = {
      {missing, "Flasher: " + missing + " does not exist\n", "Flasher: " + missing + " 不存在\n"},
      {folder, "Flasher: cannot read " + folder + "\n", "Flasher: 无法读取 " + folder + "\n"},
      {dir_.file("notes.txt"), "Flasher: " + dir_.file("notes.txt") + " is not an ELF file\n",
       "Flasher: " + dir_.file("notes.txt") + " 不是 ELF 文件\n"},
      {dir_.file("short.elf"), "Flasher: " + dir_.file("short.elf") + " is not an ELF file\n",
       "Flasher: " + dir_.file("short.elf") + " 不是 ELF 文件\n"},
  };
  for (const Case& c : cases) {
    const Ran english = Run({c.file});
    EXPECT_EQ(english.status, 2) << c.file;
    EXPECT_EQ(english.output, c.english);
    const Ran chinese = Run({c.file, "QV12"}, "2052");
    EXPECT_EQ(chinese.status, 2) << c.file;
    EXPECT_EQ(chinese.output, c.chinese);
  }
}

TEST_F(Program, UnknownOptionsAndExtraArgumentsGiveTheUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-x"}, std::vector<std::string>{"a.elf", "QV12", "more"}}) {
    const Ran ran = Run(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.output.substr(0, ran.output.find('\n')), "Usage: Flasher [ELF-FILE [CHIP]]");
  }
  const Ran no_folder = Run({"--screenshot"});
  EXPECT_EQ(no_folder.status, 2);
  EXPECT_EQ(no_folder.output, "Flasher: --screenshot needs the folder to write the images into\n");
}

}  // namespace
}  // namespace flasher
