/*
 * Tests same_file, which is true when both paths reach one existing file, whether by the same
 * name, a path through .., a symbolic link or a hard link. A copy with the same bytes, a missing
 * name, a folder, an empty path and a dangling link all compare false.
 */
#include "platform/same_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::same_file;
using platform::testing::TempDir;
using platform::testing::write_file;

TEST(SameFile, EveryNameOfOneFileAndNothingElse) {
  TempDir dir;
  const std::string elf = dir.file("prog.elf");
  write_file(elf, "program");
  write_file(dir.file("copy.elf"), "program");
  fs::create_symlink(elf, dir.file("soft.dat"));
  fs::create_hard_link(elf, dir.file("hard.dat"));
  fs::create_directory(dir.file("sub"));

  struct Case {
    std::string other;
    bool same;
  };
  const Case cases[] = {
      {elf, true},
      {dir.file("sub/../prog.elf"), true},
      {dir.file("soft.dat"), true},
      {dir.file("hard.dat"), true},
      {dir.file("copy.elf"), false},  // the same bytes in another file
      {dir.file("missing.dat"), false},
      {dir.file("sub"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Each case is checked in both argument orders, so the result must not depend on which path
    // comes first.
    EXPECT_EQ(same_file(elf, c.other), c.same) << c.other;
    EXPECT_EQ(same_file(c.other, elf), c.same) << c.other;
  }
  // A link whose file is gone names nothing.
  fs::create_symlink(dir.file("gone.elf"), dir.file("dangling.dat"));
  // Even when compared with itself, a link to a missing file is not the same file.
  EXPECT_FALSE(same_file(dir.file("dangling.dat"), dir.file("dangling.dat")));
}

}  // namespace
