// The flags file.
#include "sensorbench/files.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "scratch.h"

namespace sensorbench {
namespace {

using platform::testing::TempDir;
using platform::testing::write_file;

// Each case writes FID.txt and reads 10 flags from it. Three bytes fill flags 0 to 2 and zero the
// rest, and an empty file gives all zeros. Twelve bytes keep only the first ten, and the byte 2
// there reads as 1.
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
    // Filling with 7 shows that read_flags writes all ten flags: any flag it left alone would
    // still read 7.
    flags.fill(7);
    ASSERT_TRUE(read_flags(dir.file("FID.txt"), flags));
    EXPECT_EQ(flags, c.flags);
  }
  std::array<uint8_t, 10> flags{};
  // A file that does not exist makes read_flags return false.
  EXPECT_FALSE(read_flags(dir.file("none.txt"), flags));
}

}  // namespace
}  // namespace sensorbench
