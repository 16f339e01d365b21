/*
 * Tests the file error texts. file_error_text picks a fixed English or Chinese reason for the
 * errno values it knows, by the system default language, and falls back to strerror for any other
 * value. file_failure_lines starts with a newline and gives a File line, then a Reason line that
 * is left out when the error is 0.
 */
#include "platform/file_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/language.h"

namespace {

struct Language {
  // Sets the system default language for a scope and clears the override on exit, so no case leaks
  // its language into the next.
  explicit Language(uint16_t id) { platform::set_system_default_lang_id(id); }
  ~Language() { platform::set_system_default_lang_id(std::nullopt); }
};

TEST(FileError, ReasonsAreInTheUsersLanguageElseTheSystemsText) {
  struct Case {
    int error;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {EACCES, "permission denied", "没有权限"},
      {ENOENT, "no such file or folder", "文件或文件夹不存在"},
      {EINVAL, "not a regular file", "不是普通文件"},
      {ENOSPC, "no space left on the disk", "磁盘空间不足"},
      {EIO, std::strerror(EIO), std::strerror(EIO)},
  };
  for (const Case& c : cases) {
    {
      // The inner scope ends the English override before the Chinese one is set.
      Language english(platform::kLangEnglish);
      EXPECT_EQ(platform::file_error_text(c.error), c.english);
    }
    Language chinese(platform::kLangChinese);
    EXPECT_EQ(platform::file_error_text(c.error), c.chinese);
  }
}

TEST(FileError, TheFailureLinesNameTheFileAndWhy) {
  {
    Language english(platform::kLangEnglish);
    EXPECT_EQ(platform::file_failure_lines("/tmp/out.dat", EACCES), "\nFile: /tmp/out.dat\nReason: permission denied");
    EXPECT_EQ(platform::file_failure_lines("/tmp/out.dat", 0), "\nFile: /tmp/out.dat");
  }
  Language chinese(platform::kLangChinese);
  // Chinese output uses full-width colons, and the non-ASCII path passes through unchanged.
  EXPECT_EQ(platform::file_failure_lines("/tmp/导出.dat", ENOSPC), "\n文件：/tmp/导出.dat\n原因：磁盘空间不足");
}

}  // namespace
