/*
 * Tests the path helpers: splitting on both '/' and '\\', finding extensions, and the host folder
 * and program path. The host folder defaults to the folder of the running executable and always
 * ends in a separator. A TOOLKIT_HOST_DIR setting, read only once, can replace that default, and
 * set_host_folder overrides both until it is called with "". Because the setting is read once per
 * process, its tests run again in forked children that get a fresh environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"

using namespace platform;

// In "dir\\a.b/c.tar.gz" the last separator is the '/' at index 7. The folder keeps it
// ("dir\\a.b/"), the name is "c.tar.gz", and cutting the extension drops only ".gz".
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
}

// In "/x.y/prog.elf" the dot at index 2 comes before the last separator (index 4), so index 9 is
// chosen. With no dot after the separator the result is npos, and replace_extension then simply
// appends. A leading dot, as in ".hidden", counts as an extension.
TEST(Paths, ExtensionIsTheLastDotAfterTheLastSeparator) {
  struct Case {
    const char* path;
    std::size_t dot;
    const char* replaced;  // with ".dat"
  };
  const Case cases[] = {
      {"/x.y/prog.elf", 9, "/x.y/prog.dat"},
      {"/x.y/prog", std::string_view::npos, "/x.y/prog.dat"},
      {"C:\\a.b\\prog", std::string_view::npos, "C:\\a.b\\prog.dat"},
      {"prog.", 4, "prog.dat"},
      {"dir/.hidden", 4, "dir/.dat"},
      {"a.b.c", 3, "a.b.dat"},
      {"..\\up", std::string_view::npos, "..\\up.dat"},
      {"", std::string_view::npos, ".dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_dot(c.path), c.dot) << c.path;
    EXPECT_EQ(replace_extension(c.path, ".dat"), c.replaced) << c.path;
  }
}

TEST(Paths, HostFolderCanBeSetAndRestored) {
  const std::string own = host_folder();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back(), '/');
  EXPECT_EQ(host_program(), own + "platform_tests");
  EXPECT_TRUE(std::filesystem::equivalent(host_program(), "/proc/self/exe"));
  // A missing trailing '/' is added; a folder that already ends in '\\' is kept as given.
  set_host_folder("/tmp/somewhere");
  EXPECT_EQ(host_folder(), "/tmp/somewhere/");
  EXPECT_EQ(host_program(), "/tmp/somewhere/platform_tests");
  set_host_folder("C:\\tools\\");
  EXPECT_EQ(host_folder(), "C:\\tools\\");
  // The empty string removes the override and brings back the folder found at the start.
  set_host_folder("");
  EXPECT_EQ(host_folder(), own);
}

// Runs this program's test `name` again in a child with TOOLKIT_HOST_DIR set to `setting` (the
// setting is read once, and this process may have asked already); true when its checks held.
bool HoldsInChildWithHostDir(const char* name, const char* setting) {
  // A negative pid means the fork failed, which counts as the checks not holding.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // PATHS_TEST_CHILD tells the re-run test to run its checks rather than fork again.
    setenv("PATHS_TEST_CHILD", "1", 1);
    setenv("TOOLKIT_HOST_DIR", setting, 1);
    const std::string filter = std::string("--gtest_filter=Paths.") + name;
    execl("/proc/self/exe", "platform_tests", filter.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves the forked copy without running the parent's
    // exit handlers, and the nonzero status reports the failure.
    _exit(127);
  }
  int status = 0;
  // Only a normal exit with status 0, which the test runner gives when every selected test passed,
  // counts as success.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Paths, HostDirSettingIsReadOnceAndYieldsToTheTestOverride) {
  if (!std::getenv("PATHS_TEST_CHILD")) {
    EXPECT_TRUE(HoldsInChildWithHostDir("HostDirSettingIsReadOnceAndYieldsToTheTestOverride", "/tmp/toolkit host"));
    return;
  }
  // The setting gets a trailing '/' added, and the space inside the path is kept.
  EXPECT_EQ(host_folder(), "/tmp/toolkit host/");
  EXPECT_EQ(host_program(), "/tmp/toolkit host/platform_tests");
  setenv("TOOLKIT_HOST_DIR", "/elsewhere", 1);
  EXPECT_EQ(host_folder(), "/tmp/toolkit host/") << "read once";
  set_host_folder("/tmp/override");
  EXPECT_EQ(host_folder(), "/tmp/override/");
  // Clearing the override goes back to the setting, not to the executable's own folder.
  set_host_folder("");
  EXPECT_EQ(host_folder(), "/tmp/toolkit host/");
}

TEST(Paths, EmptyHostDirSettingMeansTheProgramsOwnFolder) {
  if (!std::getenv("PATHS_TEST_CHILD")) {
    EXPECT_TRUE(HoldsInChildWithHostDir("EmptyHostDirSettingMeansTheProgramsOwnFolder", ""));
    return;
  }
  // An empty setting is passed over, so the program path still resolves to the running executable.
  EXPECT_TRUE(std::filesystem::equivalent(host_program(), "/proc/self/exe"));
}
