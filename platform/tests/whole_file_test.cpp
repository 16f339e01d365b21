#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using platform::testing::holds_under_file_limit;
using platform::testing::names_in;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using platform::write_whole_file;

TEST(WholeFile, WritesTheBytesAndReplacesAnOlderFile) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  const uint8_t bytes[] = {0x00, 0xFF, 0x0A};
  ASSERT_TRUE(write_whole_file(path, std::span<const uint8_t>(bytes)));
  EXPECT_EQ(read_file(path), std::string("\x00\xFF\n", 3));
  ASSERT_TRUE(write_whole_file(path, std::string_view("second")));
  EXPECT_EQ(read_file(path), "second");
  ASSERT_TRUE(write_whole_file(path, std::string_view()));
  EXPECT_EQ(read_file(path), "");
}

TEST(WholeFile, AFailedWriteLeavesThePathAsItWas) {
  TempDir dir;
  const std::string old_file = dir.file("old.txt");
  write_file(old_file, "old");
  const std::string big(4096, 'x');
  EXPECT_TRUE(holds_under_file_limit(100, [&] { return !write_whole_file(old_file, big); }));
  EXPECT_EQ(read_file(old_file), "old");
  EXPECT_TRUE(holds_under_file_limit(100, [&] { return !write_whole_file(dir.file("new.txt"), big); }));
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
  EXPECT_FALSE(write_whole_file(dir.file("no/such/folder/x.txt"), std::string_view("x")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A template of 640,000 bytes cut short by the file size limit: the old template stays, and no
// partial file is left beside it.
TEST(WholeFile, AWriteCutShortKeepsTheOldFileAndLeavesNothingBeside) {
  TempDir dir;
  const std::string path = dir.file("1.mbx");
  write_file(path, "the old template");
  EXPECT_TRUE(holds_under_file_limit(100000, [&] {
    const std::vector<uint8_t> bytes(640000, 0x5A);
    return !write_whole_file(path, std::span<const uint8_t>(bytes));
  }));
  EXPECT_EQ(read_file(path), "the old template");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WholeFile, AFolderWhereTheFileShouldBeIsKept) {
  TempDir dir;
  const std::string path = dir.file("FID.txt");
  std::filesystem::create_directory(path);
  const uint8_t flags[10] = {};
  EXPECT_FALSE(write_whole_file(path, std::span<const uint8_t>(flags)));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WholeFile, ACopyIsWholeOrNotMade) {
  TempDir dir;
  const std::string from = dir.file("from.bin"), to = dir.file("to.bin");
  write_file(from, std::string(4096, 'n'));
  write_file(to, "old");
  EXPECT_TRUE(platform::copy_whole_file(from, to));
  EXPECT_EQ(read_file(to), std::string(4096, 'n'));
  write_file(to, "old");
  EXPECT_TRUE(holds_under_file_limit(100, [&] { return !platform::copy_whole_file(from, to); }));
  EXPECT_EQ(read_file(to), "old");
  EXPECT_FALSE(platform::copy_whole_file(dir.file("missing.bin"), to));
  EXPECT_EQ(read_file(to), "old");
}

// The two copies made by the system, each with what it promises beyond the other.
struct SystemCopy {
  const char* name;
  bool (*copy)(int from, const std::string& to);
  bool replaces;  // else refuses (EEXIST) where a file has the name
};
const SystemCopy kSystemCopies[] = {
    {"copy_scratch_file", platform::copy_scratch_file, true},
    {"copy_new_file", platform::copy_new_file, false},
};

// Copies the file at `from` by the given copy; errno after it in `error`.
bool copy_by(const SystemCopy& c, const std::string& from, const std::string& to, int* error = nullptr) {
  const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const bool done = c.copy(fd, to);
  if (error) *error = errno;
  if (fd >= 0) close(fd);
  return done;
}

// Bytes that differ from place to place, so that a copy out of order or cut short shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

TEST(WholeFile, ASystemCopyHasEveryByteAndTheSourcePermissions) {
  // Beside the source, and on another file system (the shared-memory one, where there is one),
  // which the system cannot copy within.
  std::vector<std::string> sources_in = {""};
  struct stat shm {}, tmp {};
  TempDir dir;
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && stat(dir.path().c_str(), &tmp) == 0 &&
      shm.st_dev != tmp.st_dev) {
    sources_in.push_back("/dev/shm");
  }
  const mode_t mask = umask(022);
  for (const SystemCopy& c : kSystemCopies) {
    for (const std::string& folder : sources_in) {
      for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) + 17}}) {
        TempDir sources(folder.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(folder));
        const std::string from = sources.file("app.elf"), to = dir.file("app.Dbg");
        std::filesystem::remove(to);
        write_file(from, pattern(size));
        chmod(from.c_str(), 0751);
        EXPECT_TRUE(copy_by(c, from, to)) << c.name << " from " << folder << ", " << size << " bytes";
        EXPECT_TRUE(read_file(to) == pattern(size)) << c.name << " from " << folder << ", " << size << " bytes";
        struct stat st {};
        stat(to.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0751u & ~022u) << c.name;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"app.Dbg"}) << c.name;
      }
    }
  }
  umask(mask);
}

// A scratch copy replaces the copy at its name without cutting short a reader of it; a new copy
// never replaces what has its name, and takes the source's time.
TEST(WholeFile, AScratchCopyReplacesAndANewCopyKeepsWhatIsThere) {
  for (const SystemCopy& c : kSystemCopies) {
    TempDir dir;
    const std::string from = dir.file("app.elf"), to = dir.file("app.Dbg");
    write_file(from, "the new build, longer than the old");
    const auto source_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    std::filesystem::last_write_time(from, source_time);
    write_file(to, "the old copy");
    std::ifstream reading(to, std::ios::binary);
    int error = 0;
    EXPECT_EQ(copy_by(c, from, to, &error), c.replaces) << c.name;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reading), {}), "the old copy") << c.name;
    EXPECT_EQ(read_file(to), c.replaces ? "the new build, longer than the old" : "the old copy") << c.name;
    if (!c.replaces) {
      EXPECT_EQ(error, EEXIST) << c.name;
      std::filesystem::remove(to);
      ASSERT_TRUE(copy_by(c, from, to)) << c.name;
      EXPECT_EQ(std::filesystem::last_write_time(to), source_time) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app.Dbg", "app.elf"})) << c.name;
  }
}

TEST(WholeFile, AFailedSystemCopyLeavesThePathAsItWas) {
  for (const SystemCopy& c : kSystemCopies) {
    TempDir dir;
    const std::string from = dir.file("app.elf"), to = dir.file("app.Dbg");
    write_file(from, std::string(4096, 'n'));
    int error = 0;
    EXPECT_FALSE(c.copy(-1, to)) << c.name;
    EXPECT_EQ(errno, EBADF) << c.name;
    EXPECT_FALSE(copy_by(c, from, dir.file("no/such/folder/app.Dbg"), &error)) << c.name;
    EXPECT_EQ(error, ENOENT) << c.name;
    // Cut short at the file size limit: an older copy stays, and no new one appears.
    if (c.replaces) write_file(to, "old");
    EXPECT_TRUE(holds_under_file_limit(100, [&] {
      int limited = 0;
      return !copy_by(c, from, to, &limited) && limited == EFBIG;
    })) << c.name;
    if (c.replaces) {
      EXPECT_EQ(read_file(to), "old") << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(to)) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()).size(), c.replaces ? 2u : 1u) << c.name;
  }
}

// A process that dies in the middle of a new copy (here killed by the file size limit, as by a
// crash) leaves nothing at the copy's name: a later run does not take a copy cut short for one
// that is there.
TEST(WholeFile, ANewCopyCutShortByACrashNeverTakesItsName) {
  TempDir dir;
  const std::string from = dir.file("QV09_F512.FLM"), to = dir.file("QV09_F512.copy");
  write_file(from, pattern(1 << 20));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit fsize{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &fsize);
    copy_by(kSystemCopies[1], from, to);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not cut short by its death";
  EXPECT_FALSE(std::filesystem::exists(to));
  ASSERT_TRUE(copy_by(kSystemCopies[1], from, to));
  EXPECT_TRUE(read_file(to) == pattern(1 << 20));
}

}  // namespace
