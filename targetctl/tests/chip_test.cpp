// The chip list ChipConfig.xml and the chip-setting exports, in the test's process: the settings
// are read and reset directly.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ChipList.h"
#include "ChipSettings.h"
#include "chip_config.h"
#include "platform/paths.h"
#include "recording_prompt.h"
#include "targetctl/TargetCtl.h"

namespace tctest {

using testsupport::RecordingPrompt;
using testsupport::Shown;

namespace {

namespace fs = std::filesystem;

// The box HexToUint shows for some invalid hex texts; the cases below count how many times it
// appears.
const Shown kHexMessage{"please input a valid hex data!", "input error", platform::Buttons::Ok,
                        platform::Icon::Exclamation};

// Settings that no chip of the lists below has, so that every change shows.
constexpr uint32_t kFlash0 = 0x11000000, kSqi0 = 0x22000000, kSdram0 = 0x33000000;

// Each test gets a fresh temporary folder as the host folder, where it writes its own
// ChipConfig.xml. The bases start at kFlash0, kSqi0 and kSdram0.
class ChipList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "targetctl-chips-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    host_ = pattern;
    platform::set_host_folder(host_.string());
    ResetSettings();
  }
  // Puts back the values ChipExports checks as the library's starting point (0x80000000,
  // 0x88000000, 0xB0000000 and "<Default>"), then clears the host folder before removing it.
  void TearDown() override {
    g_nFlashBase = 0x80000000;
    g_nSqiBase = 0x88000000;
    g_nSdramBase = 0xB0000000;
    std::strcpy(g_szInitSdram, "<Default>");
    platform::set_host_folder("");
    fs::remove_all(host_);
  }
  // Only the three bases are reset; g_szInitSdram is left as it is.
  static void ResetSettings() {
    g_nFlashBase = kFlash0;
    g_nSqiBase = kSqi0;
    g_nSdramBase = kSdram0;
  }
  // The file is truncated, so each write replaces the whole previous list.
  void WriteList(const std::string& text) {
    std::ofstream(host_ / "ChipConfig.xml", std::ios::binary | std::ios::trunc) << text;
  }
  // Every chip has the same Describe "x"; the lookups here match on the child elements, never on
  // Describe.
  static std::string Chip(const std::string& children) { return "  <Chip Describe=\"x\">" + children + "</Chip>\n"; }
  static std::string List(const std::string& chips) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ChipClassifyList>\n" + chips + "</ChipClassifyList>\n";
  }
  static void ExpectSettings(uint32_t flash, uint32_t sqi, uint32_t sdram, const std::string& where) {
    EXPECT_EQ(g_nFlashBase, flash) << where;
    EXPECT_EQ(g_nSqiBase, sqi) << where;
    EXPECT_EQ(g_nSdramBase, sdram) << where;
  }

  fs::path host_;
  RecordingPrompt prompt_;
};

// One lookup: the export, the number passed to it, the expected return value, and all three bases
// after the call.
struct Lookup {
  uint32_t (*call)(int);
  int number;
  uint32_t result;
  uint32_t flash, sqi, sdram;  // the settings after the call
};

// The two exports are told apart by function pointer: IDE_AutoSetSFAddrEx is given a type,
// IDE_AutoSetSFAddr a series.
std::string Name(const Lookup& c) {
  return std::string(c.call == IDE_AutoSetSFAddrEx ? "type " : "series ") + std::to_string(c.number);
}

// Types are matched against VeskType and series against DebugDockingCommand, so Ex(600) and series
// 6 find nothing and return 1. " 108 " and "+3008abc" match 108 and 3008, the second as atoi would
// read it. "0x123456789" keeps only its last eight digits, giving 0x23456789.
TEST_F(ChipList, ChipsAreLookedUpByTypeAndBySeriesWithTheirBases) {
  // Extra attributes, extra elements, comments, whitespace and a CDATA section around the texts;
  // the chip elements' own names are free.
  WriteList(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- chips -->\n<ChipClassifyList>\n"
      "  <!-- not a chip -->\n" +
      Chip("<DebugDockingCommand>600</DebugDockingCommand><VeskType>6</VeskType><Extra>1</Extra>"
           "<FlashAddrBase>10000000</FlashAddrBase><SQIAddrBase>0x20000000</SQIAddrBase>") +
      Chip("<VeskType>6</VeskType><DebugDockingCommand>600</DebugDockingCommand>"
           "<FlashAddrBase>44000000</FlashAddrBase><SQIAddrBase>45000000</SQIAddrBase>") +
      "  <Other Describe=\"QV08\" FlashAddrBase=\"0\">\n    <VeskType> 108 </VeskType>\n"
      "    <DebugDockingCommand>+3008abc</DebugDockingCommand>\n"
      "    <FlashAddrBase>\n      0X80000000\n    </FlashAddrBase>\n"
      "    <SQIAddrBase><![CDATA[88]]>000000</SQIAddrBase>\n    <SDRAM>b0000000</SDRAM>\n  </Other>\n" +
      Chip("<VeskType>7</VeskType><DebugDockingCommand>700</DebugDockingCommand>"
           "<FlashAddrBase>0x123456789</FlashAddrBase><SQIAddrBase>0x</SQIAddrBase><SDRAM>1</SDRAM>") +
      "</ChipClassifyList>\n");
  // The first chip of a number wins; SDRAM is read for type 108 and series 3008 only; only the
  // last eight digits of a long text count; "0x" alone reads as 0.
  const Lookup cases[] = {
      {IDE_AutoSetSFAddrEx, 6, 0, 0x10000000, 0x20000000, kSdram0},
      {IDE_AutoSetSFAddr, 600, 0, 0x10000000, 0x20000000, kSdram0},
      {IDE_AutoSetSFAddrEx, 108, 0, 0x80000000, 0x88000000, 0xB0000000},
      {IDE_AutoSetSFAddr, 3008, 0, 0x80000000, 0x88000000, 0xB0000000},
      {IDE_AutoSetSFAddrEx, 7, 0, 0x23456789, 0, kSdram0},
      {IDE_AutoSetSFAddr, 700, 0, 0x23456789, 0, kSdram0},
      {IDE_AutoSetSFAddrEx, 600, 1, kFlash0, kSqi0, kSdram0},
      {IDE_AutoSetSFAddr, 6, 1, kFlash0, kSqi0, kSdram0},
      {IDE_AutoSetSFAddrEx, 0, 1, kFlash0, kSqi0, kSdram0},
  };
  // Resetting before each call means a refused lookup must leave kFlash0, kSqi0 and kSdram0, not
  // the previous case's bases.
  for (const Lookup& c : cases) {
    ResetSettings();
    EXPECT_EQ(c.call(c.number), c.result) << Name(c);
    ExpectSettings(c.flash, c.sqi, c.sdram, Name(c));
  }
  // None of these lists or lookups may show a box.
  EXPECT_TRUE(prompt_.shown().empty());
}

TEST_F(ChipList, MissingAndInvalidElementsAreReadOneByOne) {
  // tooLong is 260 characters, one more than longest. Type 9's flash text of that length is
  // refused without a box. Type 10's 259-character flash text keeps its last eight digits
  // (0x12345678), while its too-long SQI text falls back to the default 0x88000000, also without a
  // box.
  const std::string tooLong(260, '8');
  const std::string longest = std::string(251, '0') + "12345678";  // 259 characters
  WriteList(List(
      // no key element: matches the number 0
      Chip("<FlashAddrBase>81000000</FlashAddrBase><SQIAddrBase>89000000</SQIAddrBase>") +
      Chip("<VeskType>1</VeskType><FlashAddrBase>8000_0000</FlashAddrBase><SQIAddrBase>89000000</SQIAddrBase>") +
      Chip("<VeskType>2</VeskType><FlashAddrBase>G0000000</FlashAddrBase>") +
      // no SQIAddrBase: the SQI base is the default, not the flash text read before
      Chip("<VeskType>3</VeskType><FlashAddrBase>82000000</FlashAddrBase>") +
      Chip("<VeskType>4</VeskType><FlashAddrBase>83000000</FlashAddrBase><SQIAddrBase>8Z000000</SQIAddrBase>") +
      // no FlashAddrBase: refused, nothing changes
      Chip("<VeskType>5</VeskType><SQIAddrBase>89000000</SQIAddrBase>") +
      Chip("<VeskType>9</VeskType><FlashAddrBase>" + tooLong + "</FlashAddrBase>") +
      Chip("<VeskType>10</VeskType><FlashAddrBase>" + longest + "</FlashAddrBase><SQIAddrBase>" + tooLong +
           "</SQIAddrBase>") +
      // SDRAM chips: a missing or invalid SDRAM text keeps the SDRAM base
      Chip("<VeskType>108</VeskType><FlashAddrBase>84000000</FlashAddrBase>") +
      Chip("<DebugDockingCommand>3008</DebugDockingCommand><FlashAddrBase>85000000</FlashAddrBase>"
           "<SQIAddrBase>8A000000</SQIAddrBase><SDRAM>B_000000</SDRAM>") +
      Chip("<VeskType>" + tooLong + "</VeskType><FlashAddrBase>86000000</FlashAddrBase>")));
  // Pairs each lookup with the number of hex-error boxes that call should show.
  struct Case {
    Lookup lookup;
    int messages;  // "please input a valid hex data!" boxes
  };
  // Type 1's "8000_0000" is refused quietly, but type 2's "G0000000" shows one box, as HexToUint
  // does for the same texts. Type 4 keeps its flash base, takes the default SQI base and shows one
  // box for "8Z000000".
  const Case cases[] = {
      {{IDE_AutoSetSFAddrEx, 0, 0, 0x81000000, 0x89000000, kSdram0}, 0},
      {{IDE_AutoSetSFAddrEx, 1, 1, kFlash0, kSqi0, kSdram0}, 0},
      {{IDE_AutoSetSFAddrEx, 2, 1, kFlash0, kSqi0, kSdram0}, 1},
      {{IDE_AutoSetSFAddrEx, 3, 0, 0x82000000, 0x88000000, kSdram0}, 0},
      {{IDE_AutoSetSFAddrEx, 4, 0, 0x83000000, 0x88000000, kSdram0}, 1},
      {{IDE_AutoSetSFAddrEx, 5, 1, kFlash0, kSqi0, kSdram0}, 0},
      {{IDE_AutoSetSFAddrEx, 9, 1, kFlash0, kSqi0, kSdram0}, 0},
      {{IDE_AutoSetSFAddrEx, 10, 0, 0x12345678, 0x88000000, kSdram0}, 0},
      {{IDE_AutoSetSFAddrEx, 108, 0, 0x84000000, 0x88000000, kSdram0}, 0},
      {{IDE_AutoSetSFAddr, 3008, 0, 0x85000000, 0x8A000000, kSdram0}, 0},
      // the too long key matches no number, not even 0's chip after it
      {{IDE_AutoSetSFAddrEx, 8, 1, kFlash0, kSqi0, kSdram0}, 0},
  };
  // take() drops earlier boxes so that shown() holds only this call's.
  for (const Case& c : cases) {
    ResetSettings();
    prompt_.take();
    EXPECT_EQ(c.lookup.call(c.lookup.number), c.lookup.result) << Name(c.lookup);
    ExpectSettings(c.lookup.flash, c.lookup.sqi, c.lookup.sdram, Name(c.lookup));
    EXPECT_EQ(prompt_.shown(), std::vector<Shown>(c.messages, kHexMessage)) << Name(c.lookup);
  }
}

// Each case that returns 1 must leave the bases untouched. The last case shows that the first
// ChipClassifyList in document order is used: the one nested in B gives 0x10000000, not
// 0x20000000. Its chip has no SQIAddrBase, so the SQI base is the default 0x88000000.
TEST_F(ChipList, AListThatDoesNotReadChangesNothing) {
  const std::string chip = Chip("<VeskType>6</VeskType><FlashAddrBase>10000000</FlashAddrBase>");
  struct Case {
    const char* what;
    std::string text;  // "" leaves the file out
    uint32_t result;
  };
  // An empty text means no file is written at all, since the write at the loop's start is skipped
  // for it.
  const Case cases[] = {
      {"no file", "", 1},
      {"malformed", "<ChipClassifyList>" + chip, 1},
      {"not XML", std::string("\x00\x01\xff\xfe", 4), 1},
      {"no list", "<Chips>" + chip + "</Chips>", 1},
      {"the list's name differs in case", "<chipclassifylist>" + chip + "</chipclassifylist>", 1},
      {"an empty list", "<ChipClassifyList/>", 1},
      {"the first list anywhere in the document",
       "<Top><A/><B><ChipClassifyList>" + chip + "</ChipClassifyList></B><ChipClassifyList>" +
           Chip("<VeskType>6</VeskType><FlashAddrBase>20000000</FlashAddrBase>") + "</ChipClassifyList></Top>",
       0},
  };
  for (const Case& c : cases) {
    ResetSettings();
    // Removing the file first gives the "no file" case no list and every other case only its own
    // text.
    fs::remove(host_ / "ChipConfig.xml");
    if (!c.text.empty()) WriteList(c.text);
    EXPECT_EQ(IDE_AutoSetSFAddrEx(6), c.result) << c.what;
    if (c.result == 0) ExpectSettings(0x10000000, 0x88000000, kSdram0, c.what);
    else ExpectSettings(kFlash0, kSqi0, kSdram0, c.what);
  }
  EXPECT_TRUE(prompt_.shown().empty());
}

// The inotify watch counts opens of ChipConfig.xml, showing that one lookup opens the file once
// rather than once per base.
TEST_F(ChipList, EachLookupReadsTheListOnce) {
  WriteList(List(Chip("<VeskType>108</VeskType><FlashAddrBase>84000000</FlashAddrBase>"
                      "<SQIAddrBase>89000000</SQIAddrBase><SDRAM>B1000000</SDRAM>")));
  // Every open of the file shows as one event (its close comes between two opens, so that the
  // queue does not fold them into one).
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (host_ / "ChipConfig.xml").c_str(), IN_OPEN | IN_CLOSE), 0);
  // Drains the non-blocking queue. Each record is sizeof(inotify_event) plus its len name bytes,
  // and only records carrying IN_OPEN are counted.
  auto opens = [&] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        count += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
    }
    return count;
  };
  // Type 108 also takes its SDRAM text, so all three bases change from this one reading.
  EXPECT_EQ(IDE_AutoSetSFAddrEx(108), 0u);
  ExpectSettings(0x84000000, 0x89000000, 0xB1000000, "type 108");
  EXPECT_EQ(opens(), 1) << "flash, SQI and SDRAM bases from one reading";
  // A lookup that matches no chip still reads the file, exactly once.
  EXPECT_EQ(IDE_AutoSetSFAddrEx(7), 1u);
  EXPECT_EQ(opens(), 1);
  close(watch);
}

// The loop stops once the chip text alone passes kMaxFileSize, so the file written with the list
// around it is larger than the bound. The lookup is refused with 1 and leaves the bases unchanged.
TEST_F(ChipList, AnOversizedListIsRefusedWithItsMessage) {
  // Well-formed, with the chip first, but larger than the chip list's loader takes: many empty
  // chip elements after it.
  std::string chips = Chip("<VeskType>6</VeskType><FlashAddrBase>10000000</FlashAddrBase>");
  while (chips.size() <= chip_config::kMaxFileSize) chips += "<a/>";
  WriteList(List(chips));
  EXPECT_EQ(IDE_AutoSetSFAddrEx(6), 1u);
  ExpectSettings(kFlash0, kSqi0, kSdram0, "oversized");
  const std::string path = (host_ / "ChipConfig.xml").string();
  // The expected box uses chip_config::too_large_text on the full path, titled ChipConfig.xml,
  // with an OK button and an exclamation icon.
  const Shown message{chip_config::too_large_text(path), "ChipConfig.xml", platform::Buttons::Ok,
                      platform::Icon::Exclamation};
  EXPECT_EQ(prompt_.take(), std::vector<Shown>{message});
}

// In the shipped list, types 6 and 108 and series 600 and 3008 all give the flash and SQI
// defaults; only 108 and 3008 also set SDRAM to 0xB0000000.
TEST_F(ChipList, TheShippedListHasTheBenchChips) {
  const char* source = std::getenv("TOOLKIT_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  fs::copy_file(fs::path(source) / "targetctl" / "ChipConfig.xml", host_ / "ChipConfig.xml");
  const Lookup cases[] = {
      {IDE_AutoSetSFAddrEx, 6, 0, 0x80000000, 0x88000000, kSdram0},
      {IDE_AutoSetSFAddr, 600, 0, 0x80000000, 0x88000000, kSdram0},
      {IDE_AutoSetSFAddrEx, 108, 0, 0x80000000, 0x88000000, 0xB0000000},
      {IDE_AutoSetSFAddr, 3008, 0, 0x80000000, 0x88000000, 0xB0000000},
  };
  for (const Lookup& c : cases) {
    ResetSettings();
    EXPECT_EQ(c.call(c.number), c.result) << Name(c);
    ExpectSettings(c.flash, c.sqi, c.sdram, Name(c));
  }
  EXPECT_TRUE(prompt_.shown().empty());
}

// A result of 0 writes the value. "", "0x" and "0X" prefixes read as expected, and "1234567890"
// keeps its last eight digits, 0x34567890. A result of 1 leaves *out at 0xDEADBEEF. Among the
// refused texts, "8000_0000" and " 80" show no box, while "0x0x1", "G0000000", "_g" and "z" each
// show one.
TEST_F(ChipList, HexToUintReadsHexTexts) {
  struct Case {
    const char* text;
    uint32_t result;
    uint32_t value;  // what *out holds after the call (it starts at 0xDEADBEEF)
    int messages;
  };
  const Case cases[] = {
      {"80000000", 0, 0x80000000, 0}, {"0x80000000", 0, 0x80000000, 0}, {"0X80000000", 0, 0x80000000, 0},
      {"abcdef", 0, 0xABCDEF, 0},     {"", 0, 0, 0},                    {"0x", 0, 0, 0},
      {"1234567890", 0, 0x34567890, 0},
      {"8000_0000", 1, 0xDEADBEEF, 0}, {" 80", 1, 0xDEADBEEF, 0},      {"0x0x1", 1, 0xDEADBEEF, 1},
      {"G0000000", 1, 0xDEADBEEF, 1},  {"_g", 1, 0xDEADBEEF, 1},       {"z", 1, 0xDEADBEEF, 1},
  };
  for (const Case& c : cases) {
    prompt_.take();
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(tc::HexToUint(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(prompt_.shown(), std::vector<Shown>(c.messages, kHexMessage)) << c.text;
  }
  // A null text or a null out pointer gives 4.
  uint32_t value = 0;
  EXPECT_EQ(tc::HexToUint(nullptr, &value), 4u);
  EXPECT_EQ(tc::HexToUint("1", nullptr), 4u);
}

// Leading whitespace is skipped, one sign is taken, and reading stops at the first non-digit, so
// "6 0" is 6 and "x6" is 0. Texts past the int range clamp to 2147483647 and -2147483648.
TEST_F(ChipList, DecimalTextsReadAsAtoiReadsThem) {
  const std::pair<const char*, int> cases[] = {
      {"600", 600}, {" \t\n600", 600}, {"+3008x", 3008}, {"-5", -5}, {"", 0},  {"x6", 0},
      {"6 0", 6},   {"  ", 0},         {"-", 0},         {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(tc::DecimalText(text), value) << text;
}

// IDE_GetFSAddr with either pointer null returns 0x10001 and writes through neither pointer.
// IDE_SetFSAddr leaves the SDRAM base at kSdram0.
TEST_F(ChipList, BasesAreSetAndReadDirectly) {
  EXPECT_EQ(IDE_SetFSAddr(0x10000000, 0x20000000), 0u);
  uint32_t flash = 0, sqi = 0;
  EXPECT_EQ(IDE_GetFSAddr(&flash, &sqi), 0u);
  EXPECT_EQ(flash, 0x10000000u);
  EXPECT_EQ(sqi, 0x20000000u);
  flash = sqi = 7;
  EXPECT_EQ(IDE_GetFSAddr(nullptr, &sqi), 0x10001u);
  EXPECT_EQ(IDE_GetFSAddr(&flash, nullptr), 0x10001u);
  EXPECT_EQ(flash, 7u);
  EXPECT_EQ(sqi, 7u);
  EXPECT_EQ(g_nSdramBase, kSdram0);
}

// A path of 259 characters fits and is taken; one of 260 is refused with 1 and the previous path
// is kept. A null path is likewise refused with 1, keeping "<Default>".
TEST_F(ChipList, TheSdramLoaderPathIsKeptWhenItDoesNotFit) {
  EXPECT_EQ(IDE_SetInitSdram(nullptr), 1u);
  EXPECT_STREQ(g_szInitSdram, "<Default>");
  std::string longest(259, 'a');
  EXPECT_EQ(IDE_SetInitSdram(longest.data()), 0u);
  EXPECT_EQ(std::string(g_szInitSdram), longest);
  std::string path = "/opt/loaders/Init.elf";
  EXPECT_EQ(IDE_SetInitSdram(path.data()), 0u);
  EXPECT_STREQ(g_szInitSdram, "/opt/loaders/Init.elf");
  std::string tooLong(260, 'b');
  EXPECT_EQ(IDE_SetInitSdram(tooLong.data()), 1u);
  EXPECT_STREQ(g_szInitSdram, "/opt/loaders/Init.elf");
}

}  // namespace
}  // namespace tctest
