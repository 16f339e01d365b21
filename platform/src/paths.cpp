/*
 * Splits paths that may use '/' or '\\' into folder, name and extension, and finds the folder the
 * program runs from. host_folder tries a folder set in the process, then TOOLKIT_HOST_DIR as read
 * once, then the executable's own folder, then "./", and every folder it gives ends in a
 * separator.
 */
#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace platform {
namespace {

std::size_t last_separator(std::string_view path) { return path.find_last_of("/\\"); }

// Path of the running program's executable ("" when it cannot be read).
std::string own_executable() {
  std::string exe(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink does not end the text with a NUL, and a result that fills the whole buffer may be cut
  // short, so it counts as unread.
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return {};
  exe.resize(static_cast<std::size_t>(n));
  return exe;
}

std::mutex host_folder_mutex;
std::string host_folder_override;

// TOOLKIT_HOST_DIR as the process found it at the first question ("" when unset or empty).
const std::string& host_dir_setting() {
  static const std::string setting = [] {
    const char* value = std::getenv("TOOLKIT_HOST_DIR");
    std::string folder = value ? value : "";
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
  }();
  return setting;
}

}  // namespace

std::string_view file_name(std::string_view path) {
  const std::size_t sep = last_separator(path);
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view folder_of(std::string_view path) {
  const std::size_t sep = last_separator(path);
  return sep == std::string_view::npos ? std::string_view{} : path.substr(0, sep + 1);
}

std::size_t extension_dot(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return dot;
  const std::size_t sep = last_separator(path);
  // A dot only counts inside the last name: for "a.d/file" the dot at 1 comes before the separator
  // at 3, so there is no extension and cut_extension keeps the whole path.
  if (sep != std::string_view::npos && sep > dot) return std::string_view::npos;
  return dot;
}

std::string cut_extension(std::string_view path) {
  return std::string(path.substr(0, extension_dot(path)));
}

std::string replace_extension(std::string_view path, std::string_view extension) {
  // The extension is appended as given, so it carries its own dot.
  return cut_extension(path) + std::string(extension);
}

std::string host_folder() {
  {
    std::lock_guard lock(host_folder_mutex);
    if (!host_folder_override.empty()) return host_folder_override;
  }
  if (const std::string& setting = host_dir_setting(); !setting.empty()) return setting;
  // The kernel's path uses '/' alone: a '\\' in it is part of a name.
  const std::string exe = own_executable();
  return exe.empty() ? "./" : exe.substr(0, exe.rfind('/') + 1);
}

std::string host_program() {
  const std::string exe = own_executable();
  // When the executable cannot be read, rfind gives npos, npos + 1 wraps to 0, and the result is
  // the host folder alone.
  return host_folder() + exe.substr(exe.rfind('/') + 1);
}

void set_host_folder(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  std::lock_guard lock(host_folder_mutex);
  host_folder_override = std::move(folder);
}

}  // namespace platform
