// The registry: a small file-backed store of keys with string values. Keys are named by their
// full path, root included ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK"); key paths and
// value names match without regard to case. The store is an ini file with one section per key:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Keil\Products\MDK]
//   Path="/opt/Keil_v5"
//
// Values are written in double quotes so that they read back exactly, blanks and quotes included;
// a value typed in by hand may leave them out.
#pragma once

#include "platform/export.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The store's file: the environment variable TOOLKIT_REGISTRY when set, else "toolkit/registry.ini"
// in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); "" when there is none.
TK_EXPORT std::string registry_file();

// True when the key exists: it has a section of its own or it is the parent of a key that has one.
TK_EXPORT bool registry_key_exists(std::string_view key);

// The string value `name` of `key`; nullopt when the key or the value is missing.
TK_EXPORT std::optional<std::string> registry_read_string(std::string_view key, std::string_view name);

// Sets the string value `name` of `key`, creating the key, the store and its folder when missing.
// False when the store cannot be written or the value cannot be stored (line breaks).
TK_EXPORT bool registry_write_string(std::string_view key, std::string_view name, std::string_view value);

}  // namespace platform
