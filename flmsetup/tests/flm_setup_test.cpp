/*
 * Tests InstallFlashAlgorithms, GetModuleDirectory and the built program in a scratch folder. That
 * folder holds a package folder the installer treats as its own, two Keil MDK folders and an
 * INI-style registry store that TOOLKIT_REGISTRY names. Most tests fill the store and folders, run
 * the installation in-process, then compare the status, the per-file outcomes in copy order, the
 * error line and what Flash holds afterwards. The size-limit tests lower RLIMIT_FSIZE, one of them
 * in a forked child. The program tests run the copied executable through the shell and check its
 * exit status and output, also with TOOLKIT_LANG_ID=2052 for the Chinese texts.
 */
#include "flm_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace flmsetup;
using platform::testing::holds_under_file_limit;
using platform::testing::read_file;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using platform::testing::write_file;

namespace {

// What the registry store and the two folders hold before a run.
enum class Kind { File, Folder, Pipe };

// A header holding the name makes each body unique, and the 5000 copies of name[2] add bulk. For
// "QV06_F256.FLM", name[2] is '0'. The name needs at least three characters.
std::string body(const std::string& name) { return "flash algorithm " + name + "\n" + std::string(5000, name[2]); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The words match the "name:outcome" strings in the case tables. "?" is reached only for a value
// outside the enum.
std::string outcome_text(Outcome o) {
  switch (o) {
    case Outcome::Copied: return "copied";
    case Outcome::AlreadyThere: return "there";
    case Outcome::Failed: return "failed";
  }
  return "?";
}

// A package folder (where the program is), a Keil MDK folder with its Flash folder, and a
// registry store of their own.
class FlmSetupTest : public ::testing::Test {
 protected:
  // The package folder becomes the host folder, which GetModuleDirectory reports as the program's
  // folder. The installer therefore looks for the algorithm files there.
  void SetUp() override {
    fs::create_directories(package);
    platform::set_host_folder(package.string());
  }
  // Clears the host folder set in SetUp, so the next test does not inherit it.
  void TearDown() override { platform::set_host_folder(""); }

  // The store's text, with {KEIL} and {OTHER} standing for the two Keil folders.
  void registry(const std::string& text) {
    // The store is the file named by `store`, which `env` puts in TOOLKIT_REGISTRY. Placeholders
    // are replaced before the text is written.
    write_file(store, replace_all(replace_all(text, "{KEIL}", keil.string()), "{OTHER}", other.string()));
  }
  // Kind::Folder and Kind::Pipe put something other than a regular file at the name, to test the
  // installer's copy errors. The ASSERT inside this helper returns only from the helper, not from
  // the test.
  void place(const std::string& name, Kind kind = Kind::File) {
    const fs::path p = package / name;
    if (kind == Kind::File) write_file(p, body(name));
    if (kind == Kind::Folder) fs::create_directory(p);
    if (kind == Kind::Pipe) {
      ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
    }
  }
  std::string expand(const std::string& text) const {
    // Expected error texts name only the Keil folder and the store, so {OTHER} is not replaced
    // here.
    return replace_all(replace_all(text, "{KEIL}", keil.string()), "{STORE}", store);
  }
  // The files of a result as "name:outcome" lines.
  static std::vector<std::string> summary(const InstallResult& r) {
    std::vector<std::string> lines;
    // The order of r.files is kept, so comparing with a case's list also checks the copy order.
    for (const auto& f : r.files) lines.push_back(f.name + ":" + outcome_text(f.outcome));
    return lines;
  }

  // Members are initialised in declaration order. `dir` must come first, because every path below
  // is built from it.
  TempDir dir;
  fs::path package = dir.path() / "package";
  fs::path keil = dir.path() / "Keil_v5";
  fs::path other = dir.path() / "Keil_other";
  std::string store = dir.file("registry.ini");
  // Points the installer at this fixture's store, not the machine's registry.
  ScopedEnv env{"TOOLKIT_REGISTRY", store};
};

// The two keys as INI section headers; their key names are those of kMdkKey and kMdkKeyWow64.
constexpr const char* kPrimary = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK]\n";
constexpr const char* kFallback = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK]\n";

// Copy order, as in kAlgorithmFiles.
const std::vector<std::string> kAll(kAlgorithmFiles.begin(), kAlgorithmFiles.end());

// Table of registry contents, present files and folder states. Each case runs against freshly
// rebuilt folders.
TEST_F(FlmSetupTest, InstallCases) {
  struct Case {
    const char* name;
    std::string store;
    std::map<std::string, Kind> present;
    std::vector<std::string> already;  // in Keil's Flash folder before the run
    bool flash_folder;
    ExitStatus status;
    std::vector<std::string> files;    // "name:outcome" in the order handled
    std::string error;
  };
  // std::map iterates by name, so files are placed in a different order from kAlgorithmFiles.
  // all_copied shows the results still follow the copy order.
  const std::map<std::string, Kind> all = {{"QV06_F256.FLM", Kind::File}, {"QV03_F256.FLM", Kind::File},
                                           {"QV09_F512.FLM", Kind::File}, {"QV11_F1024.FLM", Kind::File},
                                           {"QV12_F512.FLM", Kind::File}};
  const std::vector<std::string> all_copied = {"QV06_F256.FLM:copied", "QV03_F256.FLM:copied", "QV09_F512.FLM:copied",
                                               "QV11_F1024.FLM:copied", "QV12_F512.FLM:copied"};
  // {STORE} is replaced by expand, because the message names the store's path.
  const std::string no_keys =
      "FlmSetup: Keil MDK not found: neither HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK nor "
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK is in the registry ({STORE})";
  const std::string enoent = " (No such file or directory)";
  // The cases below fix these rules. Once the first key exists, its Path is used and the fallback
  // is never consulted, even when that Path is missing. Quotes around a Path are accepted. "/"
  // plus 259 'k' is 260 characters, one past the 259 that fit the buffer. A missing Keil folder
  // gives kCopyFailed, not kNoKeilPath, and fails each present file. With nothing present, the
  // status is kInstalled even without a Flash folder.
  const Case cases[] = {
      {"first key, all five present", std::string(kPrimary) + "Path={KEIL}\n", all, {}, true, kInstalled, all_copied, ""},
      {"fallback key", std::string(kFallback) + "Path=\"{KEIL}\"\n", all, {}, true, kInstalled, all_copied, ""},
      {"first key wins over the fallback", std::string(kFallback) + "Path={OTHER}\n" + kPrimary + "Path={KEIL}\n", all,
       {}, true, kInstalled, all_copied, ""},
      {"trailing separator in Path", std::string(kPrimary) + "Path={KEIL}/\n", all, {}, true, kInstalled, all_copied, ""},
      {"existing file left alone", std::string(kPrimary) + "Path={KEIL}\n", all, {"QV12_F512.FLM", "QV06_F256.FLM"}, true,
       kInstalled,
       {"QV06_F256.FLM:there", "QV03_F256.FLM:copied", "QV09_F512.FLM:copied", "QV11_F1024.FLM:copied",
        "QV12_F512.FLM:there"},
       ""},
      {"only QV12_F512 present", std::string(kPrimary) + "Path={KEIL}\n", {{"QV12_F512.FLM", Kind::File}}, {}, true,
       kInstalled, {"QV12_F512.FLM:copied"}, ""},
      {"nothing present", std::string(kPrimary) + "Path={KEIL}\n", {}, {}, true, kInstalled, {}, ""},
      {"no Flash folder, nothing present", std::string(kPrimary) + "Path={KEIL}\n", {}, {}, false, kInstalled, {}, ""},
      {"no Keil folder", std::string(kPrimary) + "Path={KEIL}\n",
       {{"QV03_F256.FLM", Kind::File}, {"QV12_F512.FLM", Kind::File}}, {}, false, kCopyFailed,
       {"QV03_F256.FLM:failed", "QV12_F512.FLM:failed"},
       "FlmSetup: the Keil MDK folder {KEIL} named in the registry ({STORE}) does not exist"},
      {"a present name that is no file", std::string(kPrimary) + "Path={KEIL}\n",
       {{"QV06_F256.FLM", Kind::File}, {"QV03_F256.FLM", Kind::Folder}, {"QV09_F512.FLM", Kind::Pipe},
        {"QV12_F512.FLM", Kind::File}},
       {}, true, kCopyFailed,
       {"QV06_F256.FLM:copied", "QV03_F256.FLM:failed", "QV09_F512.FLM:failed", "QV12_F512.FLM:copied"},
       "FlmSetup: could not copy into {KEIL}/Flash: QV03_F256.FLM (Is a directory), QV09_F512.FLM (Invalid argument)"},
      {"no keys", "", all, {}, true, kNoKeilPath, {}, no_keys},
      {"only a parent of the key", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil]\nPath={KEIL}\n", all, {}, true, kNoKeilPath, {},
       no_keys},
      {"first key without Path: no fallback", std::string(kPrimary) + "Other=x\n" + kFallback + "Path={KEIL}\n", all, {},
       true, kNoKeilPath, {},
       "FlmSetup: no Path value in HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK ({STORE})"},
      {"empty Path", std::string(kFallback) + "Path=\n", all, {}, true, kNoKeilPath, {},
       "FlmSetup: the Path value is empty in HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK ({STORE})"},
      {"Path of 260 characters", std::string(kPrimary) + "Path=/" + std::string(259, 'k') + "\n", all, {}, true,
       kNoKeilPath, {},
       "FlmSetup: the Path value is longer than 259 characters in HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK "
       "({STORE})"},
      {"Path of 259 characters: no target fits", std::string(kPrimary) + "Path=/" + std::string(258, 'k') + "\n",
       {{"QV06_F256.FLM", Kind::File}}, {}, true, kCopyFailed, {"QV06_F256.FLM:failed"},
       "FlmSetup: could not copy into /" + std::string(258, 'k') +
           "/Flash: QV06_F256.FLM (path longer than 259 characters)"},
  };
  // All cases share one fixture, so the three folders are removed and recreated for each one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(package);
    fs::remove_all(keil);
    fs::remove_all(other);
    fs::create_directories(package);
    // Without flash_folder neither Keil folder exists at all, which the "no Keil folder" case
    // relies on.
    if (c.flash_folder) {
      fs::create_directories(keil / "Flash");
      fs::create_directories(other / "Flash");
    }
    registry(c.store);
    for (const auto& [name, kind] : c.present) place(name, kind);
    // The "old " content tells a file left alone from a copy.
    for (const auto& name : c.already) write_file(keil / "Flash" / name, "old " + name);

    const InstallResult result = InstallFlashAlgorithms();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(summary(result), c.files);
    EXPECT_EQ(result.error, expand(c.error));

    // The other folder's Flash exists in most cases, so a copy there would show that the fallback
    // key's Path was used.
    EXPECT_FALSE(fs::exists(other / "Flash" / "QV12_F512.FLM")) << "copied under the fallback key's folder";
    if (!c.flash_folder) {
      EXPECT_FALSE(fs::exists(keil / "Flash")) << "a Flash folder was created";
    }
    for (const auto& name : kAll) {
      const fs::path target = keil / "Flash" / name;
      const bool was_there = std::find(c.already.begin(), c.already.end(), name) != c.already.end();
      const bool copied = std::find(c.files.begin(), c.files.end(), name + ":copied") != c.files.end();
      // Each algorithm file ends in one of three states: the old content kept, a faithful copy, or
      // absent.
      if (was_there) {
        EXPECT_EQ(read_file(target), "old " + name) << name;
      } else if (copied) {
        // EXPECT_TRUE on == prints no 5000-character bodies on a mismatch, unlike EXPECT_EQ.
        EXPECT_TRUE(read_file(target) == body(name)) << name << " is not a copy";
      } else {
        EXPECT_FALSE(fs::exists(target)) << name;
      }
    }
  }
}

// A failed installation names the path that is wrong: a registry that is missing, no file or no
// registry at all (rather than saying the keys are not in it), a Keil MDK folder that is missing or
// a file, a Flash folder that is missing or a file (rather than a copy error that reads as if the
// algorithm file were missing).
TEST_F(FlmSetupTest, TheWrongPathIsNamed) {
  // A regular file for the case whose Path names a file rather than a folder.
  const fs::path file = dir.path() / "a-file";
  write_file(file, "not a folder");
  const struct {
    const char* name;
    std::string store;          // the registry's text; "" leaves the store as `setup` made it
    std::function<void()> setup;
    ExitStatus status;
    std::string error;
  } cases[] = {
      {"no Flash folder", std::string(kPrimary) + "Path={KEIL}\n", [&] { fs::create_directories(keil); }, kCopyFailed,
       "FlmSetup: could not copy into {KEIL}/Flash: the Keil MDK folder has no Flash folder"},
      {"Flash is a file", std::string(kPrimary) + "Path={KEIL}\n", [&] {
         fs::create_directories(keil);
         write_file(keil / "Flash", "x");
       },
       kCopyFailed, "FlmSetup: could not copy into {KEIL}/Flash: it is not a folder"},
      {"Path names a file", std::string(kPrimary) + "Path=" + file.string() + "\n", [] {}, kCopyFailed,
       "FlmSetup: the Keil MDK folder " + file.string() + " named in the registry ({STORE}) is not a folder"},
      {"Path is garbage", std::string(kPrimary) + "Path=\x01\x7f}{\n", [] {}, kCopyFailed,
       "FlmSetup: the Keil MDK folder \x01\x7f}{ named in the registry ({STORE}) does not exist"},
      {"the registry is missing", "", [&] { fs::remove(store); }, kNoKeilPath,
       "FlmSetup: the registry {STORE} does not exist"},
      {"the registry is a folder", "", [&] { fs::remove(store); fs::create_directory(store); }, kNoKeilPath,
       "FlmSetup: the registry {STORE} is not a file"},
      {"the registry is garbage", "", [&] { write_file(store, std::string("\x7f" "ELF\x01\x01\0\0 Path=/opt", 16)); },
       kNoKeilPath, "FlmSetup: the registry {STORE} holds no keys: it is no registry file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(keil);
    // registry then writes the case's text, and setup may replace or remove that store. That is
    // why a "" store leaves it to setup.
    fs::remove_all(store);
    registry(c.store);
    c.setup();
    // One present file, so each case reaches the point where a copy is tried.
    place("QV12_F512.FLM");
    const InstallResult result = InstallFlashAlgorithms();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, expand(c.error));
  }
}

// The copy that stops at the first path that does not fit the path buffer, for each of the two
// paths, is the longest name: a file name one character longer must fail rather than be cut.
TEST_F(FlmSetupTest, PathsThatDoNotFitAreSkippedNeverCut) {
  // Appends components of at most 100 'd's until the path is exactly `length` long. The +1 counts
  // the separator that /= adds. For example, a 40-character base and a length of 239 give a part
  // of 100, making 141, then a part of 97, making 239.
  const auto folder_of_length = [&](const fs::path& base, std::size_t length) {
    fs::path p = base;
    while (p.string().size() + 1 < length) {
      const std::size_t part = std::min<std::size_t>(100, length - p.string().size() - 1);
      p /= std::string(part, 'd');
    }
    EXPECT_EQ(p.string().size(), length);
    fs::create_directories(p);
    return p;
  };
  for (const auto& name : kAll) place(name);

  // Path + "/Flash/QV06_F256.FLM" is 259 characters; "QV11_F1024.FLM" makes it 260.
  const fs::path long_keil = folder_of_length(dir.path() / "k", 259 - std::strlen("/Flash/QV06_F256.FLM"));
  fs::create_directory(long_keil / "Flash");
  registry(std::string(kPrimary) + "Path=" + long_keil.string() + "\n");
  InstallResult result = InstallFlashAlgorithms();
  // One file that does not fit fails, while the files after it are still copied.
  EXPECT_EQ(result.status, kCopyFailed);
  EXPECT_EQ(summary(result), (std::vector<std::string>{"QV06_F256.FLM:copied", "QV03_F256.FLM:copied",
                                                       "QV09_F512.FLM:copied", "QV11_F1024.FLM:failed",
                                                       "QV12_F512.FLM:copied"}));
  EXPECT_EQ(result.error,
            "FlmSetup: could not copy into " + long_keil.string() + "/Flash: QV11_F1024.FLM (path longer than 259 characters)");
  // Listing Flash shows that no cut-short name such as a truncated QV11 file was created.
  std::vector<std::string> in_flash;
  for (const auto& e : fs::directory_iterator(long_keil / "Flash")) in_flash.push_back(e.path().filename().string());
  std::sort(in_flash.begin(), in_flash.end());
  EXPECT_EQ(in_flash, (std::vector<std::string>{"QV03_F256.FLM", "QV06_F256.FLM", "QV09_F512.FLM", "QV12_F512.FLM"}));

  // The program's folder + "/QV06_F256.FLM" is 259 characters; "QV11_F1024.FLM" makes it 260.
  const fs::path long_package = folder_of_length(dir.path() / "p", 259 - std::strlen("/QV06_F256.FLM"));
  for (const auto& name : kAll) write_file(long_package / name, body(name));
  platform::set_host_folder(long_package.string());
  // The short Keil folder keeps the targets within the limit, so only the source paths are tested.
  fs::create_directories(keil / "Flash");
  registry(std::string(kPrimary) + "Path=" + keil.string() + "\n");
  result = InstallFlashAlgorithms();
  EXPECT_EQ(result.status, kCopyFailed);
  EXPECT_EQ(summary(result), (std::vector<std::string>{"QV06_F256.FLM:copied", "QV03_F256.FLM:copied",
                                                       "QV09_F512.FLM:copied", "QV11_F1024.FLM:failed",
                                                       "QV12_F512.FLM:copied"}));
  EXPECT_FALSE(fs::exists(keil / "Flash" / "QV11_F1024.FLM"));

  // A program folder that does not fit at all.
  const fs::path too_long = folder_of_length(dir.path() / "q", 300);
  platform::set_host_folder(too_long.string());
  result = InstallFlashAlgorithms();
  EXPECT_EQ(result.status, kCopyFailed);
  EXPECT_EQ(result.error, "FlmSetup: the program's folder " + too_long.string() + "/ is longer than 259 characters");
  EXPECT_TRUE(result.files.empty());
}

TEST_F(FlmSetupTest, ExistingFileKeepsContentAndTime) {
  for (const auto& name : kAll) place(name);
  fs::create_directories(keil / "Flash");
  registry(std::string(kPrimary) + "Path=" + keil.string() + "\n");
  const fs::path kept = keil / "Flash" / "QV12_F512.FLM";
  write_file(kept, "an older algorithm");
  // 24 * 400 hours is 400 days, a time no copy would produce.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(kept, old_time);

  // 0640 is owner read and write plus group read, the exact set expected of the copy below.
  chmod((package / "QV06_F256.FLM").c_str(), 0640);
  const auto source_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(package / "QV06_F256.FLM", source_time);

  EXPECT_EQ(InstallFlashAlgorithms().status, kInstalled);
  EXPECT_EQ(read_file(kept), "an older algorithm");
  EXPECT_EQ(fs::last_write_time(kept), old_time);
  // A copy is the file as it was: bytes, permissions and time.
  const fs::path copy = keil / "Flash" / "QV06_F256.FLM";
  EXPECT_TRUE(read_file(copy) == body("QV06_F256.FLM"));
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::last_write_time(copy), source_time);
}

// A copy that fails half-way (here: the file size limit) leaves no partial file behind.
TEST_F(FlmSetupTest, FailedCopyLeavesNoPartialFile) {
  // 1 << 20 bytes is 1 MiB, far above the 4096-byte limit, so the copy fails part-way through.
  write_file(package / "QV09_F512.FLM", std::string(1 << 20, '\x5A'));
  fs::create_directories(keil / "Flash");
  registry(std::string(kPrimary) + "Path=" + keil.string() + "\n");
  EXPECT_TRUE(holds_under_file_limit(4096, [] {
    const InstallResult result = InstallFlashAlgorithms();
    // EFBIG is what a write past the file size limit reports. The one result is the failed file.
    return result.status == kCopyFailed && result.files.size() == 1 && result.files[0].outcome == Outcome::Failed &&
           result.files[0].reason == std::strerror(EFBIG);
  }));
  // An empty Flash folder means neither a partial file nor any temporary file is left.
  EXPECT_TRUE(fs::is_empty(keil / "Flash"));
}

// A run that dies in the middle of a copy (here killed by the file size limit, as by a crash or a
// power cut) leaves nothing at the file's name, so the next run copies it rather than finding it
// "already there" cut short.
TEST_F(FlmSetupTest, ACopyCutShortByACrashIsNotAlreadyThereNextTime) {
  const std::string algorithm(1 << 20, '\x5A');
  write_file(package / "QV09_F512.FLM", algorithm);
  fs::create_directories(keil / "Flash");
  registry(std::string(kPrimary) + "Path=" + keil.string() + "\n");
  // The child lowers RLIMIT_FSIZE without changing SIGXFSZ, so the default action kills it during
  // the copy. _exit skips the test framework's exit handling in the child. Reaching it means the
  // run was not killed, which the parent's check catches.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit fsize{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &fsize);
    InstallFlashAlgorithms();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the run was not cut short";
  // Nothing at the final name, so the next run cannot mistake a cut-short copy for a file already
  // there.
  EXPECT_FALSE(fs::exists(keil / "Flash" / "QV09_F512.FLM"));

  // The parent has no lowered limit, so this run copies the whole file.
  const InstallResult next = InstallFlashAlgorithms();
  EXPECT_EQ(next.status, kInstalled);
  EXPECT_EQ(summary(next), std::vector<std::string>{"QV09_F512.FLM:copied"});
  EXPECT_TRUE(read_file(keil / "Flash" / "QV09_F512.FLM") == algorithm);
}

// Only a file at the name is one already there: a folder or a link to nothing in its place is a
// failure to copy, and a temporary file left beside it by a crash is no copy.
TEST_F(FlmSetupTest, OnlyAFileAtTheNameIsAlreadyThere) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& target)> make;
    std::string outcome;
    std::string reason;
  };
  // A link to a file counts as already there. A folder fails with EISDIR, and a link to nothing
  // fails with EEXIST. A hidden ".name.….tmp" file beside the target is ignored, and the copy goes
  // ahead.
  const Case cases[] = {
      {"a file", [](const fs::path& t) { write_file(t, "an older algorithm"); }, "there", ""},
      {"a link to a file",
       [this](const fs::path& t) {
         write_file(dir.path() / "elsewhere.FLM", "an older algorithm");
         fs::create_symlink(dir.path() / "elsewhere.FLM", t);
       },
       "there", ""},
      {"a folder", [](const fs::path& t) { fs::create_directory(t); }, "failed", std::strerror(EISDIR)},
      {"a link to nothing", [](const fs::path& t) { fs::create_symlink("missing.FLM", t); }, "failed",
       std::strerror(EEXIST)},
      {"a temporary file of a run that died",
       [](const fs::path& t) { write_file(t.parent_path() / ("." + t.filename().string() + ".999.0.tmp"), "cut"); },
       "copied", ""},
  };
  place("QV06_F256.FLM");
  registry(std::string(kPrimary) + "Path=" + keil.string() + "\n");
  for (const Case& c : cases) {
    fs::remove_all(keil);
    // Each case starts from an empty Flash folder, since a copy or a link from the previous case
    // would change the outcome.
    fs::create_directories(keil / "Flash");
    const fs::path target = keil / "Flash" / "QV06_F256.FLM";
    c.make(target);
    // symlink_status reads the entry itself, so a link is recorded as a link and not as its
    // target.
    const auto before = fs::symlink_status(target).type();
    const InstallResult result = InstallFlashAlgorithms();
    ASSERT_EQ(result.files.size(), 1u) << c.what;
    EXPECT_EQ(outcome_text(result.files[0].outcome), c.outcome) << c.what;
    EXPECT_EQ(result.files[0].reason, c.reason) << c.what;
    EXPECT_EQ(result.status, c.outcome == "failed" ? kCopyFailed : kInstalled) << c.what;
    if (c.outcome == "copied") {
      EXPECT_TRUE(read_file(target) == body("QV06_F256.FLM")) << c.what;
    } else {
      // A file left alone or a failed copy must leave the same kind of entry at the name.
      EXPECT_EQ(fs::symlink_status(target).type(), before) << c.what << ": what was there was replaced";
    }
  }
}

TEST_F(FlmSetupTest, GetModuleDirectoryParts) {
  struct Case {
    const char* folder;
    int kind;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"/opt/tools", 0, 0, "/opt/tools/flmsetup_tests"},
      {"/opt/tools", 1, 0, "flmsetup_tests"},
      {"/opt/tools/", 2, 0, "/opt/tools"},
      {"C:\\tools\\", 0, 0, "C:\\tools\\flmsetup_tests"},
      {"C:\\tools", 1, 0, "flmsetup_tests"},
      {"C:\\tools", 2, 0, "C:\\tools"},
      {"/opt/tools", 3, -1, ""},
      {"/opt/tools", -1, -1, ""},
  };
  for (const auto& c : cases) {
    platform::set_host_folder(c.folder);
    char buffer[kPathBuffer] = "";
    EXPECT_EQ(GetModuleDirectory(buffer, sizeof buffer, c.kind), c.result) << c.folder << " " << c.kind;
    EXPECT_STREQ(buffer, c.text) << c.folder << " " << c.kind;
  }
  // A null buffer is refused whatever the kind.
  EXPECT_EQ(GetModuleDirectory(nullptr, kPathBuffer, 2), -1);
  // The text and its terminator must fit.
  platform::set_host_folder("/opt/tools");
  // "/opt/tools" is 10 characters. A size of 10 leaves no room for the terminator and the buffer
  // is untouched, while 11 fits.
  char small[11] = "untouched";
  EXPECT_EQ(GetModuleDirectory(small, 10, 2), -1);
  EXPECT_STREQ(small, "untouched");
  EXPECT_EQ(GetModuleDirectory(small, 11, 2), 0);
  EXPECT_STREQ(small, "/opt/tools");
}

// The built program, copied into the package folder so that it finds the files beside it.
class FlmSetupProgramTest : public FlmSetupTest {
 protected:
  void SetUp() override {
    FlmSetupTest::SetUp();
    // FLMSETUP_PROGRAM is the built program's path. owner_all makes the copy executable.
    fs::copy_file(FLMSETUP_PROGRAM, package / "FlmSetup");
    fs::permissions(package / "FlmSetup", fs::perms::owner_all);
  }
  struct Run {
    int status;
    std::string out, err;
  };
  // `settings` prefixes environment assignments for this one command, and `args` starts with its
  // own space. Paths are single-quoted for the shell. A status from anything other than a normal
  // exit becomes -1.
  Run run(const std::string& args = "", const std::string& settings = "") {
    const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    const std::string command =
        settings + "'" + (package / "FlmSetup").string() + "'" + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  }
};

TEST_F(FlmSetupProgramTest, ExitStatusesAndOneLineOnError) {
  for (const auto& name : kAll) place(name);
  registry(std::string(kFallback) + "Path=" + keil.string() + "\n");

  Run r = run();  // no Flash folder yet
  EXPECT_EQ(r.status, kCopyFailed);
  EXPECT_EQ(r.out, "");
  // The Keil folder does not exist yet, so the message names that folder rather than its missing
  // Flash folder.
  EXPECT_EQ(r.err, "FlmSetup: the Keil MDK folder " + keil.string() + " named in the registry (" + store +
                       ") does not exist\n");

  fs::create_directories(keil);
  // With 2052 the same failure is reported in Chinese, still on one line.
  r = run("", "TOOLKIT_LANG_ID=2052 ");
  EXPECT_EQ(r.status, kCopyFailed);
  EXPECT_EQ(r.err, "FlmSetup: 无法复制到 " + keil.string() + "/Flash：Keil MDK文件夹中没有Flash文件夹\n");

  fs::create_directories(keil / "Flash");
  r = run();
  EXPECT_EQ(r.status, kInstalled);
  // A successful run writes nothing to either stream.
  EXPECT_EQ(r.out + r.err, "");
  for (const auto& name : kAll) EXPECT_TRUE(read_file(keil / "Flash" / name) == body(name)) << name;

  r = run();  // again: everything is already there
  EXPECT_EQ(r.status, kInstalled);
  EXPECT_EQ(r.out + r.err, "");

  // An empty store gives kNoKeilPath with the two key names.
  registry("");
  r = run();
  EXPECT_EQ(r.status, kNoKeilPath);
  EXPECT_EQ(r.err, "FlmSetup: Keil MDK not found: neither HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK nor "
                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK is in the registry (" + store + ")\n");

  r = run("", "TOOLKIT_LANG_ID=2052 ");
  EXPECT_EQ(r.status, kNoKeilPath);
  EXPECT_EQ(r.err, "FlmSetup: 找不到Keil MDK：HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK 和 "
                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Keil\\Products\\MDK 都不在注册表（" + store + "）中\n");
}

// The command line holds nothing but --help; anything else is refused before the installation,
// with a status of its own beside the installer's.
TEST_F(FlmSetupProgramTest, CommandLine) {
  registry("");  // an installation would end with kNoKeilPath
  struct Case {
    std::string args, settings;
    int status;
    std::string out_start, out_end, err;  // the usage's first and last line
  };
  // --help prints usage on stdout and exits 0, checked by its first and last lines. A refused
  // argument exits 3 with nothing on stdout and two lines on stderr.
  const Case cases[] = {
      {" --help", "", kInstalled, "Usage: FlmSetup [OPTIONS]\n", "\n3 bad arguments.\n", ""},
      {" --help", "TOOLKIT_LANG_ID=2052 ", kInstalled, "用法：FlmSetup [选项]\n", "，3 参数错误。\n", ""},
      {" --force", "", kBadArguments, "", "", "FlmSetup: unknown option '--force'\nTry 'FlmSetup --help'.\n"},
      {" /opt/keil", "", kBadArguments, "", "", "FlmSetup: unexpected argument '/opt/keil'\nTry 'FlmSetup --help'.\n"},
      {" /opt/keil", "TOOLKIT_LANG_ID=2052 ", kBadArguments, "", "",
       "FlmSetup: 多余的参数“/opt/keil”\n用法请见“FlmSetup --help”。\n"},
  };
  for (const Case& c : cases) {
    const Run r = run(c.args, c.settings);
    EXPECT_EQ(r.status, c.status) << c.settings << c.args;
    EXPECT_TRUE(r.out.starts_with(c.out_start) && r.out.ends_with(c.out_end)) << r.out;
    // Output must be empty exactly when no usage is expected.
    EXPECT_EQ(r.out.empty(), c.out_start.empty()) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
