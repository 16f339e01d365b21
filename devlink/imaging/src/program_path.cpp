/*
 * Copies the running program's path from /proc/self/exe into out: whole for kind 0, its file name
 * for kind 1, and its folder less the last character for kind 2. The path is cut to size - 1 bytes
 * before the part is taken.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

#include "imaging/imaging.h"
#include "platform/paths.h"

namespace imaging {

int program_path(char* out, int kind, int size) {
  if (!out || kind < 0 || kind > 2 || size < 1) return 1;
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  path.resize(std::min(path.size(), static_cast<std::size_t>(size - 1)));
  std::string part = path;
  if (kind == 1) {
    part = platform::file_name(path);
  } else if (kind == 2) {
    part = platform::folder_of(path);
    if (!part.empty()) part.pop_back();
  }
  std::memcpy(out, part.c_str(), part.size() + 1);
  return 0;
}

}  // namespace imaging
