// The whole-file writes SensorBench relies on, and the flags file.
#include "sensorbench/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/whole_file.h"
#include "scratch.h"

namespace sensorbench {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;

TEST(WholeFile, ReplacesTheOldContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("3.mbx");
  write_file(path, "old");
  const std::vector<uint8_t> bytes = {1, 2, 3, 0, 5};
  ASSERT_TRUE(platform::write_whole_file(path, std::span<const uint8_t>(bytes)));
  EXPECT_EQ(read_file(path), std::string("\x01\x02\x03\x00\x05", 5));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WholeFile, AWriteCutShortKeepsTheOldFileAndRemovesThePartialOne) {
  TempDir dir;
  const std::string path = dir.file("1.mbx");
  write_file(path, "the old template");
  // 640,000 bytes under a 100,000-byte file size limit: the write fails half-way.
  EXPECT_TRUE(platform::testing::holds_under_file_limit(100000, [&] {
    const std::vector<uint8_t> bytes(640000, 0x5A);
    return !platform::write_whole_file(path, std::span<const uint8_t>(bytes));
  }));
  EXPECT_EQ(read_file(path), "the old template");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WholeFile, APathThatCannotBeReplacedFails) {
  TempDir dir;
  const std::string path = dir.file("FID.txt");
  fs::create_directory(path);  // a folder where the file should be
  const uint8_t flags[10] = {};
  EXPECT_FALSE(platform::write_whole_file(path, std::span<const uint8_t>(flags)));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_FALSE(platform::write_whole_file(dir.file("missing/FID.txt"), std::span<const uint8_t>(flags)));
}

TEST(Flags, ShortFilesReadTheirMissingFlagsAsZero) {
  TempDir dir;
  const struct {
    std::string bytes;
    std::array<uint8_t, 10> flags;
  } cases[] = {
      {std::string("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01", 10), {0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {std::string("\x01\x00\x01", 3), {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {std::string(), {}},
      {std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01", 12), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    write_file(dir.file("FID.txt"), c.bytes);
    std::array<uint8_t, 10> flags;
    flags.fill(7);
    ASSERT_TRUE(read_flags(dir.file("FID.txt"), flags));
    EXPECT_EQ(flags, c.flags);
  }
  std::array<uint8_t, 10> flags{};
  EXPECT_FALSE(read_flags(dir.file("none.txt"), flags));
}

}  // namespace
}  // namespace sensorbench
