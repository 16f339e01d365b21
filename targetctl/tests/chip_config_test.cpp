// The chip list's one loader: the size bound, checked before parsing and again while reading (a
// file may grow, or be a pipe that has no size), and what it refuses quietly.
#include "chip_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/language.h"
#include "recording_prompt.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RecordingPrompt;
using testsupport::Shown;

class ChipConfigLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "chip-config-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    platform::set_system_default_lang_id(platform::kLangEnglish);
  }
  void TearDown() override {
    platform::set_system_default_lang_id(std::nullopt);
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A chip list of exactly `size` bytes: one chip, padded with blanks before the list's end.
  static std::string ListOfSize(std::size_t size) {
    const std::string head = "<ChipClassifyList><Chip Describe=\"QV12\"/>", tail = "</ChipClassifyList>";
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
  }
  Shown TooLarge(const std::string& path) const {
    return {"ChipConfig.xml is larger than 262144 bytes and was not read: " + path, "ChipConfig.xml",
            platform::Buttons::Ok, platform::Icon::Exclamation};
  }

  fs::path dir_;
  RecordingPrompt prompt_;
};

TEST_F(ChipConfigLoad, AFileUpToTheBoundLoadsAndOneByteMoreIsRefusedWithAMessage) {
  ASSERT_EQ(chip_config::kMaxFileSize, 262144u);
  pugi::xml_document document;
  const std::string largest = Write("largest.xml", ListOfSize(chip_config::kMaxFileSize));
  EXPECT_EQ(chip_config::load(largest, document), chip_config::Load::kOk);
  EXPECT_STREQ(document.document_element().first_child().attribute("Describe").value(), "QV12");
  EXPECT_TRUE(prompt_.take().empty());

  const std::string over = Write("over.xml", ListOfSize(chip_config::kMaxFileSize + 1));
  EXPECT_EQ(chip_config::load(over, document), chip_config::Load::kTooLarge);
  EXPECT_FALSE(document.document_element()) << "the document is emptied";
  EXPECT_EQ(prompt_.take(), std::vector<Shown>{TooLarge(over)});
}

TEST_F(ChipConfigLoad, TheMessageIsInTheUsersLanguage) {
  platform::set_system_default_lang_id(platform::kLangChinese);
  EXPECT_EQ(chip_config::too_large_text("/p/ChipConfig.xml"), "ChipConfig.xml超过262144字节，未读取：/p/ChipConfig.xml");
}

TEST_F(ChipConfigLoad, APipeThatNeverEndsIsCutAtTheBound) {
  // A pipe has no size to check first: the loader reads one byte past the bound and stops.
  const std::string path = (dir_ / "ChipConfig.xml").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    const std::string block(4096, ' ');
    while (fd >= 0 && written < 64 * chip_config::kMaxFileSize) {
      const ssize_t n = write(fd, block.data(), block.size());
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  });
  pugi::xml_document document;
  EXPECT_EQ(chip_config::load(path, document), chip_config::Load::kTooLarge);
  writer.join();
  std::signal(SIGPIPE, old_pipe);
  EXPECT_LT(written, 64 * chip_config::kMaxFileSize) << "the reader stopped; the writer was cut off";
  EXPECT_EQ(prompt_.take(), std::vector<Shown>{TooLarge(path)});
}

TEST_F(ChipConfigLoad, WhatDoesNotLoadIsRefusedQuietly) {
  fs::create_directory(dir_ / "folder.xml");
  const std::string cases[] = {
      (dir_ / "missing.xml").string(),
      (dir_ / "folder.xml").string(),
      Write("empty.xml", ""),
      Write("malformed.xml", "<ChipClassifyList><Chip Describe=\"A\">"),
  };
  for (const std::string& path : cases) {
    pugi::xml_document document;
    document.append_child("Stale");
    EXPECT_EQ(chip_config::load(path, document), chip_config::Load::kUnreadable) << path;
    EXPECT_FALSE(document.child("Stale")) << path;
  }
  EXPECT_TRUE(prompt_.take().empty());
}

}  // namespace
