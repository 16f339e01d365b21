#include "chip_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/language.h"
#include "platform/prompt.h"
#include "platform/regular_file.h"

namespace chip_config {
namespace {

// Reads at most `limit` bytes of `fd` into `out`; false on a read error.
bool read_up_to(int fd, std::size_t limit, std::vector<char>& out) {
  out.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

Load refuse(const std::string& path) {
  platform::message_box(too_large_text(path), kFileName, platform::Buttons::Ok, platform::Icon::Exclamation);
  return Load::kTooLarge;
}

}  // namespace

std::string too_large_text(const std::string& path) {
  const std::string bound = std::to_string(kMaxFileSize);
  if (platform::chinese_texts()) return std::string(kFileName) + "超过" + bound + "字节，未读取：" + path;
  return std::string(kFileName) + " is larger than " + bound + " bytes and was not read: " + path;
}

Load load(const std::string& path, pugi::xml_document& document) {
  document.reset();
  // A pipe, socket or device by that name is no chip list: it would hold the program for ever.
  const int fd = platform::open_regular_file(path);
  if (fd < 0) return Load::kUnreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Load::kUnreadable;
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    return refuse(path);
  }
  // The size seen is not trusted: the file may grow.
  std::vector<char> bytes;
  const bool read = read_up_to(fd, kMaxFileSize + 1, bytes);
  ::close(fd);
  if (!read) return Load::kUnreadable;
  if (bytes.size() > kMaxFileSize) return refuse(path);
  return document.load_buffer(bytes.data(), bytes.size()) ? Load::kOk : Load::kUnreadable;
}

}  // namespace chip_config
