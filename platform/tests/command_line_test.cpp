/*
 * Tests the cli CommandLine: help and error text in English and Chinese, option and argument
 * parsing, number and path checks, exit statuses, run_guarded and fill. Each test fixes the
 * language through Language, and parse or PathChecks::check capture what a CommandLine writes to
 * its out and err streams, so the exact text can be compared. Tests on permissions run their check
 * in a child process that gives up root.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/language.h"
#include "scratch.h"

using namespace platform::cli;
using platform::testing::TempDir;
using platform::testing::write_file;

namespace {

// A small program: one option with a value, one without, a required and an optional argument.
Usage sample_usage() {
  // Fields in order: program name, description as an English and Chinese Text, options as name,
  // value name and help (an empty value name makes a flag), arguments as name, whether required
  // and help, then closing details.
  return {"sample",
          {"Does a sample thing.", "做一件示例的事。"},
          {{"--out", "FOLDER", {"where to write", "写到哪里"}}, {"--quiet", "", {"say nothing", "不输出"}}},
          {{"INPUT", true, {"the file to read", "要读的文件"}}, {"COUNT", false, {"how many", "多少个"}}},
          {"Exit status: 0 done, 1 failed, 2 bad arguments.", "退出状态：0 完成，1 失败，2 参数错误。"}};
}

// Fixes the language for one test.
class Language {
 public:
  explicit Language(bool chinese) {
    // A fixed id overrides the environment for system_default_lang_id; the destructor clears it
    // rather than restoring an earlier one.
    platform::set_system_default_lang_id(chinese ? platform::kLangChinese : platform::kLangEnglish);
  }
  ~Language() { platform::set_system_default_lang_id(std::nullopt); }
};

struct Parsed {
  bool go_on;
  int status;
  std::string out, err;
};

Parsed parse(std::vector<const char*> words, Usage usage = sample_usage()) {
  // The program name goes in front as the first word, as the system passes it.
  words.insert(words.begin(), "sample");
  std::ostringstream out, err;
  CommandLine line(std::move(usage), out, err);
  const bool go_on = line.parse(static_cast<int>(words.size()), words.data());
  return {go_on, line.status(), out.str(), err.str()};
}

TEST(CommandLine, HelpWritesTheUsageInTheUsersLanguage) {
  // Help lines are padded to the longest option with its value: "--out FOLDER" is 12 characters,
  // so each help text starts at column 2 + 12 + 2 = 16. A required argument is shown bare, an
  // optional one in brackets.
  const std::string english =
      "Usage: sample [OPTIONS] INPUT [COUNT]\n"
      "Does a sample thing.\n"
      "\n"
      "Arguments:\n"
      "  INPUT  the file to read\n"
      "  COUNT  how many\n"
      "\n"
      "Options:\n"
      "  --out FOLDER  where to write\n"
      "  --quiet       say nothing\n"
      "  --help        show this help and end\n"
      "\n"
      "Exit status: 0 done, 1 failed, 2 bad arguments.\n";
  const std::string chinese =
      "用法：sample [选项] INPUT [COUNT]\n"
      "做一件示例的事。\n"
      "\n"
      "参数：\n"
      "  INPUT  要读的文件\n"
      "  COUNT  多少个\n"
      "\n"
      "选项：\n"
      "  --out FOLDER  写到哪里\n"
      "  --quiet       不输出\n"
      "  --help        显示本帮助后结束\n"
      "\n"
      "退出状态：0 完成，1 失败，2 参数错误。\n";
  for (const bool in_chinese : {false, true}) {
    // Each Language lives for one pass of the loop, so both help texts are checked in turn.
    Language language(in_chinese);
    // --help wins over mistakes anywhere on the line, and needs none of the arguments.
    for (auto words : {std::vector<const char*>{"--help"}, std::vector<const char*>{"--bogus", "--help"},
                       std::vector<const char*>{"a", "b", "c", "--help"}}) {
      const Parsed p = parse(words);
      EXPECT_FALSE(p.go_on);
      // --help stops the program from going on, yet counts as done with nothing on err; its own
      // line in the option list comes from CommandLine, not from the Usage.
      EXPECT_EQ(p.status, kExitDone);
      EXPECT_EQ(p.out, in_chinese ? chinese : english);
      EXPECT_EQ(p.err, "");
    }
  }
}

TEST(CommandLine, NoArgumentsAndNoDetailsLeaveTheirParagraphsOut) {
  Language language(false);
  const Parsed p = parse({"--help"}, Usage{"bare", {"Bare.", "空。"}, {}, {}, {}});
  // With one option the column is 6 wide, and neither an Arguments paragraph nor a closing blank
  // line with details appears.
  EXPECT_EQ(p.out, "Usage: bare [OPTIONS]\nBare.\n\nOptions:\n  --help  show this help and end\n");
}

TEST(CommandLine, BadCommandLinesAreRefusedWithOneLineAndTheHint) {
  struct Case {
    std::vector<const char*> words;
    const char* english;
    const char* chinese;
  };
  // An empty word or another option after --out is not taken as its value. A flag given twice, a
  // third argument, or no INPUT even with options present each refuse the line.
  const Case cases[] = {
      {{"--bogus", "in"}, "unknown option '--bogus'", "未知选项“--bogus”"},
      {{"in", "-x"}, "unknown option '-x'", "未知选项“-x”"},
      {{"in", "--out"}, "option '--out' needs a value (FOLDER)", "选项“--out”需要一个值（FOLDER）"},
      {{"--out", "", "in"}, "option '--out' needs a value (FOLDER)", "选项“--out”需要一个值（FOLDER）"},
      {{"--out", "--quiet", "in"}, "option '--out' needs a value (FOLDER)", "选项“--out”需要一个值（FOLDER）"},
      {{"--quiet", "in", "--quiet"}, "option '--quiet' is given twice", "选项“--quiet”重复给出"},
      {{"in", "3", "extra"}, "unexpected argument 'extra'", "多余的参数“extra”"},
      {{}, "missing INPUT", "缺少参数 INPUT"},
      {{"--out", "dir"}, "missing INPUT", "缺少参数 INPUT"},
  };
  for (const bool in_chinese : {false, true}) {
    Language language(in_chinese);
    for (const Case& c : cases) {
      const Parsed p = parse(c.words);
      EXPECT_FALSE(p.go_on) << c.english;
      EXPECT_EQ(p.status, kExitBadArguments) << c.english;
      EXPECT_EQ(p.out, "");
      // There is exactly one error line after the program name, then the hint, and nothing reaches
      // out.
      EXPECT_EQ(p.err, in_chinese ? std::string("sample: ") + c.chinese + "\n用法请见“sample --help”。\n"
                                  : std::string("sample: ") + c.english + "\nTry 'sample --help'.\n");
    }
  }
}

TEST(CommandLine, TakesOptionsAndArgumentsInAnyOrder) {
  std::ostringstream out, err;
  CommandLine line(sample_usage(), out, err);
  // Options may follow arguments, and neither "-" alone nor a dash before a digit is read as an
  // option.
  const char* words[] = {"sample", "in.elf", "--out", "-", "--quiet", "-7"};
  ASSERT_TRUE(line.parse(6, words));
  EXPECT_EQ(line.status(), kExitDone);
  EXPECT_EQ(line.value("--out"), "-");  // "-" is a value, not an option
  EXPECT_TRUE(line.has("--quiet"));
  // A flag that was given has an empty value, while an option not given has none at all.
  EXPECT_EQ(line.value("--quiet"), "");
  EXPECT_FALSE(line.value("--help"));
  EXPECT_EQ(line.arguments(), (std::vector<std::string>{"in.elf", "-7"}));  // a negative number is an argument
  EXPECT_EQ(line.argument(1, "4"), "-7");
  // An index past the arguments given yields the default.
  EXPECT_EQ(line.argument(2, "4"), "4");
  EXPECT_EQ(out.str() + err.str(), "");

  // A second parse starts afresh.
  const char* fewer[] = {"sample", "other"};
  ASSERT_TRUE(line.parse(2, fewer));
  EXPECT_FALSE(line.has("--out"));
  EXPECT_EQ(line.arguments(), std::vector<std::string>{"other"});
}

TEST(CommandLine, NumbersAreWholeAndInRange) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
    const char* error;
  };
  // Plain digits are decimal even with leading zeros, 0x or 0X starts hex, and nothing else is
  // allowed around the digits. A minus sign or too many digits counts as out of range, with the
  // text unquoted; any other bad text is quoted as not a number.
  const Case cases[] = {
      {"10", 10, ""},
      {"1000", 1000, ""},
      {"0x10", 16, ""},
      {"0XfF", 255, ""},
      {"0010", 10, ""},
      {"9", std::nullopt, "sample: COUNT 9 is out of range (10 to 1000)"},
      {"1001", std::nullopt, "sample: COUNT 1001 is out of range (10 to 1000)"},
      {"-10", std::nullopt, "sample: COUNT -10 is out of range (10 to 1000)"},
      {"99999999999999999999999", std::nullopt, "sample: COUNT 99999999999999999999999 is out of range (10 to 1000)"},
      {"abc", std::nullopt, "sample: COUNT 'abc' is not a number"},
      {"12x", std::nullopt, "sample: COUNT '12x' is not a number"},
      {"0x", std::nullopt, "sample: COUNT '0x' is not a number"},
      {"0xg", std::nullopt, "sample: COUNT '0xg' is not a number"},
      {"", std::nullopt, "sample: COUNT '' is not a number"},
      {" 12", std::nullopt, "sample: COUNT ' 12' is not a number"},
      {"+12", std::nullopt, "sample: COUNT '+12' is not a number"},
      {"1.5", std::nullopt, "sample: COUNT '1.5' is not a number"},
  };
  Language language(false);
  for (const Case& c : cases) {
    std::ostringstream out, err;
    CommandLine line(sample_usage(), out, err);
    EXPECT_EQ(line.number("COUNT", c.text, 10, 1000), c.value) << c.text;
    EXPECT_EQ(err.str(), c.value ? "" : std::string(c.error) + "\nTry 'sample --help'.\n") << c.text;
    // Only a refused number moves the status to kExitBadArguments.
    EXPECT_EQ(line.status(), c.value ? kExitDone : kExitBadArguments) << c.text;
  }
  // The whole 64-bit range, for seeds.
  std::ostringstream out, err;
  CommandLine line(sample_usage(), out, err);
  // 18446744073709551615 is 2^64 - 1, the largest value; one more overflows and is refused.
  EXPECT_EQ(line.number("SEED", "18446744073709551615", 0, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(line.number("SEED", "18446744073709551616", 0, UINT64_MAX), std::nullopt);

  Language chinese(true);
  std::ostringstream out2, err2;
  CommandLine zh(sample_usage(), out2, err2);
  EXPECT_FALSE(zh.number("COUNT", "abc", 7, 1000));
  EXPECT_FALSE(zh.number("COUNT", "3", 7, 1000));
  // Each refusal writes its own line and hint, and err keeps both.
  EXPECT_EQ(err2.str(),
            "sample: COUNT“abc”不是数字\n用法请见“sample --help”。\n"
            "sample: COUNT 3 超出范围（7 到 1000）\n用法请见“sample --help”。\n");
}

// Files and folders named on the command line.
class PathChecks : public ::testing::Test {
 protected:
  // pipe.elf is a FIFO with an ELF-style name, so only a check on the kind of file can refuse it;
  // short and empty stop before the start that prog.elf has.
  void SetUp() override {
    write_file(dir.path() / "prog.elf", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(40, '\0'));
    write_file(dir.path() / "notes.txt", "hello, world\n");
    write_file(dir.path() / "short", "\x7f" "EL");
    write_file(dir.path() / "empty", "");
    std::filesystem::create_directory(dir.path() / "sub");
    mkfifo((dir.path() / "pipe.elf").c_str(), 0600);
  }
  std::string path(const char* name) const { return dir.file(name); }
  // Runs one check; its error line without the hint.
  template <typename Check>
  std::pair<bool, std::string> check(Check call) {
    std::ostringstream out, err;
    CommandLine line(sample_usage(), out, err);
    const bool ok = call(line);
    std::string text = err.str();
    const std::string hint = "\nTry 'sample --help'.\n";
    // The hint is cut off so each expectation names only its error line, and the status is checked
    // against the result on every call.
    if (text.ends_with(hint)) text.resize(text.size() - hint.size());
    EXPECT_EQ(line.status(), ok ? kExitDone : kExitBadArguments);
    return {ok, text};
  }
  TempDir dir;
};

TEST_F(PathChecks, FolderMustExistAndBeAFolder) {
  Language language(false);
  using R = std::pair<bool, std::string>;
  EXPECT_EQ(check([&](CommandLine& l) { return l.existing_folder(path("sub")); }), R(true, ""));
  EXPECT_EQ(check([&](CommandLine& l) { return l.existing_folder(path("none")); }),
            R(false, "sample: folder '" + path("none") + "' does not exist"));
  // A path through a regular file counts as missing, not as the wrong kind.
  EXPECT_EQ(check([&](CommandLine& l) { return l.existing_folder(path("notes.txt/x")); }),
            R(false, "sample: folder '" + path("notes.txt/x") + "' does not exist"));
  EXPECT_EQ(check([&](CommandLine& l) { return l.existing_folder(path("notes.txt")); }),
            R(false, "sample: '" + path("notes.txt") + "' is not a folder"));
}

TEST_F(PathChecks, FilesMustBeReadableAndElfFilesStartAsElf) {
  using R = std::pair<bool, std::string>;
  struct Case {
    const char* name;
    R readable;  // readable_file
    R elf;       // elf_file
  };
  Language language(false);
  const auto p = [&](const char* name) { return path(name); };
  // A missing path and a folder get the same message from both checks; only elf_file looks at the
  // bytes.
  const Case cases[] = {
      {"prog.elf", {true, ""}, {true, ""}},
      {"notes.txt", {true, ""}, {false, "sample: '" + p("notes.txt") + "' is not an ELF file"}},
      {"short", {true, ""}, {false, "sample: '" + p("short") + "' is not an ELF file"}},
      {"empty", {true, ""}, {false, "sample: '" + p("empty") + "' is not an ELF file"}},
      {"none", {false, "sample: file '" + p("none") + "' does not exist"},
       {false, "sample: file '" + p("none") + "' does not exist"}},
      {"sub", {false, "sample: '" + p("sub") + "' is a folder, not a file"},
       {false, "sample: '" + p("sub") + "' is a folder, not a file"}},
      // A pipe would hang the program that reads it later.
      {"pipe.elf", {false, "sample: cannot read '" + p("pipe.elf") + "': not a regular file"},
       {false, "sample: cannot read '" + p("pipe.elf") + "': not a regular file"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check([&](CommandLine& l) { return l.readable_file(path(c.name)); }), c.readable) << c.name;
    EXPECT_EQ(check([&](CommandLine& l) { return l.elf_file(path(c.name)); }), c.elf) << c.name;
  }

  Language chinese(true);
  std::ostringstream out, err;
  CommandLine line(sample_usage(), out, err);
  EXPECT_FALSE(line.elf_file(path("notes.txt")));
  EXPECT_FALSE(line.elf_file(path("sub")));
  EXPECT_FALSE(line.existing_folder(path("none")));
  // The three refusals pile up in one err, each with the Chinese hint.
  EXPECT_EQ(err.str(), "sample: “" + path("notes.txt") + "”不是ELF文件\n用法请见“sample --help”。\n" +
                           "sample: “" + path("sub") + "”是文件夹，不是文件\n用法请见“sample --help”。\n" +
                           "sample: 文件夹“" + path("none") + "”不存在\n用法请见“sample --help”。\n");
}

// Runs `check` in a child process; when the tests run as root the child first becomes the user
// "nobody", for whom file permissions hold. True when the child ran and `check` held.
template <typename Check>
bool holds_without_root(Check check) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // setgid comes first because once the user id is no longer root, the group can no longer be
    // changed; exit 2 marks a child that could not drop root.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    // _exit ends the child without running exit handlers or flushing stdio buffers it inherited,
    // and the result travels only as the exit status.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  // The parent counts only a normal exit with status 0, so a failed fork, a failed drop of root or
  // a signal all read as false.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PathChecks, UnreadableFileSaysPermissionDenied) {
  // The temporary folder is opened to everyone so the user the child becomes can reach the file;
  // mode 0 then leaves the file unreadable to anyone but root.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  chmod(path("prog.elf").c_str(), 0);
  const auto refused = [&](bool chinese, const std::string& expected) {
    return holds_without_root([&] {
      // The language is set inside the child, so the parent's setting is untouched.
      platform::set_system_default_lang_id(chinese ? platform::kLangChinese : platform::kLangEnglish);
      std::ostringstream out, err;
      CommandLine line(sample_usage(), out, err);
      return !line.elf_file(path("prog.elf")) && line.status() == kExitBadArguments && err.str() == expected;
    });
  };
  EXPECT_TRUE(refused(false, "sample: cannot read '" + path("prog.elf") + "': permission denied\nTry 'sample --help'.\n"));
  EXPECT_TRUE(refused(true, "sample: 无法读取“" + path("prog.elf") + "”：没有权限\n用法请见“sample --help”。\n"));
  // Readable again, the same child check passes: the refusal came from the permission.
  chmod(path("prog.elf").c_str(), 0644);
  EXPECT_TRUE(holds_without_root([&] {
    std::ostringstream out, err;
    return CommandLine(sample_usage(), out, err).elf_file(path("prog.elf"));
  }));
}

// A path that cannot be looked at is neither missing nor the wrong kind: the refusal says why.
TEST_F(PathChecks, APathInAClosedFolderSaysPermissionDenied) {
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  write_file(dir.path() / "sub" / "inner.elf", "\x7f" "ELF");
  std::filesystem::create_directory(dir.path() / "sub" / "inner");
  // With mode 0 on sub, even looking up names inside it fails, and this must be reported as denied
  // rather than as missing or the wrong kind.
  chmod(path("sub").c_str(), 0);
  struct Case {
    const char* name;
    // This is a pointer to the member check to run, called through line.*c.check.
    bool (CommandLine::*check)(const std::string&);
  };
  const Case cases[] = {
      {"sub/inner", &CommandLine::existing_folder},
      {"sub/inner.elf", &CommandLine::readable_file},
      {"sub/inner.elf", &CommandLine::elf_file},
  };
  for (const Case& c : cases) {
    const std::string expected = "sample: cannot read '" + path(c.name) + "': permission denied\nTry 'sample --help'.\n";
    EXPECT_TRUE(holds_without_root([&] {
      platform::set_system_default_lang_id(platform::kLangEnglish);
      std::ostringstream out, err;
      CommandLine line(sample_usage(), out, err);
      return !(line.*c.check)(path(c.name)) && line.status() == kExitBadArguments && err.str() == expected;
    })) << c.name;
  }
  // Gives sub its permissions back so the folder and what it holds can be reached again after the
  // test.
  chmod(path("sub").c_str(), 0755);
}

TEST(CommandLine, ProgramsWithTheirOwnStatusesChooseTheBadArgumentsOne) {
  Usage usage = sample_usage();
  // Only argument errors take this status; --help still ends with kExitDone.
  usage.bad_arguments_status = 3;
  EXPECT_EQ(parse({"--bogus"}, usage).status, 3);
  EXPECT_EQ(parse({"--help"}, usage).status, kExitDone);

  std::ostringstream out, err;
  CommandLine line(usage, out, err);
  EXPECT_FALSE(line.number("COUNT", "x", 0, 1));
  EXPECT_EQ(line.status(), 3);
  // fail writes the message without the hint and returns kExitFailed, or the status passed, which
  // then becomes the line's status.
  EXPECT_EQ(line.fail("could not write"), kExitFailed);
  EXPECT_EQ(line.fail("no device", 5), 5);
  EXPECT_EQ(line.status(), 5);
  EXPECT_EQ(err.str(), "sample: COUNT 'x' is not a number\nTry 'sample --help'.\nsample: could not write\nsample: no device\n");
}

TEST(CommandLine, EscapingExceptionsBecomeAFailureLine) {
  std::ostringstream err;
  // The callable's own return value passes through, and nothing is written.
  EXPECT_EQ(run_guarded("tool", err, [] { return 7; }), 7);
  EXPECT_EQ(err.str(), "");
  {
    Language language(false);
    EXPECT_EQ(run_guarded("tool", err, []() -> int { throw std::runtime_error("disk full"); }), kExitFailed);
    // A thrown value that is not a std::exception has no text, so the line shows "?".
    EXPECT_EQ(run_guarded("tool", err, []() -> int { throw 42; }), kExitFailed);
  }
  {
    Language language(true);
    EXPECT_EQ(run_guarded("tool", err, []() -> int { throw std::bad_alloc(); }), kExitFailed);
  }
  // err is shared by all calls, so the three failure lines follow each other, the last in Chinese.
  EXPECT_EQ(err.str(), "tool: unexpected failure: disk full\ntool: unexpected failure: ?\ntool: 意外失败：std::bad_alloc\n");
}

TEST(CommandLine, FillTakesTheValuesInOrder) {
  EXPECT_EQ(fill("{} of {}", {"3", "10"}), "3 of 10");
  EXPECT_EQ(fill("{}{}", {"a", "b"}), "ab");
  // Values fill "{}" places from the left; values without a place are dropped, and a lone "{" is
  // not a place.
  EXPECT_EQ(fill("no places", {"x"}), "no places");
  EXPECT_EQ(fill("{} and {}", {"one"}), "one and {}");  // a place without a value stays
  EXPECT_EQ(fill("{", {"x"}), "{");
  // A text in both languages is filled in the user's.
  const Text text{"{} of {}", "{}（共{}）"};
  {
    Language language(false);
    EXPECT_EQ(fill(text, {"3", "10"}), "3 of 10");
  }
  Language language(true);
  EXPECT_EQ(fill(text, {"3", "10"}), "3（共10）");
}

}  // namespace
