// The chip list's one loader: the size bound, checked before parsing and again while reading (a
// file may grow), and what it refuses quietly, a pipe or a device among them.
#include "chip_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// Runs `check` in a child process that is ended after five seconds; true when it ended in time
// and `check` held, so that a load that blocks fails instead of hanging the test.
template <typename Check>
bool holds_in_time(Check check) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    alarm(5);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ChipConfigLoad, APipeOrDeviceIsNoChipListAndNeverBlocks) {
  const std::string lonely = (dir_ / "lonely.xml").string(), silent = (dir_ / "silent.xml").string(),
                    endless = (dir_ / "endless.xml").string();
  for (const std::string& path : {lonely, silent, endless}) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // A writer who opened and never writes, and one who would write for ever.
  const int silent_reader = open(silent.c_str(), O_RDONLY | O_NONBLOCK);
  const int silent_writer = open(silent.c_str(), O_WRONLY);
  const int endless_reader = open(endless.c_str(), O_RDONLY | O_NONBLOCK);
  const int endless_writer = open(endless.c_str(), O_WRONLY | O_NONBLOCK);
  const std::string block(4096, ' ');
  while (write(endless_writer, block.data(), block.size()) > 0) {
  }
  for (const std::string& path : {lonely, silent, endless, std::string("/dev/zero"), std::string("/dev/null")}) {
    EXPECT_TRUE(holds_in_time([&] {
      pugi::xml_document document;
      return chip_config::load(path, document) == chip_config::Load::kUnreadable && !document.document_element();
    })) << path;
  }
  for (const int fd : {silent_reader, silent_writer, endless_reader, endless_writer}) close(fd);
  EXPECT_TRUE(prompt_.take().empty()) << "refused quietly, as a missing list is";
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
