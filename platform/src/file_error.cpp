/*
 * Turns an errno value into short text in the user's language, and into the File and Reason lines
 * that follow a failure message.
 */
#include "platform/file_error.h"

#include <cerrno>
#include <cstring>

#include "platform/language.h"

namespace platform {
namespace {

struct Reason {
  int error;
  const char* english;
  const char* chinese;
};

// Codes not listed here fall back to strerror's text.
constexpr Reason kReasons[] = {
    {EACCES, "permission denied", "没有权限"},
    {EPERM, "permission denied", "没有权限"},
    {ENOENT, "no such file or folder", "文件或文件夹不存在"},
    {EISDIR, "is a folder", "是文件夹"},
    {EINVAL, "not a regular file", "不是普通文件"},
    {ENXIO, "no reader at the other end", "另一端没有读取方"},
    {ENOSPC, "no space left on the disk", "磁盘空间不足"},
    {EFBIG, "file too large", "文件太大"},
    {ENAMETOOLONG, "name too long", "文件名太长"},
    {EROFS, "read-only file system", "只读文件系统"},
};

}  // namespace

std::string file_error_text(int error) {
  for (const Reason& r : kReasons) {
    if (r.error == error) return chinese_texts() ? r.chinese : r.english;
  }
  return std::strerror(error);
}

std::string file_failure_lines(const std::string& path, int error) {
  const bool chinese = chinese_texts();
  std::string lines = (chinese ? "\n文件：" : "\nFile: ") + path;
  // An error of 0 leaves out the Reason line. Each line starts with a newline, so the result is
  // meant to follow a message line.
  if (error != 0) lines += (chinese ? "\n原因：" : "\nReason: ") + file_error_text(error);
  return lines;
}

}  // namespace platform
