// Flasher's chip list: the descriptions the chip combo shows and the chip type of a chip text.
#include <gtest/gtest.h>

#include "flasher/chip_list.h"
#include "platform/language.h"
#include "recording_prompt.h"
#include "scratch.h"

namespace flasher {
namespace {

using platform::testing::TempDir;
using platform::testing::write_file;

// Chips in document order; the comments say what each one is there to show.
constexpr const char* kChips = R"xml(<?xml version="1.0" encoding="utf-8"?>
<chipclassifylist>
  <!-- no VeskType: passed over by the lookup, listed all the same -->
  <Chip Describe="  QV12 Lite (early) ">
    <FlashAddrBase>80000000</FlashAddrBase>
  </Chip>
  <Chip Describe="QV12 (512K, series 600)"><VeskType> 12 </VeskType></Chip>
  <!-- no Describe: neither listed nor looked up -->
  <Chip><VeskType>99</VeskType></Chip>
  <Chip Describe="QV08 SDRAM"><VeskType>108</VeskType></Chip>
  <Chip Describe="QV20 (new)"><VeskType>2x</VeskType></Chip>
  <!-- no child nodes: listed, never matched -->
  <Chip Describe="QV30" />
  <Chip Describe="qv30 second"><VeskType>-3</VeskType></Chip>
</chipclassifylist>
)xml";

// The fixture writes chip list text into a fresh temporary folder as ChipConfig.xml and returns
// the file's path.
class ChipList : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    const std::string file = dir_.file("ChipConfig.xml");
    write_file(file, text);
    return file;
  }
  TempDir dir_;
};

TEST_F(ChipList, ListsTheTrimmedDescribeOfEveryChipThatHasOneInDocumentOrder) {
  // Blanks around Describe are trimmed. The chip without Describe is left out, while chips without
  // VeskType or without child nodes are still listed.
  EXPECT_EQ(LoadChipList(Write(kChips)),
            (std::vector<std::string>{"QV12 Lite (early)", "QV12 (512K, series 600)", "QV08 SDRAM", "QV20 (new)", "QV30",
                                      "qv30 second"}));
}

// The root must be the chip list. Since kChips uses a lowercase root and is accepted, the root
// name is matched without regard to case.
TEST_F(ChipList, AMissingUnreadableOrForeignFileGivesAnEmptyList) {
  EXPECT_TRUE(LoadChipList("").empty());
  EXPECT_TRUE(LoadChipList(dir_.file("missing.xml")).empty());
  EXPECT_TRUE(LoadChipList(Write("<ChipClassifyList><Chip Describe=\"A\">")).empty()) << "not well formed";
  EXPECT_TRUE(LoadChipList(Write("<ChipList><Chip Describe=\"A\"/></ChipList>")).empty()) << "another root";
  EXPECT_TRUE(LoadChipList(Write("<Root><ChipClassifyList><Chip Describe=\"A\"/></ChipClassifyList></Root>")).empty())
      << "the list must be the root";
}

TEST_F(ChipList, AnOversizedListIsRefusedWithItsMessage) {
  // Well-formed, the chip first, then empty elements past the 262,144 bytes the loader takes.
  std::string text = "<ChipClassifyList><Chip Describe=\"QV08\"><VeskType>108</VeskType></Chip>";
  while (text.size() <= 262144) text += "<a/>";
  const std::string chips = Write(text + "</ChipClassifyList>");
  testsupport::RecordingPrompt prompt;
  // English is forced so the message text can be compared. It is reset before the comparison so
  // other tests see the default.
  platform::set_system_default_lang_id(platform::kLangEnglish);
  EXPECT_TRUE(LoadChipList(chips).empty());
  // The lookup refuses the same file and returns the fallback 6, even though the list holds QV08
  // with type 108.
  EXPECT_EQ(FindVeskType(chips, "QV08"), 6);
  platform::set_system_default_lang_id(std::nullopt);
  const testsupport::Shown message{"ChipConfig.xml is larger than 262144 bytes and was not read: " + chips,
                                   "ChipConfig.xml", platform::Buttons::Ok, platform::Icon::Exclamation};
  // Each of the two calls shows the message once.
  EXPECT_EQ(prompt.take(), (std::vector<testsupport::Shown>{message, message}));
}

TEST_F(ChipList, FindVeskTypeTable) {
  const std::string chips = Write(kChips);
  // The cases show the lookup's rules. The text is trimmed and cut before its first "(", and must
  // keep at least two characters. It then matches the first chip that has a usable VeskType and
  // whose description contains it, ignoring case; anything else gives 6.
  struct Case {
    const char* text;
    int type;
    const char* why;
  } cases[] = {
      {"QV12 (512K, series 600)", 12, "cut before \"(\": the first QV12 has no VeskType and is passed over"},
      {"  qv12  ", 12, "trimmed, any case"},
      {"QV08", 108, "contained in the description"},
      {"sdram (x", 108, "any part of the description"},
      {"QV20 (new)", 6, "a VeskType that is not a number"},
      {"QV30", -3, "a chip without child nodes is skipped, the next that contains the text wins"},
      {"Q", 6, "one character is too short"},
      {" Q (QV12)", 6, "one character before the \"(\""},
      {"", 6, "no text"},
      {"QV99", 6, "no chip contains it"},
      {"(QV12)", 6, "nothing before the \"(\""},
  };
  // Each failure prints the case's text and the reason it expects that type.
  for (const Case& c : cases) EXPECT_EQ(FindVeskType(chips, c.text), c.type) << c.text << ": " << c.why;
}

TEST_F(ChipList, FindVeskTypeIsSixWithoutAUsableFile) {
  EXPECT_EQ(FindVeskType("", "QV12"), 6) << "no chip list";
  EXPECT_EQ(FindVeskType(dir_.file("missing.xml"), "QV12"), 6);
  EXPECT_EQ(FindVeskType(Write("<ChipClassifyList><Chip Describe=\"QV12\"><VeskType>12"), "QV12"), 6)
      << "not well formed";
  EXPECT_EQ(FindVeskType(Write("<Chips><Chip Describe=\"QV12\"><VeskType>12</VeskType></Chip></Chips>"), "QV12"), 6);
}

// This test needs TOOLKIT_SOURCE_DIR set to the source tree. The shipped QV12 entry gives 6 and
// the QV08 entry gives 108.
TEST_F(ChipList, TheShippedListGivesTheTypesTargetCtlKnows) {
  const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string shipped = std::string(source) + "/targetctl/ChipConfig.xml";
  const std::vector<std::string> chips = LoadChipList(shipped);
  ASSERT_EQ(chips, (std::vector<std::string>{"QV12 (512K, series 600)", "QV08 (SDRAM, series 3008)"}));
  EXPECT_EQ(FindVeskType(shipped, chips[0]), 6);
  EXPECT_EQ(FindVeskType(shipped, chips[1]), 108);
}

// Spaces, tabs, CR and LF are removed at both ends, while blanks inside the text are kept.
TEST(Trim, RemovesBlanksAndControlsAtBothEnds) {
  EXPECT_EQ(Trim(" \t\r\nQV12 (x)\n "), "QV12 (x)");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("a b"), "a b");
}

}  // namespace
}  // namespace flasher
