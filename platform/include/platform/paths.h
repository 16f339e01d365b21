// Path helpers. Paths may use '/' or '\\' as separators; both are recognised everywhere.
#pragma once

#include "platform/export.h"

#include <string>
#include <string_view>

namespace platform {

// Part after the last separator (the whole path when it has none).
TK_EXPORT std::string_view file_name(std::string_view path);

// Part up to and including the last separator ("" when there is none).
TK_EXPORT std::string_view folder_of(std::string_view path);

// Position of the last '.' after the last separator, or npos when there is none.
TK_EXPORT std::size_t extension_dot(std::string_view path);

// The path cut at its last '.' after the last separator (unchanged when there is none).
TK_EXPORT std::string cut_extension(std::string_view path);

// The path with its extension replaced by `extension` (which carries its own '.'), or with
// `extension` appended when it has none.
TK_EXPORT std::string replace_extension(std::string_view path, std::string_view extension);

// Folder of the running program, with a trailing '/': the folder set by set_host_folder(), else
// the setting TOOLKIT_HOST_DIR as it was at the first call (for hosts whose own folder is not
// theirs to fill, such as a script interpreter or an IDE installed for all users: the settings
// files, error reports, loaders and chip list of the toolkit's libraries are then found there),
// else the directory of /proc/self/exe.
TK_EXPORT std::string host_folder();

// Full path of the running program: host_folder() followed by the program's file name.
TK_EXPORT std::string host_program();

// Makes host_folder() answer `folder` (a trailing '/' is added when missing); an empty folder
// returns to the directory of the running program.
TK_EXPORT void set_host_folder(std::string folder);

}  // namespace platform
