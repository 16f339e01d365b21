#include "flm_setup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/command_line.h"
#include "platform/file_bytes.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/registry.h"
#include "platform/whole_file.h"

namespace flmsetup {
namespace {

using platform::cli::Text;

// The program's error lines, in the user's language.
const Text kNoKeil{"Keil MDK not found: neither {} nor {} is in the registry ({})",
                   "找不到Keil MDK：{} 和 {} 都不在注册表（{}）中"};
const Text kNoPath{"no Path value in {} ({})", "{}（{}）中没有 Path 值"};
const Text kEmptyPath{"the Path value is empty in {} ({})", "{}（{}）中的 Path 值为空"};
const Text kLongPath{"the Path value is longer than {} characters in {} ({})", "Path 值超过 {} 个字符，位于 {}（{}）"};
const Text kLongFolder{"the program's folder {} is longer than {} characters", "程序所在文件夹 {} 超过 {} 个字符"};
const Text kLongFile{"path longer than {} characters", "路径超过 {} 个字符"};
const Text kCannotCopy{"could not copy into {}: {}", "无法复制到 {}：{}"};
const Text kNoRegistry{"the registry {} does not exist", "注册表 {} 不存在"};
const Text kRegistryNotFile{"the registry {} is not a file", "注册表 {} 不是文件"};
const Text kRegistryUnreadable{"the registry {} cannot be read: {}", "无法读取注册表 {}：{}"};
const Text kNotRegistry{"the registry {} holds no keys: it is no registry file", "注册表 {} 中没有键：它不是注册表文件"};
const Text kNoKeilFolder{"the Keil MDK folder {} named in the registry ({}) does not exist",
                         "Keil MDK文件夹 {}（记录在注册表 {} 中）不存在"};
const Text kKeilNotFolder{"the Keil MDK folder {} named in the registry ({}) is not a folder",
                          "Keil MDK文件夹 {}（记录在注册表 {} 中）不是文件夹"};
const Text kNoFlashFolder{"could not copy into {}: the Keil MDK folder has no Flash folder",
                          "无法复制到 {}：Keil MDK文件夹中没有Flash文件夹"};
const Text kFlashNotFolder{"could not copy into {}: it is not a folder", "无法复制到 {}：它不是文件夹"};

std::string say(const Text& text, std::initializer_list<std::string_view> values) {
  return "FlmSetup: " + platform::cli::fill(platform::cli::in_user_language(text), values);
}

struct KeilPath {
  std::string path;
  std::string error;
};

// Why the registry store cannot hold the keys: it is missing, no file, unreadable, or text that
// is no registry (no key in it, though not empty). "" when none of these.
std::string store_problem(const std::string& store) {
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0) {
    return errno == ENOENT ? say(kNoRegistry, {store}) : say(kRegistryUnreadable, {store, std::strerror(errno)});
  }
  if (!S_ISREG(st.st_mode)) return say(kRegistryNotFile, {store});
  const auto bytes = platform::read_file_bytes(store);
  if (!bytes) return say(kRegistryUnreadable, {store, std::strerror(errno ? errno : EIO)});
  const bool blank = std::all_of(bytes->begin(), bytes->end(), [](uint8_t b) { return std::isspace(b); });
  if (!blank && platform::ini_section_names(store).empty()) return say(kNotRegistry, {store});
  return "";
}

// The Keil MDK folder: the Path value of the first key, or of the second when the first does not
// exist. A value that is missing, empty or too long for the path buffer is no folder.
KeilPath keil_path() {
  const char* key = platform::registry_key_exists(kMdkKey) ? kMdkKey : kMdkKeyWow64;
  if (!platform::registry_key_exists(key)) {
    const std::string store = platform::registry_file();
    const std::string problem = store.empty() ? "" : store_problem(store);
    if (!problem.empty()) return {"", problem};
    return {"", say(kNoKeil, {kMdkKey, kMdkKeyWow64, store})};
  }
  const auto value = platform::registry_read_string(key, kPathValue);
  const std::string store = platform::registry_file();
  if (!value) return {"", say(kNoPath, {key, store})};
  if (value->empty()) return {"", say(kEmptyPath, {key, store})};
  if (value->size() >= kPathBuffer) {
    return {"", say(kLongPath, {std::to_string(kPathBuffer - 1), key, store})};
  }
  return {*value, ""};
}

// What is at the name of a copy that was not made because the name is taken: a file (or a link to
// one) is already there; a folder, or a link to nothing, is no algorithm file and is a failure.
FileResult taken(const std::string& name, const std::string& target) {
  struct stat st {};
  const bool found = ::stat(target.c_str(), &st) == 0;
  if (found && S_ISREG(st.st_mode)) return {name, Outcome::AlreadyThere, ""};
  return {name, Outcome::Failed, std::strerror(found && S_ISDIR(st.st_mode) ? EISDIR : EEXIST)};
}

// Copies `source` to a new file `target` with the source's permissions and modification time.
// A target that exists is left alone. The copy takes its name only once it is whole and on the
// disk, so a copy cut short (by a failure or a crash) never stands at the target's name.
FileResult copy_new_file(const std::string& name, const std::string& source, const std::string& target) {
  // A pipe, folder or device by that name is refused, never waited on.
  const int in = platform::open_regular_file(source);
  if (in < 0) return {name, Outcome::Failed, std::strerror(errno)};
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    ::close(in);
    return taken(name, target);
  }
  const bool copied = platform::copy_new_file(in, target);
  const int error = errno;
  ::close(in);
  if (copied) return {name, Outcome::Copied, ""};
  if (error == EEXIST) return taken(name, target);
  return {name, Outcome::Failed, std::strerror(error)};
}

// Whether the file beside the program is there to copy: a missing file is skipped quietly,
// anything else that stops a look at it is a failure to report.
std::optional<int> look_at(const std::string& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) return 0;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  return errno;
}

// Why nothing can be copied into the Flash folder of `keil`: the Keil folder or its Flash folder
// is missing or no folder. "" when the Flash folder is there.
std::string flash_folder_problem(const std::string& keil, const std::string& flash) {
  struct stat st {};
  if (::stat(keil.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? say(kNoKeilFolder, {keil, platform::registry_file()}) : "";
  }
  if (!S_ISDIR(st.st_mode)) return say(kKeilNotFolder, {keil, platform::registry_file()});
  if (::stat(flash.c_str(), &st) != 0) return errno == ENOENT ? say(kNoFlashFolder, {flash}) : "";
  return S_ISDIR(st.st_mode) ? "" : say(kFlashNotFolder, {flash});
}

}  // namespace

int GetModuleDirectory(char* buffer, std::size_t size, int kind) {
  if (!buffer || kind < 0 || kind > 2) return -1;
  const std::string program = platform::host_program();
  const std::string folder = platform::host_folder();
  if (program.compare(0, folder.size(), folder) != 0) return -1;  // the folder changed meanwhile
  std::string text;
  if (kind == 0) text = program;
  if (kind == 1) text = program.substr(folder.size());
  if (kind == 2) text = folder.substr(0, folder.size() - 1);
  if (text.size() >= size) return -1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

InstallResult InstallFlashAlgorithms() {
  InstallResult result;
  const KeilPath keil = keil_path();
  if (!keil.error.empty()) {
    result.status = kNoKeilPath;
    result.error = keil.error;
    return result;
  }
  char folder[kPathBuffer];
  if (GetModuleDirectory(folder, sizeof folder, 2) != 0) {
    result.status = kCopyFailed;
    result.error = say(kLongFolder, {platform::host_folder(), std::to_string(kPathBuffer - 1)});
    return result;
  }
  const std::string flash = keil.path + "/Flash";
  for (const char* name : kAlgorithmFiles) {
    const std::string source = std::string(folder) + "/" + name;
    const std::string target = flash + "/" + name;
    const auto look = look_at(source);
    if (!look) continue;
    if (*look != 0) {
      result.files.push_back({name, Outcome::Failed, std::strerror(*look)});
    } else if (source.size() >= kPathBuffer || target.size() >= kPathBuffer) {
      result.files.push_back({name, Outcome::Failed,
                              platform::cli::fill(platform::cli::in_user_language(kLongFile),
                                                  {std::to_string(kPathBuffer - 1)})});
    } else {
      result.files.push_back(copy_new_file(name, source, target));
    }
  }
  std::string failures;
  for (const auto& file : result.files) {
    if (file.outcome != Outcome::Failed) continue;
    failures += (failures.empty() ? "" : ", ") + file.name + " (" + file.reason + ")";
  }
  if (!failures.empty()) {
    result.status = kCopyFailed;
    result.error = flash_folder_problem(keil.path, flash);
    if (result.error.empty()) result.error = say(kCannotCopy, {flash, failures});
  }
  return result;
}

int run(std::ostream& err) {
  const InstallResult result = InstallFlashAlgorithms();
  if (result.status != kInstalled) err << result.error << '\n';
  return result.status;
}

}  // namespace flmsetup
