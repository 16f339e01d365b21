/*
 * Tests the ChipConfig.xml readers: read_chip_descriptions lists the chips and
 * read_chip_flash_base returns one chip's flash base by index. The cases are a hand-written list,
 * a file above the size limit, and the list shipped in the source tree. A single index numbers
 * both the descriptions and the flash bases, and each failure clears the output.
 */
#include "chip_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixture.h"
#include "platform/language.h"

using namespace elfview;
using namespace elfview::test;

namespace {

TEST(ChipList, OneEnumerationForDescriptionsAndFlashBases) {
  const auto folder = temp_folder();
  const std::string path = (folder / "ChipConfig.xml").string();
  // Only the first ChipClassifyList counts. Its comment is skipped, its child elements are taken
  // whatever their tag names, and a nested child does not add a chip.
  write_file(path, std::string("<?xml version=\"1.0\"?>\n<Top>\n  <Other/>\n  <ChipClassifyList>\n"
                               "    <!-- QV10 retired -->\n"
                               "    <X Describe=\"QV12 (512K)\" FlashAddrBase=\"80000000\"><VeskType>12</VeskType></X>\n"
                               "    <Y/>\n"
                               "    <Z Describe=\"QV08\" FlashAddrBase=\"1000000G\"/>\n"
                               "  </ChipClassifyList>\n  <ChipClassifyList><W Describe=\"second list\"/></ChipClassifyList>\n</Top>\n"));
  std::vector<std::string> chips;
  EXPECT_EQ(read_chip_descriptions(path, chips), kChipListOk);
  // An element with no Describe still takes a place as "", so the indices stay in step with
  // read_chip_flash_base.
  EXPECT_EQ(chips, (std::vector<std::string>{"QV12 (512K)", "", "QV08"}));
  struct Case {
    int index;
    ChipListResult result;
    const char* text;
  };
  // The base is returned as raw text, unchecked ("1000000G" included). Index 3 is one past the end
  // and -1 is below it, and both clear the text.
  for (const Case& c : {Case{0, kChipListOk, "80000000"}, Case{1, kChipListOk, ""}, Case{2, kChipListOk, "1000000G"},
                        Case{3, kChipListNotLoaded, ""}, Case{-1, kChipListNotLoaded, ""}}) {
    std::string text = "stale";
    EXPECT_EQ(read_chip_flash_base(path, c.index, text), c.result) << c.index;
    EXPECT_EQ(text, c.text) << c.index;
  }
  // After the folder is removed, the file is missing, so the result is kChipListNotLoaded and the
  // earlier chips are cleared.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(read_chip_descriptions(path, chips), kChipListNotLoaded);
  EXPECT_TRUE(chips.empty());
}

TEST(ChipList, AnOversizedListIsRefusedWithItsMessage) {
  // Well-formed, the chip first, then empty elements past the 262,144 bytes the loader takes.
  const auto folder = temp_folder();
  const std::string path = (folder / "ChipConfig.xml").string();
  std::string text = "<ChipClassifyList><X Describe=\"QV12\" FlashAddrBase=\"80000000\"/>";
  while (text.size() <= 262144) text += "<a/>";
  write_file(path, text + "</ChipClassifyList>");
  RecordingPrompt prompt;
  // Chinese is set so that the Chinese message appears, and the language is reset before the check
  // so later tests are not affected.
  platform::set_system_default_lang_id(platform::kLangChinese);
  std::vector<std::string> chips;
  EXPECT_EQ(read_chip_descriptions(path, chips), kChipListNotLoaded);
  EXPECT_TRUE(chips.empty());
  std::string base = "stale";
  EXPECT_EQ(read_chip_flash_base(path, 0, base), kChipListNotLoaded);
  EXPECT_EQ(base, "");
  platform::set_system_default_lang_id(std::nullopt);
  const Shown message{"ChipConfig.xml超过262144字节，未读取：" + path, "ChipConfig.xml", platform::Buttons::Ok,
                      platform::Icon::Exclamation};
  // Each of the two reads shows the message once, for two messages in all.
  EXPECT_EQ(prompt.take(), (std::vector<Shown>{message, message}));
  std::filesystem::remove_all(folder);
}

TEST(ChipList, TheShippedListNamesTheBenchChips) {
  const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
  // ASSERT ends the test at once when TOOLKIT_SOURCE_DIR is not set, so the path is never built
  // from a null pointer.
  ASSERT_NE(source, nullptr);
  const std::string path = (std::filesystem::path(source) / "targetctl" / "ChipConfig.xml").string();
  std::vector<std::string> chips;
  EXPECT_EQ(read_chip_descriptions(path, chips), kChipListOk);
  EXPECT_EQ(chips, (std::vector<std::string>{"QV12 (512K, series 600)", "QV08 (SDRAM, series 3008)"}));
  for (int index : {0, 1}) {
    std::string base;
    EXPECT_EQ(read_chip_flash_base(path, index, base), kChipListOk);
    EXPECT_EQ(base, "80000000");
  }
}

}  // namespace
