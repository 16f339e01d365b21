#include <gtest/gtest.h>

#include "platform/paths.h"

using namespace platform;

TEST(Paths, SplitOnBothSeparators) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
    const char* cut;
  };
  const Case cases[] = {
      {"C:\\tools\\prog.elf", "prog.elf", "C:\\tools\\", "C:\\tools\\prog"},
      {"/home/u/prog.elf", "prog.elf", "/home/u/", "/home/u/prog"},
      {"/home/u.v/prog", "prog", "/home/u.v/", "/home/u.v/prog"},
      {"dir\\a.b/c.tar.gz", "c.tar.gz", "dir\\a.b/", "dir\\a.b/c.tar"},
      {"plain", "plain", "", "plain"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
    EXPECT_EQ(cut_extension(c.path), c.cut) << c.path;
  }
  EXPECT_EQ(replace_extension("/x.y/prog.elf", ".dat"), "/x.y/prog.dat");
  EXPECT_EQ(replace_extension("/x.y/prog", ".dat"), "/x.y/prog.dat");
}

TEST(Paths, HostFolderCanBeSetAndRestored) {
  const std::string own = host_folder();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back(), '/');
  set_host_folder("/tmp/somewhere");
  EXPECT_EQ(host_folder(), "/tmp/somewhere/");
  set_host_folder("");
  EXPECT_EQ(host_folder(), own);
}
