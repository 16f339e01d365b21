/*
 * Stores key-and-value strings in an INI file whose section names are backslash-separated key
 * paths. The file comes from TOOLKIT_REGISTRY, else the user's configuration folder; when neither
 * can be found, every call fails without touching the disk.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <pwd.h>
#include <unistd.h>

#include "platform/ini_file.h"

namespace platform {
namespace {

// Key paths compare without regard to case and without a trailing '\'.
std::string_view key_path(std::string_view key) {
  while (key.ends_with('\\')) key.remove_suffix(1);
  return key;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

std::string config_home() {
  // An XDG_CONFIG_HOME that is not an absolute path is ignored; then HOME is tried, then the
  // password database entry of the user.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return std::string(pw->pw_dir) + "/.config";
  }
  return {};
}

}  // namespace

std::string registry_file() {
  if (const char* file = std::getenv("TOOLKIT_REGISTRY"); file && *file) return file;
  const std::string home = config_home();
  return home.empty() ? std::string() : home + "/toolkit/registry.ini";
}

bool registry_key_exists(std::string_view key) {
  key = key_path(key);
  if (key.empty()) return false;
  const std::string file = registry_file();
  if (file.empty()) return false;
  for (const auto& section : ini_section_names(file)) {
    const std::string_view name = key_path(section);
    // A key exists when some section is that key or lies beneath it: key A\B matches section a\b\c
    // but not a\bc, where the next character is not a separator.
    if (starts_with_nocase(name, key) && (name.size() == key.size() || name[key.size()] == '\\')) return true;
  }
  return false;
}

std::optional<std::string> registry_read_string(std::string_view key, std::string_view name) {
  key = key_path(key);
  const std::string file = registry_file();
  if (key.empty() || file.empty()) return std::nullopt;
  auto value = ini_find_string(file, key, name);
  // A string value ends at its terminator.
  if (value) value->resize(std::min(value->size(), value->find('\0')));
  return value;
}

bool registry_write_string(std::string_view key, std::string_view name, std::string_view value) {
  key = key_path(key);
  const std::string file = registry_file();
  if (key.empty() || file.empty()) return false;
  std::error_code ec;
  const auto folder = std::filesystem::path(file).parent_path();
  // The error code from making the folder is not checked; only the write's result is returned.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  return ini_write_string(file, key, name, "\"" + std::string(value) + "\"");
}

}  // namespace platform
