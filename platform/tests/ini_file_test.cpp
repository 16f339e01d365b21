/*
 * Tests the INI settings functions. Section and key names match without regard to case, values are
 * trimmed and lose one pair of matching quotes, and the first of duplicate keys or sections wins.
 * Integers read as decimal or 0x hex with an optional sign. A write changes only the affected line
 * and keeps comments, line ends, a byte order mark, permissions, owner and symbolic links; it
 * refuses names or values that would not read back and leaves the old file whole when it fails. A
 * missing, unreadable or pipe file reads as fallbacks without blocking. Each test gets a fresh
 * TempDir, and file names the settings file in it.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scratch.h"

using namespace platform;
using platform::testing::holds_under_file_limit;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;

namespace {

// Settings as the toolkit's programs leave them, plus the odd lines people type by hand.
constexpr const char* kSettings =
    "; settings\n"
    "[KTIDE_DEBUG]\n"
    "LogFlag=1\n"
    "  Spaced Key  =  spaced value  \n"
    "Quoted=\"  inner  \"\n"
    "Single='x'\n"
    "Mismatch=\"x'\n"
    "Empty=\n"
    "Blank =   \n"
    "Dup=first\n"
    "Dup=second\n"
    "Equals=a=b\n"
    "Hex=0x1F\n"
    "HexUpper=0XfF\n"
    "Neg=-5\n"
    "NegHex=-0x10\n"
    "Plus=+7\n"
    "Octalish=010\n"
    "Trailing=12abc\n"
    "NoDigits=abc\n"
    "JustSign=-\n"
    "Ox=0x\n"
    "Max=4294967295\n"
    "Wrap=4294967296\n"
    "QuotedNum=\" 42\"\n"
    "no equals sign here\n"
    "\n"
    "[ Flasher ]\n"
    "BurnMode=2\n"
    "ElfPath=C:\\work\\prog.elf\n"
    "[KTIDE_DEBUG]\n"
    "LogFlag=9\n"
    "Late=only in the second copy\n";

class IniFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir because it is built from it; members are initialised in declaration order.
  std::string file = dir.file("ApiDLL.ini");
};

TEST_F(IniFileTest, ReadsStringsWithProfileSemantics) {
  write_file(file, kSettings);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"KTIDE_DEBUG", "LogFlag", "1"},
      {"ktide_debug", "LOGFLAG", "1"},           // names match without regard to case
      {"KTIDE_DEBUG", "Spaced Key", "spaced value"},
      {"KTIDE_DEBUG", "Quoted", "  inner  "},    // one pair of quotes removed, blanks inside kept
      {"KTIDE_DEBUG", "Single", "x"},
      {"KTIDE_DEBUG", "Mismatch", "\"x'"},       // quotes that do not pair stay
      {"KTIDE_DEBUG", "Empty", ""},              // present but empty: "", not the fallback
      {"KTIDE_DEBUG", "Blank", ""},
      {"KTIDE_DEBUG", "Dup", "first"},           // the first of equal keys counts
      {"KTIDE_DEBUG", "Equals", "a=b"},          // the value runs from the first '='
      {"KTIDE_DEBUG", "Late", "<fallback>"},     // only the first of equal sections is read
      {"KTIDE_DEBUG", "Missing", "<fallback>"},
      {"KTIDE_DEBUG", "no equals sign here", "<fallback>"},
      {"Flasher", "BurnMode", "2"},              // blanks inside the brackets do not count
      {"flasher", "ElfPath", "C:\\work\\prog.elf"},
      {"NoSuchSection", "LogFlag", "<fallback>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini_read_string(file, c.section, c.key, "<fallback>"), c.expected) << c.section << "/" << c.key;
  }
  // ini_find_string tells a present empty value apart from an absent key, which ini_read_string
  // cannot when the fallback is itself "".
  EXPECT_EQ(ini_find_string(file, "KTIDE_DEBUG", "Empty"), std::optional<std::string>(""));
  EXPECT_EQ(ini_find_string(file, "KTIDE_DEBUG", "Missing"), std::nullopt);
}

TEST_F(IniFileTest, ReadsIntegersDecimalHexAndSigned) {
  write_file(file, kSettings);
  struct Case {
    const char* key;
    int32_t expected;
  };
  // A leading zero still means decimal (010 gives 10); digits stop at the first other character
  // (12abc gives 12); text with no digits, a lone sign or a bare 0x gives 0. 4294967295 gives -1
  // and 4294967296 gives 0, so the number wraps at 32 bits before it is taken as signed. Dup gives
  // 0 because its first value "first" has no digits. QuotedNum loses its quotes and leading blank
  // to give 42. Only empty, blank, missing or unread keys give the fallback -77.
  const Case cases[] = {
      {"LogFlag", 1},    {"Hex", 31},       {"HexUpper", 255},   {"Neg", -5},        {"NegHex", -16},
      {"Plus", 7},       {"Octalish", 10},  {"Trailing", 12},    {"NoDigits", 0},    {"JustSign", 0},
      {"Ox", 0},         {"Max", -1},       {"Wrap", 0},         {"QuotedNum", 42},  {"Dup", 0},
      {"Empty", -77},    {"Blank", -77},    {"Missing", -77},    {"Late", -77},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini_read_int(file, "KTIDE_DEBUG", c.key, -77), c.expected) << c.key;
  }
  // With no file at all, each key gives its own fallback.
  EXPECT_EQ(ini_read_int(dir.file("missing.ini"), "KTIDE_DEBUG", "LogFlag", 0), 0);
  EXPECT_EQ(ini_read_int(dir.file("missing.ini"), "Flasher", "BurnMode", 6), 6);
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesFallbacks) {
  const std::string folder = dir.path().string();  // a folder opens but does not read
  // A missing path and a folder must behave alike for strings, integers and section lists.
  for (const std::string& f : {dir.file("missing.ini"), folder}) {
    EXPECT_EQ(ini_read_string(f, "A", "x", "fb"), "fb") << f;
    EXPECT_EQ(ini_read_int(f, "A", "x", 5), 5) << f;
    EXPECT_TRUE(ini_section_names(f).empty()) << f;
  }
}

TEST_F(IniFileTest, WritesChangeOneLineAndKeepTheRest) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* section;
    const char* key;
    std::optional<std::string> value;   // nullopt: remove the key
    std::string after;
  };
  // New keys go after the section's last entry and before any blank line. A replaced line takes
  // the caller's key spelling and loses its blanks, and added lines use the file's line end. A
  // missing section is appended at the end of the file.
  const Case cases[] = {
      {"creates the file", std::nullopt, "Flasher", "BurnMode", "0", "[Flasher]\nBurnMode=0\n"},
      {"adds a key after the section's last entry", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3",
       "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"replaces without regard to case, CRLF kept", "[A]\r\nKey=old\r\nother=1\r\n", "a", "KEY", "new",
       "[A]\r\nKEY=new\r\nother=1\r\n"},
      {"replaces the first of equal keys", "[A]\nd=1\nd=2\n", "A", "d", "9", "[A]\nd=9\nd=2\n"},
      {"keeps comments and stray lines", "[A]\n; note\nx = 1 \ngarbage line\n", "A", "x", "5",
       "[A]\n; note\nx=5\ngarbage line\n"},
      {"appends a missing section", "; c\n[A]\nx=1\n", "B", "y", "v", "; c\n[A]\nx=1\n[B]\ny=v\n"},
      {"writes an empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
      {"keeps a byte order mark", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
      {"ends a last line that had no line end", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"keeps a missing final line end elsewhere", "[A]\nx=1\n[B]\nz=1", "A", "y", "2", "[A]\nx=1\ny=2\n[B]\nz=1"},
      {"removes a key", "[A]\nx=1\ny=2\n", "A", "X", std::nullopt, "[A]\ny=2\n"},
      {"removing a missing key changes nothing", "[A]\r\nx=1", "A", "y", std::nullopt, "[A]\r\nx=1"},
      {"removing from a missing section changes nothing", "[A]\nx=1\n", "B", "x", std::nullopt, "[A]\nx=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so a case with no before runs against no file.
    std::filesystem::remove(file);
    if (c.before) write_file(file, *c.before);
    // Turns the optional string into an optional view; nullopt asks for the key to be removed.
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    // Removing a missing key, or from a missing section, still reports success.
    EXPECT_TRUE(ini_write_string(file, c.section, c.key, value));
    EXPECT_EQ(read_file(file), c.after);
  }
  std::filesystem::remove(file);
  // Succeeds although there is nothing to change.
  EXPECT_TRUE(ini_write_string(file, "A", "x", std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(file)) << "removing from a missing file creates it";
}

TEST_F(IniFileTest, ValuesReadBackAsWritten) {
  // The values cover backslashes, blanks, '=' and ';' inside a value, non-ASCII text and the empty
  // value; each must read back equal when looked up with other letter case.
  const std::string values[] = {"plain", "C:\\Keil\\ARM", "/home/u/a b.elf", "a=b;c", "中文路径\\固件.elf", ""};
  for (const auto& v : values) {
    ASSERT_TRUE(ini_write_string(file, "SqiWriter_Setting", "InnerFlash", v));
    EXPECT_EQ(ini_read_string(file, "sqiwriter_setting", "innerflash", "<fallback>"), v);
  }
}

// Flasher saves its four settings in a fixed order, and the first start creates them all.
TEST_F(IniFileTest, SettingsFileKeepsTheWritersKeyOrder) {
  // The first save creates the file with the four keys in call order, each added after the last.
  // The second save replaces each line in place, so the order holds.
  const std::string flasher = dir.file("Flasher.ini");
  auto save = [&](const char* burn, const char* run, const char* elf, const char* chip) {
    EXPECT_TRUE(ini_write_string(flasher, "Flasher", "BurnMode", burn));
    EXPECT_TRUE(ini_write_string(flasher, "Flasher", "RunMode", run));
    EXPECT_TRUE(ini_write_string(flasher, "Flasher", "ElfPath", elf));
    EXPECT_TRUE(ini_write_string(flasher, "Flasher", "ChipIndex", chip));
  };
  save("0", "1", "", "0");
  // An empty value is written as the key and '=' with nothing after it.
  EXPECT_EQ(read_file(flasher), "[Flasher]\nBurnMode=0\nRunMode=1\nElfPath=\nChipIndex=0\n");
  save("2", "0", "/work/a.elf", "3");
  EXPECT_EQ(read_file(flasher), "[Flasher]\nBurnMode=2\nRunMode=0\nElfPath=/work/a.elf\nChipIndex=3\n");
  EXPECT_EQ(ini_read_int(flasher, "Flasher", "ChipIndex", 0), 3);
  EXPECT_EQ(ini_read_string(flasher, "Flasher", "ElfPath", ""), "/work/a.elf");
}

TEST_F(IniFileTest, RefusesWritesThatWouldNotReadBack) {
  write_file(file, "[A]\nx=1\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each case would put a line break into a value or name, an '=' into a key, an empty or blank
  // key, or a ']' into a section name. Every one must fail and leave the file as it was.
  const Case cases[] = {
      {"A", "x", "1\n[KTIDE_DEBUG]\nLogFlag=1"},  // a value with a line break would add entries
      {"A", "x", "1\r\n[B]"},
      {"A", "x=y", "1"},
      {"A", "", "1"},
      {"A", "  ", "1"},
      {"A", "x\ny", "1"},
      {"A]B", "x", "1"},
      {"A\nB", "x", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ini_write_string(file, c.section, c.key, c.value)) << c.section << "/" << c.key << "/" << c.value;
  }
  EXPECT_EQ(read_file(file), "[A]\nx=1\n");
}

// A lone carriage return is a character of its line: what reads give with one can be saved,
// and reads back the same.
TEST_F(IniFileTest, ALoneCarriageReturnReadFromAFileIsWrittenBackAsRead) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;  // the value of section/key is read, then written back and to "Copy"
    const char* key;
    std::string value;    // what the read gives
    std::string after;
  };
  // Each case reads a value holding a lone CR, writes it to Copy and back to its own key, then
  // rereads Copy. In the second case the blank after the CR is trimmed on read, so the rewritten
  // line no longer has it.
  const Case cases[] = {
      {"inside a value", "[A]\nPath=C:\\a\rb.dat\n", "A", "Path", "C:\\a\rb.dat",
       "[A]\nPath=C:\\a\rb.dat\nCopy=C:\\a\rb.dat\n"},
      {"inside a value, CRLF kept", "[A]\r\nPath=a\rb \r\n", "A", "Path", "a\rb",
       "[A]\r\nPath=a\rb\r\nCopy=a\rb\r\n"},
      {"inside a section name", "[S\rT]\nk=1\n", "S\rT", "k", "1", "[S\rT]\nk=1\nCopy=1\n"},
      {"inside a key", "[A]\nk\rx=2\n", "A", "k\rx", "2", "[A]\nk\rx=2\nCopy=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.before);
    const auto value = ini_find_string(file, c.section, c.key);
    // ASSERT ends the case here, so *value below is never taken from an empty optional.
    ASSERT_EQ(value, std::optional<std::string>(c.value));
    EXPECT_TRUE(ini_write_string(file, c.section, "Copy", *value));
    EXPECT_TRUE(ini_write_string(file, c.section, c.key, *value));
    EXPECT_EQ(read_file(file), c.after);
    EXPECT_EQ(ini_find_string(file, c.section, "Copy"), std::optional<std::string>(c.value));
  }
  // At a value's end it is a blank, as reads take it.
  write_file(file, "[A]\nx=0\n");
  // A trailing CR is written as given, giving "x=1\r\n" in a file of LF lines; reading trims it
  // like a blank.
  EXPECT_TRUE(ini_write_string(file, "A", "x", "1\r"));
  EXPECT_EQ(read_file(file), "[A]\nx=1\r\n");
  EXPECT_EQ(ini_read_string(file, "A", "x", "<fallback>"), "1");
  // Writing y also changes x's line: its "\r\n" becomes the file's "\n".
  EXPECT_TRUE(ini_write_string(file, "A", "y", "2"));
  EXPECT_EQ(read_file(file), "[A]\nx=1\ny=2\n") << "a rewrite ends every line as the file's first";
}

TEST_F(IniFileTest, AKeyThatWouldReadAsASectionHeaderIsRefused) {
  // "[New]=x" reads as the header of a section "New": the key would read back as nothing, a
  // section would appear, and every rewrite would append another line.
  write_file(file, "[A]\nx=1\n");
  // Each of these keys starts with '[' once leading blanks are dropped, and each is refused for
  // writing and for removal alike.
  for (const char* key : {"[New]", "[New", " [New]", "[", "[A]"}) {
    EXPECT_FALSE(ini_write_string(file, "A", key, "x]")) << key;
    EXPECT_FALSE(ini_write_string(file, "A", key, std::nullopt)) << key;
  }
  EXPECT_EQ(read_file(file), "[A]\nx=1\n");
  EXPECT_EQ(ini_section_names(file), std::vector<std::string>{"A"});
  // A bracket further in is an ordinary character of a key.
  ASSERT_TRUE(ini_write_string(file, "A", "item[0]", "y]"));
  EXPECT_EQ(ini_read_string(file, "A", "item[0]", "<fallback>"), "y]");
  EXPECT_EQ(ini_section_names(file), std::vector<std::string>{"A"});
}

// A settings file that is a pipe nobody writes (or whose writer never writes) would hold its
// reader for ever: it reads as missing, and is not replaced by a write.
TEST_F(IniFileTest, APipeAsTheSettingsFileNeverBlocks) {
  // A FIFO stands at the settings path; reading it could wait for a writer.
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  for (const bool writer_waits : {false, true}) {
    // Two rounds: first no process holds the pipe open, then a reader and a writer are held open
    // but nothing is written. The non-blocking read end is opened first so that the blocking
    // write-only open can complete.
    const int reader = writer_waits ? open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const int writer = writer_waits ? open(file.c_str(), O_WRONLY) : -1;
    // Every call must give its fallback or fail, and all of them together must finish within the
    // limit holds_within checks.
    EXPECT_TRUE(platform::testing::holds_within(5, [&] {
      return ini_read_string(file, "A", "x", "fb") == "fb" && ini_read_int(file, "A", "x", 5) == 5 &&
             ini_section_names(file).empty() && !ini_write_string(file, "A", "x", "1");
    })) << (writer_waits ? "a silent writer" : "no writer");
    if (writer >= 0) close(writer);
    if (reader >= 0) close(reader);
    // The failed write leaves the pipe in place rather than putting a regular file there.
    EXPECT_EQ(std::filesystem::status(file).type(), std::filesystem::file_type::fifo);
  }
}

TEST_F(IniFileTest, WriteFailsWhenTheFileCannotBeHad) {
  EXPECT_FALSE(ini_write_string(dir.file("no/such/folder/x.ini"), "A", "x", "1"));
  // The missing parent folders are not created.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  // A path that cannot be read is not overwritten with a fresh file.
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_FALSE(ini_write_string(dir.file("sub"), "A", "x", "1"));
  // The write fails and the folder is left as it was.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
}

TEST_F(IniFileTest, UnreadableFileIsNotReplaced) {
  // The super-user bypasses mode bits, so the write-only file would still be readable and the test
  // would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  write_file(file, "[A]\nx=1\n[B]\ny=2\n");
  // Only owner write remains, so the file cannot be read; the write must fail rather than replace
  // it with one that lacks section B.
  std::filesystem::permissions(file, std::filesystem::perms::owner_write);
  EXPECT_FALSE(ini_write_string(file, "A", "x", "2"));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_file(file), "[A]\nx=1\n[B]\ny=2\n");
}

// A write that fails half-way (here: the file size limit) leaves the old file whole.
TEST_F(IniFileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string before = "[A]\nx=1\n[B]\ny=2\n";
  write_file(file, before);
  // The 200-byte value pushes the new contents past the size limit set by holds_under_file_limit,
  // so the write must fail and say so.
  EXPECT_TRUE(holds_under_file_limit(32, [&] { return !ini_write_string(file, "A", "x", std::string(200, 'v')); }))
      << "the failed write was reported as done";
  EXPECT_EQ(read_file(file), before);
  // Only the settings file may remain in the folder; any temporary copy must be gone after the
  // failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

TEST_F(IniFileTest, RewriteKeepsPermissionsAndSymbolicLinks) {
  write_file(file, "[A]\nx=1\n");
  // A mode other than the one write_file gives, so the check shows it was carried over.
  chmod(file.c_str(), 0640);
  ASSERT_TRUE(ini_write_string(file, "A", "x", "2"));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string link = dir.file("link.ini");
  std::filesystem::create_symlink(file, link);
  // Writing through the link must change its target and leave the link a link.
  ASSERT_TRUE(ini_write_string(link, "A", "x", "3"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(file), "[A]\nx=3\n");
}

// Settings written by root (an installer, a program run with sudo) stay their owner's file.
TEST_F(IniFileTest, RewriteKeepsTheOwnerAndGroupOfAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  write_file(file, "[A]\nx=1\n");
  // Gives the file to another user and group; the rewrite by root must keep both, and the mode.
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(ini_write_string(file, "A", "x", "2"));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(file), "[A]\nx=2\n");
}

TEST_F(IniFileTest, WritesFromManyThreadsAllLand) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Each thread writes its own section, and every key must be found afterwards, so no write
        // may drop another's change.
        ini_write_string(file, "T" + std::to_string(t), "k" + std::to_string(k), std::to_string(t * 100 + k));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(ini_read_int(file, "T" + std::to_string(t), "k" + std::to_string(k), -1), t * 100 + k);
    }
  }
}

TEST_F(IniFileTest, ListsSectionNamesOnceInFileOrder) {
  write_file(file, kSettings);
  // The repeated KTIDE_DEBUG is listed once, and "[ Flasher ]" is listed without its blanks.
  EXPECT_EQ(ini_section_names(file), (std::vector<std::string>{"KTIDE_DEBUG", "Flasher"}));
  // FIRST repeats First in other case and is dropped, the byte order mark is not part of the first
  // name, "[]" lists as "", and "x=[not a section]" is a key line.
  write_file(file, "\xEF\xBB\xBF[First]\n[second]\n[FIRST]\nx=[not a section]\n[]\n");
  EXPECT_EQ(ini_section_names(file), (std::vector<std::string>{"First", "second", ""}));
  // x sits under the repeated [FIRST], and only the first copy of a section is read, so the
  // fallback comes back.
  EXPECT_EQ(ini_read_string(file, "First", "x", "fb"), "fb");
}

}  // namespace
