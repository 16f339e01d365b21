// The exports that use the platform: the host program's path with a set program folder, and the
// ELF dump through a stub dump tool, a scripted file chooser and recorded message boxes.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <dlfcn.h>
#include <new>
#include <unistd.h>
#include <vector>

#include "arcdasm/arcdasm.h"
#include "platform/paths.h"
#include "recording_prompt.h"

namespace fs = std::filesystem;
using testsupport::RecordingPrompt;
using testsupport::Shown;

// Faults for the failure paths, off unless a test sets them: the test program's own ftruncate
// and operator new take the place of the system's for the library too.
namespace {
// Set only around one library call and cleared right after, so that the ftruncate below fails with
// EIO for that call alone and runs normally for the rest of the test.
std::atomic<bool> g_fail_truncate{false};
// Cleared again before any EXPECT runs, because the gtest macros allocate through the same
// operator new and would throw too.
std::atomic<bool> g_fail_new{false};
}  // namespace

// When no fault is set, the call goes on to the next definition in lookup order, found with
// dlsym(RTLD_NEXT), so the library's dump file rewrite still truncates for real.
extern "C" __attribute__((visibility("default"))) int ftruncate(int fd, off_t length) {
  if (g_fail_truncate) {
    errno = EIO;
    return -1;
  }
  using Truncate = int (*)(int, off_t);
  // The lookup runs once, on the first call that reaches this line, and the pointer is kept in the
  // function-local static for every later call.
  static const auto real = reinterpret_cast<Truncate>(dlsym(RTLD_NEXT, "ftruncate"));
  return real(fd, length);
}

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
__attribute__((visibility("default"))) void* operator new(std::size_t size) {
  // The fault is checked before malloc, so a forced failure never leaves a block behind.
  if (g_fail_new) throw std::bad_alloc();
  // A zero-byte request is raised to one byte, so even new of size 0 returns its own non-null
  // pointer as operator new must.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both the unsized and the sized delete go to free, matching the malloc in operator new above.
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The expected message box text when the dump tool exits nonzero, is killed or is missing.
const char kCommandFailed[] = "命令执行失败!";
// The expected message box text when the dump file cannot be read back or rewritten after
// stripping.
const char kLoadFailed[] = "加载解析信息失败!";

// readlink does not add a terminating zero, so the count n bounds the string. On failure n is -1
// and exe is empty; rfind then gives npos, and npos + 1 wraps to 0, so an empty name comes back.
std::string own_file_name() {
  char buf[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string exe(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return exe.substr(exe.rfind('/') + 1);
}

// TearDown sets the host folder back to empty, so a folder set here does not carry over into the
// next test.
class HostFolder : public ::testing::Test {
 protected:
  void TearDown() override { platform::set_host_folder(""); }
};

// With folder "C:\\tools\\" and program name N, kind 0 gives "C:\\tools\\N", kind 1 gives N and
// kind 2 gives "C:\\tools". The set folder is used as written, backslashes and all, in place of
// the program's real location.
TEST_F(HostFolder, PathPartsFollowTheProgramFolder) {
  platform::set_host_folder("C:\\tools\\");
  const std::string name = own_file_name();
  struct Case {
    int32_t kind;
    std::string text;
  };
  const Case cases[] = {{0, "C:\\tools\\" + name}, {1, name}, {2, "C:\\tools"}};
  for (const Case& c : cases) {
    // The prefilled "sentinel" shows that each call overwrites the text rather than appending to
    // it.
    char text[ARCDASM_PATH_SIZE] = "sentinel";
    EXPECT_EQ(JDLL_GetPathName(text, c.kind), 0);
    EXPECT_EQ(text, c.text) << "kind " << c.kind;
  }
}

TEST_F(HostFolder, AFailureIsMinusOneWithAnEmptyText) {
  platform::set_host_folder("/tools/");
  char text[ARCDASM_PATH_SIZE] = "sentinel";
  // The forced bad_alloc has to be caught inside the call: the call returns -1 and leaves the text
  // empty instead of throwing out.
  g_fail_new = true;
  const int result = JDLL_GetPathName(text, 0);
  g_fail_new = false;
  EXPECT_EQ(result, -1);
  EXPECT_STREQ(text, "");
  // Nothing is left behind: the next call answers.
  EXPECT_EQ(JDLL_GetPathName(text, 2), 0);
  // Kind 2 drops the trailing separator: "/tools/" becomes "/tools".
  EXPECT_STREQ(text, "/tools");
}

TEST_F(HostFolder, LongPathsAreCutAtTheDocumentedSize) {
  // The folder is 301 characters long: a slash, 299 'd' and a slash. Kinds 0 and 2 both begin with
  // it, so once cut they must equal the folder's own prefix.
  const std::string folder = "/" + std::string(299, 'd') + "/";
  platform::set_host_folder(folder);
  for (int32_t kind : {0, 2}) {
    std::vector<char> text(400, '#');
    EXPECT_EQ(JDLL_GetPathName(text.data(), kind), 0);
    EXPECT_EQ(std::strlen(text.data()), ARCDASM_PATH_SIZE - 1u) << "kind " << kind;
    EXPECT_EQ(std::string(text.data()), folder.substr(0, ARCDASM_PATH_SIZE - 1));
    // The byte at index ARCDASM_PATH_SIZE-1 holds the terminator and the one after it keeps its
    // '#'. So a call writes no more than ARCDASM_PATH_SIZE bytes into a larger buffer.
    EXPECT_EQ(text[ARCDASM_PATH_SIZE], '#') << "kind " << kind;
  }
}

// A host folder with bin/elfdump as a shell script.
class ElfDump : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, which is why the writable pattern.data() is passed. The
  // new folder becomes the host folder with an empty bin. The file elf_ names is never created,
  // because the stub tools only print their arguments.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "arcdasm_dump_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    host_ = pattern;
    fs::create_directory(host_ / "bin");
    platform::set_host_folder(host_.string());
    elf_ = (host_ / "prog.elf").string();
  }
  void TearDown() override {
    // The host folder is reset before its directory is removed.
    platform::set_host_folder("");
    fs::remove_all(host_);
  }

  void write_tool(const std::string& body) {
    const fs::path tool = host_ / "bin" / "elfdump";
    // The temporary ofstream is closed at the end of this statement, before the permissions
    // change, so the script is complete before it can run. Writing again replaces the earlier
    // body.
    std::ofstream(tool) << "#!/bin/sh\n" << body;
    fs::permissions(tool, fs::perms::owner_all);
  }
  fs::path dump_file() const { return host_ / "bin" / "elfPSFile.txt"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The library's message box for `text`.
  static Shown failure(const std::string& text) { return {text, "ArcDasm"}; }

  fs::path host_;
  // Each answer_open call queues one answer for one choice. With nothing queued, the choice counts
  // as cancelled.
  std::string elf_;  // what the file chooser picks when a test says so
  RecordingPrompt prompt_;
};

// First line 10 bytes, second 12, then the arguments the tool got, one a line.
const char kTwoLinesThenArguments[] = "printf 'elf dump:\\nfile: x.elf\\n'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";

// The tool prints a 10-byte line and a 12-byte line, then its arguments. So the output shows the
// library passing "-T" and the chosen path. The text keeps everything, while the file loses
// exactly the first 10 + 12 = 22 bytes.
TEST_F(ElfDump, StripDropsTheFirstTwoLinesFromTheFileOnly) {
  write_tool(kTwoLinesThenArguments);
  const std::string full = "elf dump:\nfile: x.elf\n-T\n" + elf_ + "\n";
  std::string text = "old";
  prompt_.answer_open(elf_);
  EXPECT_EQ(DLL_ParseElf(&text, 1), 0);
  EXPECT_EQ(text, full);
  EXPECT_EQ(read(dump_file()), full.substr(22));
  EXPECT_EQ(prompt_.open_requests(), std::vector<std::string>{"|Elf Files(*.elf)|*.elf|All Files(*.*)|*.*||"});
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(ElfDump, WithoutStripTheFileStaysWhole) {
  write_tool(kTwoLinesThenArguments);
  std::string text;
  prompt_.answer_open(elf_);
  EXPECT_EQ(DLL_ParseElf(&text, 0), 0);
  EXPECT_EQ(read(dump_file()), text);
  EXPECT_EQ(text.substr(0, 22), "elf dump:\nfile: x.elf\n");
}

TEST_F(ElfDump, StripNeedsALineFeedAfterTheStartAndASecondOne) {
  struct Case {
    const char* output;
    const char* file_after;
  };
  // printf turns each \\n into a line feed. A first line feed at position 0 strips nothing, and so
  // does a missing second line feed. Otherwise everything through the second line feed goes:
  // "a\nb\nc" leaves "c".
  const Case cases[] = {
      {"\\nsecond\\nthird\\n", "\nsecond\nthird\n"},  // first line feed at position 0
      {"only one line\\n", "only one line\n"},
      {"a\\nb\\n", ""},
      {"a\\nb\\nc", "c"},
  };
  for (const Case& c : cases) {
    write_tool(std::string("printf '") + c.output + "'\n");
    std::string text;
    // Every call consumes one queued answer, so each pass queues its own.
    prompt_.answer_open(elf_);
    EXPECT_EQ(DLL_ParseElf(&text, 1), 0);
    EXPECT_EQ(read(dump_file()), c.file_after) << c.output;
  }
}

TEST_F(ElfDump, FileNameCannotChangeTheCommand) {
  write_tool(kTwoLinesThenArguments);
  const fs::path marker = host_ / "x";
  // The name holds a space, double quotes, a semicolon, $() and backticks. The echoed arguments
  // show it reaching the tool as one unchanged argument.
  elf_ = (host_ / "a b\"; touch x; \"$(touch x)`touch x`.elf").string();
  prompt_.answer_open(elf_);
  const fs::path before = fs::current_path();
  // A shell that ran touch x would create x relative to the current directory, so the directory is
  // moved to host_ and restored before the checks.
  fs::current_path(host_);  // where a shell would have touched x
  std::string text;
  EXPECT_EQ(DLL_ParseElf(&text, 0), 0);
  fs::current_path(before);
  EXPECT_EQ(text, "elf dump:\nfile: x.elf\n-T\n" + elf_ + "\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ElfDump, CancelledChoiceRunsNothingAndKeepsTheText) {
  // If the tool ran, it would create bin/ran beside itself. Its absence shows that a cancelled
  // choice never starts it.
  write_tool("touch \"$(dirname \"$0\")/ran\"\n");
  // No file queued: both choices are cancelled.
  std::string text = "kept";
  EXPECT_EQ(DLL_ParseElf(&text, 1), 0);
  EXPECT_EQ(text, "kept");
  char buffer[16] = "kept too";
  EXPECT_EQ(DLL_ParseElfEx(buffer, 1), 0);
  EXPECT_STREQ(buffer, "kept too");
  EXPECT_EQ(prompt_.open_requests().size(), 2u);
  EXPECT_FALSE(fs::exists(host_ / "bin" / "ran"));
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(ElfDump, ToolFailureIsTheCommandFailure) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: no tool at all
  };
  // The three cases are a nonzero exit after some output, the shell killing itself with SIGKILL,
  // and no tool file at all. Each gives -1, keeps the text even when output was partial, and shows
  // exactly one box.
  const Case cases[] = {{"exit 1", "echo partial\nexit 1\n"}, {"killed", "kill -KILL $$\n"}, {"missing", nullptr}};
  for (const Case& c : cases) {
    // fs::remove simply returns false when the file is already gone, so the missing case needs no
    // special handling here.
    fs::remove(host_ / "bin" / "elfdump");
    if (c.body != nullptr) write_tool(c.body);
    prompt_.take();
    std::string text = "kept";
    prompt_.answer_open(elf_);
    EXPECT_EQ(DLL_ParseElf(&text, 1), -1) << c.name;
    EXPECT_EQ(text, "kept") << c.name;
    EXPECT_EQ(prompt_.shown(), std::vector<Shown>{failure(kCommandFailed)}) << c.name;
  }
}

TEST_F(ElfDump, UnreadableDumpIsTheLoadFailure) {
  // The tool deletes bin/elfPSFile.txt after printing, so the library finds no dump to read back.
  // The result is -1 with the load-failure box, and the text is unchanged.
  write_tool("echo text\nrm \"$(dirname \"$0\")/elfPSFile.txt\"\n");
  std::string text = "kept";
  prompt_.answer_open(elf_);
  EXPECT_EQ(DLL_ParseElf(&text, 1), -1);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(prompt_.shown(), std::vector<Shown>{failure(kLoadFailed)});
}

// A dump longer than the text keeps its whole tail in the file when stripped.
TEST_F(ElfDump, LongDumpLosesNothingWhenStripped) {
  // The output is 23 bytes in two lines, then 3000 lines of 99 zero-padded digits and a line feed:
  // 300,023 bytes in all.
  write_tool(
      "printf 'first line\\nsecond line\\n'\n"
      "i=0; while [ $i -lt 3000 ]; do printf '%099d\\n' $i; i=$((i+1)); done\n");
  std::string tail;
  for (int i = 0; i < 3000; ++i) {
    // 101 bytes hold the 100 printed characters plus snprintf's terminator.
    char line[101];
    std::snprintf(line, sizeof line, "%099d\n", i);
    tail += line;
  }
  const std::string full = "first line\nsecond line\n" + tail;
  // This guard makes sure the dump really is longer than the text limit, so the cut below is
  // actually tested.
  ASSERT_GT(full.size(), ARCDASM_DUMP_SIZE + 1000u);

  std::string text;
  prompt_.answer_open(elf_);
  EXPECT_EQ(DLL_ParseElf(&text, 1), 0);
  EXPECT_EQ(text, full.substr(0, ARCDASM_DUMP_SIZE - 1));
  // The file keeps the whole tail, not just the part that fits in the text. So stripping works on
  // the file itself, not on the cut text.
  EXPECT_EQ(read(dump_file()), tail);

  // The C form fills at most the documented buffer.
  std::vector<char> buffer(ARCDASM_DUMP_SIZE + 64, '#');
  prompt_.answer_open(elf_);
  EXPECT_EQ(DLL_ParseElfEx(buffer.data(), 0), 0);
  EXPECT_EQ(std::string(buffer.data()), full.substr(0, ARCDASM_DUMP_SIZE - 1));
  // With 64 spare bytes of '#', the byte at index ARCDASM_DUMP_SIZE stays untouched: the C form
  // writes at most ARCDASM_DUMP_SIZE bytes, terminator included.
  EXPECT_EQ(buffer[ARCDASM_DUMP_SIZE], '#');
}

TEST_F(ElfDump, AFailedStripRewriteIsTheLoadFailure) {
  write_tool(kTwoLinesThenArguments);
  std::string text = "old";
  prompt_.answer_open(elf_);
  g_fail_truncate = true;
  const int result = DLL_ParseElf(&text, 1);
  g_fail_truncate = false;
  EXPECT_EQ(result, -1);
  EXPECT_EQ(prompt_.shown(), std::vector<Shown>{failure(kLoadFailed)});
  // The dump was read before the rewrite: the caller still gets it whole.
  EXPECT_EQ(text, "elf dump:\nfile: x.elf\n-T\n" + elf_ + "\n");

  // The C form fails the same way, with a buffer exactly ARCDASM_DUMP_SIZE long.
  std::vector<char> buffer(ARCDASM_DUMP_SIZE, '#');
  prompt_.answer_open(elf_);
  g_fail_truncate = true;
  const int ex_result = DLL_ParseElfEx(buffer.data(), 1);
  g_fail_truncate = false;
  EXPECT_EQ(ex_result, -1);
}

TEST_F(ElfDump, ExFormCopiesTheText) {
  write_tool(kTwoLinesThenArguments);
  std::vector<char> buffer(ARCDASM_DUMP_SIZE, '#');
  prompt_.answer_open(elf_);
  // Even with strip set, the buffer gets the full output, first two lines included. Only the file
  // is stripped.
  EXPECT_EQ(DLL_ParseElfEx(buffer.data(), 1), 0);
  EXPECT_STREQ(buffer.data(), ("elf dump:\nfile: x.elf\n-T\n" + elf_ + "\n").c_str());
}

}  // namespace
