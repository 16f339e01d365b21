// Exports that reach outside the decoder: the host program's path, the self-test texts and the
// ELF dump through the outside tool.

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "arcdasm/arcdasm.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/prompt.h"

namespace arcdasm {
namespace {

constexpr char kTestText[] = "测试成功!";
constexpr char kCommandFailed[] = "命令执行失败!";
constexpr char kLoadFailed[] = "加载解析信息失败!";
constexpr char kCaption[] = "ArcDasm";
constexpr char kElfFilter[] = "Elf Files(*.elf)|*.elf|All Files(*.*)|*.*||";
constexpr std::size_t kDumpRead = ARCDASM_DUMP_SIZE - 1;

// Copies `text` into a caller's buffer of `size` bytes, cut to fit, NUL-terminated.
void copy_capped(const std::string& text, char* out, std::size_t size) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Full path of the host program: its folder (which tests may set) and its file name.
std::string host_program_path() {
  std::string exe(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  exe.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return platform::host_folder() + std::string(platform::file_name(exe));
}

// Moves everything from `from` on to the start of the open file and cuts the file there.
bool drop_head(int fd, off_t from) {
  std::vector<char> chunk(64 * 1024);
  off_t to = 0;
  for (;;) {
    const ssize_t got = pread(fd, chunk.data(), chunk.size(), from);
    if (got < 0) return false;
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = pwrite(fd, chunk.data() + done, static_cast<std::size_t>(got - done), to + done);
      if (put <= 0) return false;
      done += put;
    }
    from += got;
    to += got;
  }
  return ftruncate(fd, to) == 0;
}

// The ELF dump; `text` gets the dump when the tool ran and its output could be read.
int parse_elf(int32_t strip, std::optional<std::string>& text) {
  const std::string chosen = platform::choose_file("", kElfFilter);
  if (chosen.empty()) return 0;

  const std::string bin = platform::host_folder() + "bin/";
  const std::string dump_path = bin + "elfPSFile.txt";
  if (!platform::run_process({bin + "elfdump", "-T", chosen}, dump_path).succeeded()) {
    platform::message_box(kCommandFailed, kCaption);
    return -1;
  }

  const int fd = open(dump_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    platform::message_box(kLoadFailed, kCaption);
    return -1;
  }
  std::vector<char> buffer(kDumpRead + 1, '\0');
  std::size_t have = 0;
  while (have < kDumpRead) {
    const ssize_t got = read(fd, buffer.data() + have, kDumpRead - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  text = std::string(buffer.data());  // a text: it ends at the first NUL

  int result = 0;
  if (strip != 0) {
    // The file loses its first two lines; the text keeps them. The tail is moved from the file
    // itself, so a dump longer than the text loses nothing.
    const std::size_t first = text->find('\n');
    if (first != std::string::npos && first > 0) {
      const std::size_t second = text->find('\n', first + 1);
      if (second != std::string::npos && !drop_head(fd, static_cast<off_t>(second + 1))) {
        platform::message_box(kLoadFailed, kCaption);
        result = -1;
      }
    }
  }
  close(fd);
  return result;
}

}  // namespace
}  // namespace arcdasm

using namespace arcdasm;

extern "C" {

ARCDASM_API int TK_STDCALL JDLL_GetPathName(char* text, int32_t kind) {
  if (text == nullptr || kind < 0 || kind > 2) return -2;
  try {
    const std::string path = host_program_path();
    std::string part = path;
    if (kind == 1) {
      part = std::string(platform::file_name(path));
    } else if (kind == 2) {
      const std::string_view folder = platform::folder_of(path);
      part = std::string(folder.substr(0, folder.empty() ? 0 : folder.size() - 1));
    }
    copy_capped(part, text, ARCDASM_PATH_SIZE);
  } catch (...) {
    text[0] = '\0';
    return -1;
  }
  return 0;
}

ARCDASM_API int TK_STDCALL test(std::string* text) {
  try {
    *text = kTestText;
  } catch (...) {
    return -1;
  }
  return 0;
}

ARCDASM_API int TK_STDCALL testEx(char* text) {
  std::memcpy(text, kTestText, sizeof kTestText);
  return 0;
}

ARCDASM_API int TK_STDCALL DLL_ParseElf(std::string* text, int32_t strip) {
  try {
    std::optional<std::string> dump;
    const int result = parse_elf(strip, dump);
    if (dump) *text = std::move(*dump);
    return result;
  } catch (...) {
    return -1;
  }
}

ARCDASM_API int TK_STDCALL DLL_ParseElfEx(char* text, int32_t strip) {
  try {
    std::optional<std::string> dump;
    const int result = parse_elf(strip, dump);
    if (dump) copy_capped(*dump, text, ARCDASM_DUMP_SIZE);
    return result;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
