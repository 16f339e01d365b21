#include "platform/pending_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::PendingFile;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Names in the folder, to see that no temporary file stays behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PendingFile, TheFileAppearsWholeOnlyWhenCommitted) {
  TempDir dir;
  const std::string out = dir.file("out.dat");
  {
    PendingFile file(out);
    ASSERT_TRUE(file.created());
    EXPECT_TRUE(file.write(bytes_of("first ")));
    EXPECT_TRUE(file.write(bytes_of("second")));
    EXPECT_FALSE(fs::exists(out)) << "nothing at the path before the commit";
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read_file(out), "first second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.dat"});
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of(out), 0666 & ~mask) << "a new file has the permissions of any new file";
}

TEST(PendingFile, AnAbandonedFileLeavesThePathAsItWas) {
  TempDir dir;
  const std::string fresh = dir.file("fresh.dat"), old = dir.file("old.dat");
  write_file(old, "old bytes");
  {
    PendingFile a(fresh), b(old);
    ASSERT_TRUE(a.created() && b.created());
    EXPECT_TRUE(a.write(bytes_of("never")));
    EXPECT_TRUE(b.write(bytes_of("never")));
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(read_file(old), "old bytes");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.dat"});
}

TEST(PendingFile, AFileStillBeingReadUnderTheSameNameIsNotCutShort) {
  for (const bool same_name : {true, false}) {
    TempDir dir;
    const std::string path = dir.file("data.elf"), link = dir.file("link.dat");
    write_file(path, "the bytes being read");
    chmod(path.c_str(), 0640);
    fs::create_hard_link(path, link);  // a second name for the same file
    const std::string out = same_name ? path : link;
    std::ifstream reading(path, std::ios::binary);  // opened before the output
    PendingFile file(out);
    ASSERT_TRUE(file.created()) << out;
    ASSERT_TRUE(file.write(bytes_of("replaced")));
    ASSERT_TRUE(file.commit()) << out;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reading), {}), "the bytes being read") << out;
    EXPECT_EQ(read_file(out), "replaced") << out;
    EXPECT_EQ(mode_of(out), 0640u) << "a replaced file keeps its permissions";
    if (!same_name) {
      EXPECT_EQ(read_file(path), "the bytes being read") << "the other name keeps the file";
    }
  }
}

TEST(PendingFile, ASymbolicLinkIsFollowedToItsFile) {
  TempDir dir;
  const std::string target = dir.file("target.dat"), link = dir.file("link.dat");
  write_file(target, "old");
  fs::create_symlink(target, link);
  PendingFile file(link);
  ASSERT_TRUE(file.created());
  ASSERT_TRUE(file.write(bytes_of("new")));
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "new");
}

TEST(PendingFile, ADeviceIsWrittenInPlaceAndNeverRemoved) {
  {
    PendingFile null("/dev/null");
    ASSERT_TRUE(null.created());
    EXPECT_TRUE(null.write(bytes_of("gone")));
    EXPECT_TRUE(null.commit());
  }
  {
    PendingFile full("/dev/full");
    ASSERT_TRUE(full.created());
    EXPECT_FALSE(full.write(bytes_of("no room")));
    EXPECT_FALSE(full.commit());
  }
  EXPECT_TRUE(fs::exists("/dev/null"));
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(PendingFile, FailuresAreReportedAndLeaveNothing) {
  TempDir dir;
  // No folder to create it in.
  PendingFile nowhere(dir.file("no/such/out.dat"));
  EXPECT_FALSE(nowhere.created());
  EXPECT_FALSE(nowhere.write(bytes_of("x")));
  EXPECT_FALSE(nowhere.commit());

  // A write that fails half-way: later writes are skipped and the commit fails.
  const std::string out = dir.file("big.dat");
  write_file(out, "old");
  EXPECT_TRUE(platform::testing::holds_under_file_limit(100, [&] {
    PendingFile file(out);
    const std::string block(64, 'b');
    const bool first = file.write(bytes_of(block));
    const bool second = file.write(bytes_of(block));
    const bool third = file.write(bytes_of("c"));
    return first && !second && !third && !file.commit();
  }));
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.dat"});

  // A second commit has nothing left to put in place.
  PendingFile twice(dir.file("twice.dat"));
  ASSERT_TRUE(twice.commit());
  EXPECT_FALSE(twice.commit());
}

}  // namespace
