#include "platform/registry.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "scratch.h"

using namespace platform;
using platform::testing::read_file;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::testing::write_file;

using namespace std::string_literals;

namespace {

// Two key paths used throughout. They differ only by the Wow6432Node step, so the tests show that
// such keys are kept apart.
constexpr const char* kMdk = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK";
constexpr const char* kMdk64 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK";

class RegistryTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir exists before store names a file in it,
  // and store is set before env points TOOLKIT_REGISTRY at it.
  TempDir dir;
  std::string store = dir.file("registry.ini");
  ScopedEnv env{"TOOLKIT_REGISTRY", store};
};

TEST(RegistryFile, EnvironmentThenConfigurationFolder) {
  struct Case {
    std::optional<std::string> registry, xdg, home;
    std::string expected;
  };
  const std::string own_home = getpwuid(getuid())->pw_dir;
  // TOOLKIT_REGISTRY wins when it is set and non-empty. Otherwise XDG_CONFIG_HOME is used if it is
  // absolute, then HOME's .config folder, and, with no HOME, the home folder from the password
  // database.
  const Case cases[] = {
      {"/tmp/r.ini", "/x", "/h", "/tmp/r.ini"},
      {std::nullopt, "/x", "/h", "/x/toolkit/registry.ini"},
      {"", "/x", "/h", "/x/toolkit/registry.ini"},
      {std::nullopt, "relative", "/h", "/h/.config/toolkit/registry.ini"},  // not absolute: ignored
      {std::nullopt, std::nullopt, "/h", "/h/.config/toolkit/registry.ini"},
      {std::nullopt, std::nullopt, std::nullopt, own_home + "/.config/toolkit/registry.ini"},
  };
  for (const auto& c : cases) {
    ScopedEnv r("TOOLKIT_REGISTRY", c.registry);
    ScopedEnv x("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(registry_file(), c.expected);
  }
}

TEST_F(RegistryTest, StringsReadBackExactly) {
  // Each value is written over the same name and read back unchanged: quotes, backslashes, blanks
  // at the edges, = and ;, non-ASCII text and the empty string.
  const std::string values[] = {"/opt/Keil_v5",        "C:\\Keil_v5\\",  "  blanks kept  ", "\"quoted\"",
                                "'single'",            "a=b;c",          "中文目录",        ""};
  for (const auto& v : values) {
    ASSERT_TRUE(registry_write_string(kMdk, "Path", v));
    EXPECT_EQ(registry_read_string(kMdk, "Path"), v);
  }
  // Rewriting a name replaces its line, so only the last value is left: the empty string, stored
  // in quotes.
  EXPECT_EQ(read_file(store), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK]\nPath=\"\"\n");
}

TEST_F(RegistryTest, KeysAndNamesMatchWithoutRegardToCase) {
  ASSERT_TRUE(registry_write_string(kMdk, "Path", "/opt/Keil_v5"));
  // A trailing backslash and different letter case still name the same key and value.
  ASSERT_TRUE(registry_write_string("hkey_local_machine\\software\\keil\\products\\mdk\\", "PATH", "/opt/Keil_v6"));
  EXPECT_EQ(registry_read_string(kMdk, "path"), std::optional<std::string>("/opt/Keil_v6"));
  // The section keeps the spelling it was first written with, while the name line takes the
  // spelling of the latest write.
  EXPECT_EQ(read_file(store), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK]\nPATH=\"/opt/Keil_v6\"\n");
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  EXPECT_FALSE(registry_key_exists(kMdk)) << "no store yet";
  EXPECT_EQ(registry_read_string(kMdk, "Path"), std::nullopt);
  // Written by hand, with an embedded NUL (a string literal with "s" keeps it).
  write_file(store,
             "; written by hand\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK]\n"
             "Path = /opt/Keil unquoted \n"
             "Nul=\"/opt/a\0tail\"\n"
             "Empty=\n"
             "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
             "Path=elsewhere\n"s);
  struct Case {
    const char* key;
    bool exists;
    const char* name;
    std::optional<std::string> value;
  };
  // A key exists if it has a section or is a parent of one at a backslash boundary; a path cut
  // mid-step or under another root does not count. Spaces around = and around an unquoted value
  // are trimmed, and the empty key never exists.
  const Case cases[] = {
      {kMdk64, true, "Path", "/opt/Keil unquoted"},
      {kMdk64, true, "Nul", "/opt/a"},             // a string ends at its terminator
      {kMdk64, true, "Empty", ""},
      {kMdk64, true, "Missing", std::nullopt},
      {kMdk, false, "Path", std::nullopt},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node", true, "Path", std::nullopt},  // a parent exists
      {"HKEY_LOCAL_MACHINE", true, "Path", std::nullopt},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kei", false, "Path", std::nullopt},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", false, "Path", std::nullopt},  // another root
      {"HKEY_CURRENT_USER\\SOFTWARE\\Other", true, "Path", "elsewhere"},
      {"", false, "Path", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_key_exists(c.key), c.exists) << c.key;
    EXPECT_EQ(registry_read_string(c.key, c.name), c.value) << c.key << " " << c.name;
  }
}

TEST_F(RegistryTest, WriteCreatesTheStoreAndItsFolder) {
  // None of the store's folders exist yet; the first write creates them.
  const std::string nested = dir.file("config/toolkit/registry.ini");
  ScopedEnv env2("TOOLKIT_REGISTRY", nested);
  ASSERT_TRUE(registry_write_string(kMdk64, "Path", "/opt/Keil_v5"));
  EXPECT_TRUE(registry_key_exists(kMdk64));
  EXPECT_FALSE(registry_key_exists(kMdk));
  ASSERT_TRUE(registry_write_string(kMdk, "Path", "/opt/other"));
  // A new key's section is appended after the existing ones, in the order the keys were written.
  EXPECT_EQ(read_file(nested),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK]\nPath=\"/opt/Keil_v5\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK]\nPath=\"/opt/other\"\n");
}

TEST_F(RegistryTest, RefusesWhatCannotBeStored) {
  // A line break in the value would begin a new section line when the file is read back, so the
  // write is refused.
  EXPECT_FALSE(registry_write_string(kMdk, "Path", "/opt/a\n[HKEY_LOCAL_MACHINE\\X]"));
  EXPECT_FALSE(registry_write_string("", "Path", "/opt"));
  EXPECT_FALSE(registry_write_string(kMdk, "", "/opt"));
  // None of the refused writes created the store.
  EXPECT_FALSE(std::filesystem::exists(store));
  // The store's parent is a plain file, so its folder cannot be created and the write fails.
  ScopedEnv unusable("TOOLKIT_REGISTRY", dir.file("plain-file/registry.ini"));
  write_file(dir.file("plain-file"), "x");
  EXPECT_FALSE(registry_write_string(kMdk, "Path", "/opt"));
}

}  // namespace
