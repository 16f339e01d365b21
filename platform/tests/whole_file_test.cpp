#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using platform::testing::holds_under_file_limit;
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

}  // namespace
