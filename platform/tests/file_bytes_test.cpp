/*
 * Tests read_file_bytes. Without a limit it returns a file's exact bytes with no text translation,
 * an empty vector for an empty file, and nullopt for a missing path or a folder. With a limit it
 * returns at most that many leading bytes. A limit of 0 gives an empty vector, a limit past the
 * size gives the whole file, and a folder still gives nullopt.
 */
#include "platform/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch.h"

namespace {

TEST(FileBytes, ReadsEveryByteOrSaysItCannot) {
  platform::testing::TempDir dir;
  // Bytes a text read would change: a zero, a CR LF pair and a 0x1A.
  const std::vector<uint8_t> bytes = {0x00, 0x0D, 0x0A, 0x1A, 0xFF};
  std::ofstream(dir.file("data.bin"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The temporary stream is destroyed at once, leaving a zero-length file.
  std::ofstream(dir.file("empty.bin"), std::ios::binary);
  std::filesystem::create_directory(dir.path() / "folder");

  EXPECT_EQ(platform::read_file_bytes(dir.file("data.bin")), bytes);
  EXPECT_EQ(platform::read_file_bytes(dir.file("empty.bin")), std::vector<uint8_t>{});
  EXPECT_EQ(platform::read_file_bytes(dir.file("missing.bin")), std::nullopt);
  // A folder is reported as unreadable rather than as an empty file.
  EXPECT_EQ(platform::read_file_bytes(dir.file("folder")), std::nullopt);
}

TEST(FileBytes, AReadWithALimitEndsThere) {
  platform::testing::TempDir dir;
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  std::ofstream(dir.file("data.bin"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_EQ(platform::read_file_bytes(dir.file("data.bin"), 3), (std::vector<uint8_t>{1, 2, 3}));
  // A readable file with a limit of zero gives an empty vector, not nullopt; only an unreadable
  // path gives nullopt.
  EXPECT_EQ(platform::read_file_bytes(dir.file("data.bin"), 0), std::vector<uint8_t>{});
  EXPECT_EQ(platform::read_file_bytes(dir.file("data.bin"), 99), bytes);
  EXPECT_EQ(platform::read_file_bytes(dir.file("folder"), 3), std::nullopt);
}

}  // namespace
