#include "elfview_controller.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "fixture.h"
#include "byte_writer.h"
#include "elf_writer.h"
#include "formatted_dat.h"
#include "platform/language.h"

using namespace elfview;
using namespace elfview::test;
namespace fs = std::filesystem;
using platform::Buttons;
using platform::Icon;

namespace {

constexpr const char* kChips =
    "<?xml version=\"1.0\"?>\n<Root><!-- chips -->\n<ChipClassifyList>\n"
    "  <!-- a comment is no chip -->\n"
    "  <A Describe=\"QV12 (512K)\" FlashAddrBase=\"10000000\"/>\n"
    "  <B Describe=\"QV11 Lite\" FlashAddrBase=\"0x90000000\"/>\n"
    "  <C FlashAddrBase=\"1000000G\"/>\n"
    "  <D Describe=\"KT1xx\"/>\n"
    "</ChipClassifyList></Root>\n";

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_folder();
    elf_ = folder_ / "prog.elf";
    write_file(elf_, test_elf());
    write_file(folder_ / "ChipConfig.xml", std::string(kChips));
    write_file(folder_ / "ElfView.ini", std::string("[RegCells]\nGuardWord0=0x11223344\nGuardWord1=287454020\n"));
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A started dialog with the test file listed.
  ElfViewController& started(bool load = true) {
    controller_ = std::make_unique<ElfViewController>(folder_.string() + "/");
    controller_->set_dialogs(
        [this](const std::vector<_RegCell>& cells) -> std::optional<std::vector<_RegCell>> {
          reg_seen_.push_back(cells);
          return reg_answer_;
        },
        [this](bool enabled, Method method) -> std::optional<KeySettings> {
          key_seen_.push_back({enabled, method});
          return key_answer_;
        });
    controller_->init();
    if (load) {
      prompt_.answer_open(elf_.string());
      controller_->browse();
    }
    return *controller_;
  }

  // Exports into `name` and gives the file's bytes.
  std::vector<uint8_t> export_to(const std::string& name = "out.dat") {
    prompt_.answer_save((folder_ / name).string());
    controller_->export_burn_file();
    return read_file(folder_ / name);
  }

  std::vector<std::string> row(int r) {
    std::vector<std::string> texts;
    for (int c = 0; c < controller_->sections().ColumnCount(); ++c) texts.push_back(controller_->sections().Text(r, c));
    return texts;
  }

  Shown last() const {
    const std::vector<Shown> shown = prompt_.shown();
    return shown.empty() ? Shown{} : shown.back();
  }
  static Shown warning(const std::string& text) { return {text, "温馨提示", Buttons::Ok, Icon::Exclamation}; }

  fs::path folder_, elf_;
  RecordingPrompt prompt_;
  std::unique_ptr<ElfViewController> controller_;
  std::vector<std::vector<_RegCell>> reg_seen_;
  std::optional<std::vector<_RegCell>> reg_answer_;
  std::vector<std::pair<bool, Method>> key_seen_;
  std::optional<KeySettings> key_answer_;
};

// The bytes of the test ELF's .text.
std::vector<uint8_t> text_bytes() {
  std::vector<uint8_t> b(0x400);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

void put(std::vector<uint8_t>& out, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) formatted_dat::put_u32(out, w);
}

// The language of the lines that follow a message's own text, for the scope.
struct Language {
  explicit Language(uint16_t id) { platform::set_system_default_lang_id(id); }
  ~Language() { platform::set_system_default_lang_id(std::nullopt); }
};

// ---- start-up and the chip list --------------------------------------------------------------

TEST_F(Controller, StartUpFillsTheChipListAndTheTitle) {
  ElfViewController& c = started(false);
  EXPECT_EQ(c.chips(), (std::vector<std::string>{"QV12 (512K)", "QV11 Lite", "", "KT1xx"}));
  EXPECT_EQ(c.chip_index(), 0);
  EXPECT_EQ(c.title(), "ELF解析工具(支持axf) V1.06");
  EXPECT_TRUE(c.burnable_radio_enabled());
  EXPECT_TRUE(prompt_.shown().empty());
  // The controls as they start.
  EXPECT_FALSE(c.difference());
  EXPECT_TRUE(c.list_all());
  EXPECT_EQ(c.list_mode(), 0);
  EXPECT_TRUE(c.options_enabled());
  EXPECT_FALSE(c.chip_combo_enabled());
  EXPECT_FALSE(c.register_button_visible());
  EXPECT_EQ(c.notice(), "");
  ASSERT_EQ(c.sections().ColumnCount(), 6);
  const char* titles[] = {"NO.", "SecName", "sh_flag", "sh_addr", "sh_size", "sh_offset"};
  const int widths[] = {46, 128, 66, 80, 80, 80};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(c.sections().ColumnTitle(i), titles[i]);
    EXPECT_EQ(c.sections().ColumnWidth(i), widths[i]);
    EXPECT_EQ(c.sections().ColumnFormat(i), i == 2 ? cj::kCentre : cj::kLeft);
  }
  EXPECT_EQ(c.sections().ExtendedStyle(), 0x422u | cj::kStyleGridLines | cj::kStyleCheckBoxes);
}

TEST_F(Controller, ChipListThatDoesNotLoadDisablesTheBurnableListing) {
  for (const char* content : {"", "<ChipList><A Describe=\"x\"/></ChipList>", "<ChipClassifyList><A></ChipClassifyList>"}) {
    fs::remove(folder_ / "ChipConfig.xml");
    if (*content) write_file(folder_ / "ChipConfig.xml", std::string(content));
    prompt_.take();
    ElfViewController& c = started(false);
    EXPECT_FALSE(c.burnable_radio_enabled()) << content;
    EXPECT_EQ(c.title(), "ElfView") << content;
    EXPECT_TRUE(c.chips().empty()) << content;
    // The chip-list warning has no icon.
    EXPECT_EQ(prompt_.shown(), std::vector<Shown>({{"无法加载芯片类型列表，请确认xml文件是否存在!", "温馨提示", Buttons::Ok, Icon::None}}))
        << content;
    c.set_list_mode(1);
    EXPECT_EQ(c.list_mode(), 0);
  }
}

// ---- listing ---------------------------------------------------------------------------------

TEST_F(Controller, NormalListingShowsEverySectionWithTicksAndShading) {
  ElfViewController& c = started();
  ASSERT_TRUE(c.list_valid());
  EXPECT_EQ(c.entry(), kEntry);
  ASSERT_EQ(c.sections().RowCount(), 6);
  EXPECT_EQ(row(0), (std::vector<std::string>{"0", "", "", "0x0", "0x0", "0x0"}));
  const std::vector<std::string> text = row(1);
  EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 5),
            (std::vector<std::string>{"1", ".text", "A+X", "0x10000000", "0x400"}));
  EXPECT_EQ(text[5].rfind("0x", 0), 0u);
  EXPECT_EQ(row(3)[1], ".data");
  EXPECT_EQ(row(3)[2], "A+W");
  std::vector<bool> ticks;
  for (int r = 0; r < 6; ++r) ticks.push_back(c.sections().Checked(r));
  EXPECT_EQ(ticks, (std::vector<bool>{false, true, true, false, false, false}));
  std::vector<int> shaded;
  for (const _ListColor& rule : c.sections().ColourRules()) shaded.push_back(rule.row);
  EXPECT_EQ(shaded, (std::vector<int>{1, 3, 5}));
}

TEST_F(Controller, OptionsChooseTheListing) {
  ElfViewController& c = started();
  auto names = [&] {
    std::vector<std::string> n;
    for (int r = 0; r < c.sections().RowCount(); ++r) n.push_back(c.sections().Text(r, 1));
    return n;
  };
  c.set_list_all(false);
  EXPECT_EQ(names(), (std::vector<std::string>{".text", ".rodata"}));
  c.set_difference(true);
  EXPECT_EQ(names(), (std::vector<std::string>{".text", "*Extend_01", ".rodata"}));
  c.set_list_all(true);
  EXPECT_EQ(names(), (std::vector<std::string>{"", ".text", "*Extend_01", ".rodata", ".data", ".bss", ".shstrtab"}));
  EXPECT_TRUE(c.list_valid());
}

TEST_F(Controller, BurnableListingUsesTheSelectedChipsFlashBase) {
  ElfViewController& c = started();
  c.set_list_mode(1);
  EXPECT_FALSE(c.options_enabled());
  EXPECT_TRUE(c.chip_combo_enabled());
  ASSERT_TRUE(c.list_valid());
  // Base 0x10000000: the records at 0x10xxxxxx, gap record included.
  std::vector<std::string> addresses;
  for (int r = 0; r < c.sections().RowCount(); ++r) addresses.push_back(c.sections().Text(r, 3));
  EXPECT_EQ(addresses, (std::vector<std::string>{"0x10000000", "0x10000400", "0x10000410"}));

  c.select_chip(1);  // "0x90000000": .data and .bss
  EXPECT_EQ(c.sections().RowCount(), 2);
  EXPECT_EQ(c.sections().Text(0, 1), ".data");
  EXPECT_TRUE(prompt_.shown().empty());

  // "1000000G": the hex warning, then the listing with flash base 0.
  c.select_chip(2);
  EXPECT_EQ(prompt_.shown(), std::vector<Shown>({{"please input a valid hex data!", "input error", Buttons::Ok, Icon::Exclamation}}));
  ASSERT_TRUE(c.list_valid());
  for (int r = 0; r < c.sections().RowCount(); ++r) EXPECT_EQ(c.sections().Text(r, 3).size(), 3u) << r;  // "0x0"

  // A chip without FlashAddrBase lists with base 0 without a message.
  prompt_.take();
  c.select_chip(3);
  EXPECT_TRUE(prompt_.shown().empty());
  EXPECT_TRUE(c.list_valid());

  c.set_list_mode(0);
  EXPECT_EQ(c.sections().RowCount(), 6);
}

TEST_F(Controller, BurnableListingWithoutAChipLeavesTheListEmpty) {
  write_file(folder_ / "ChipConfig.xml", std::string("<ChipClassifyList>\n</ChipClassifyList>"));
  ElfViewController& c = started();
  EXPECT_EQ(c.title(), "ELF解析工具(支持axf) V1.06");
  EXPECT_EQ(c.chip_index(), -1);
  c.set_list_mode(1);
  EXPECT_FALSE(c.list_valid());
  EXPECT_EQ(c.sections().RowCount(), 0);
}

TEST_F(Controller, FailedLoadClearsTheListAndExportIsRefused) {
  ElfViewController& c = started();
  write_file(folder_ / "bad.elf", std::string("not an ELF file at all"));
  c.set_path((folder_ / "bad.elf").string());
  c.refresh_sections();
  EXPECT_TRUE(prompt_.shown().empty());  // no message for the load
  EXPECT_FALSE(c.list_valid());
  EXPECT_EQ(c.sections().RowCount(), 0);
  EXPECT_TRUE(c.records().empty());
  c.export_burn_file();
  c.register_cells();
  EXPECT_EQ(prompt_.shown(), std::vector<Shown>({warning("请先加载ELF文件"), warning("请先加载ELF文件")}));
  EXPECT_TRUE(prompt_.save_requests().empty());
  EXPECT_TRUE(reg_seen_.empty());
}

TEST_F(Controller, ExportOfAnotherFileThanTheListedOneIsRefused) {
  ElfViewController& c = started();
  write_file(folder_ / "other.elf", test_elf(0x10));
  c.set_path((folder_ / "other.elf").string());  // typed, not listed
  EXPECT_TRUE(export_to().empty());
  EXPECT_EQ(last(), warning("请先加载ELF文件"));
  c.refresh_sections();
  EXPECT_EQ(export_to().size(), 9u + 8 + 0x400 + 8 + 13 + 4);
}

// ---- export ----------------------------------------------------------------------------------

TEST_F(Controller, ExportWritesTheTickedSectionsByteForByte) {
  ElfViewController& c = started();
  c.sections().SetChecked(2, false);  // only .text
  const std::vector<uint8_t> file = export_to();
  std::vector<uint8_t> expected;
  put(expected, {0x12345678, kEntry});
  expected.push_back(0);
  put(expected, {0x400, 0x10000000});
  const std::vector<uint8_t> text = text_bytes();
  expected.insert(expected.end(), text.begin(), text.end());
  put(expected, {0});
  EXPECT_EQ(file.size(), 1045u);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(prompt_.save_requests(), std::vector<std::string>{"ElfDate|*.dat|ELF解析数据(*.dat)|*.dat||"});
  EXPECT_EQ(last(), (Shown{"Success\r\n数据文件路径：" + (folder_ / "out.dat").string() +
                               "\r\nSectionNums：1\r\n写入数据大小：1045",
                           "操作成功", Buttons::Ok, Icon::Exclamation}));
  // The ticks went into the records' selected flags.
  EXPECT_EQ(c.records()[1].valid, 1);
  EXPECT_EQ(c.records()[2].valid, 0);
}

TEST_F(Controller, ExportEdgeRows) {
  ElfViewController& c = started();
  // No tick: header and terminator only.
  for (int r = 0; r < c.sections().RowCount(); ++r) c.sections().SetChecked(r, false);
  std::vector<uint8_t> empty;
  put(empty, {0x12345678, kEntry});
  empty.push_back(0);
  put(empty, {0});
  EXPECT_EQ(export_to(), empty);
  EXPECT_NE(last().text.find("SectionNums：0\r\n写入数据大小：13"), std::string::npos);
  // A ticked section of size 0 (the null section) is counted but writes nothing.
  c.sections().SetChecked(0, true);
  c.sections().SetChecked(2, true);
  const std::vector<uint8_t> file = export_to("two.dat");
  EXPECT_EQ(file.size(), 13u + 8 + 13);
  EXPECT_NE(last().text.find("SectionNums：2\r\n写入数据大小：34"), std::string::npos);
}

// Bytes that no section of the file holds (a NOBITS section placed past the file's end) are
// exported as zeros.
TEST_F(Controller, ANobitsSectionPastTheEndOfTheFileIsExportedAsZeros) {
  namespace e = testsupport::elf;
  testsupport::ElfImage image;
  image.entry = kEntry;
  image.sections = {
      {.name = ".text", .flags = e::SHF_ALLOC | e::SHF_EXECINSTR, .addr = 0x10000000, .bytes = text_bytes()},
      {.name = ".bss", .type = e::SHT_NOBITS, .flags = e::SHF_WRITE | e::SHF_ALLOC, .addr = 0x10000400, .size = 32},
  };
  const uint32_t end = static_cast<uint32_t>(testsupport::build_elf(image).bytes.size());
  image.sections[1].offset = end + 0x100;
  write_file(elf_, testsupport::build_elf(image).bytes);
  ElfViewController& c = started();
  for (int r = 0; r < c.sections().RowCount(); ++r) c.sections().SetChecked(r, c.records()[r].addr == 0x10000400);
  const std::vector<uint8_t> file = export_to();
  ASSERT_EQ(file.size(), 9u + 8 + 32 + 4);
  EXPECT_EQ(formatted_dat::get_u32(file, 9), 32u);
  EXPECT_EQ(formatted_dat::get_u32(file, 13), 0x10000400u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 17, file.begin() + 49), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(last().caption, "操作成功");
}

// Section bytes the file's headers promise but its end cuts off, whether the file was cut short
// after it was listed or its section table points past its end, fail the export as a read of the
// ELF file; an older output at the chosen path keeps its bytes.
// A section whose bytes the file's end cuts off: the export fails and keeps the old output. A file
// cut short after it was listed is another version of it: it is listed again, nothing exported.
TEST_F(Controller, SectionBytesCutOffByTheFilesEndFailTheExportAndKeepTheOldOutput) {
  Language english(platform::kLangEnglish);
  const std::vector<uint8_t> whole = test_elf();
  const uint32_t near_end = static_cast<uint32_t>(whole.size() - 5);
  using Cut = std::function<std::optional<std::size_t>(const std::vector<_NameSections>&)>;  // nullopt: no cut
  struct Case {
    const char* what;
    std::vector<uint8_t> elf;
    Cut cut_to;  // the file's length after it was listed
    std::string shown;
  };
  const std::string changed = kFileChanged;
  const std::string failed = "写入导出文件失败!\nFile: " + elf_.string();
  const Case cases[] = {
      {"cut inside .text", whole, [](const auto& r) { return r[1].offset + 0x200; }, changed},
      {"cut one byte short of .rodata's end", whole, [](const auto& r) { return r[2].offset + r[2].size - 1; }, changed},
      {"cut to nothing", whole, [](const auto&) { return 0; }, changed},
      {".rodata running past the end", test_elf(near_end), [](const auto&) { return std::nullopt; }, failed},
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_file(elf_, k.elf);
    ElfViewController& c = started();
    for (int r = 0; r < c.sections().RowCount(); ++r) c.sections().SetChecked(r, r == 1 || r == 2);
    write_file(folder_ / "out.dat", old);
    if (const std::optional<std::size_t> cut = k.cut_to(c.records())) {
      ASSERT_EQ(truncate(elf_.c_str(), static_cast<off_t>(*cut)), 0);
    }
    EXPECT_EQ(export_to("out.dat"), old);
    EXPECT_EQ(last(), warning(k.shown));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 4);
  }
}

// The program changed after its sections were listed. A touch or a relink that leaves every ticked
// section where it was is exported at once from the file as it is now, with the user's ticks.
// Another layout, renamed over the path or written in place, is listed again instead: each
// section keeps the user's tick by its name and nothing is exported; the next export writes the
// new build with those ticks, never the old table's offsets filled with the new file's bytes.
TEST_F(Controller, ProgramChangedAfterItsListingKeepsTheUsersTicks) {
  const std::vector<uint8_t> listed = test_elf();
  // The same layout with other .text bytes and another entry.
  std::vector<uint8_t> relinked = listed;
  const std::size_t text_at = [&] {
    const std::vector<uint8_t> text = text_bytes();
    const auto at = std::search(listed.begin(), listed.end(), text.begin(), text.end());
    return static_cast<std::size_t>(at - listed.begin());
  }();
  for (std::size_t i = 0; i < 0x400; ++i) relinked[text_at + i] ^= 0x5A;
  relinked[24] ^= 0x08;                                   // e_entry
  const std::vector<uint8_t> moved = test_elf(0x40);      // .rodata's bytes elsewhere in the file
  const auto renamed_over = [this](const std::vector<uint8_t>& bytes) {
    write_file(folder_ / "prog.new", bytes);
    fs::rename(folder_ / "prog.new", elf_);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<uint8_t> now;
    bool listed_again;
  };
  const Case cases[] = {
      {"touched", [this] { fs::last_write_time(elf_, fs::last_write_time(elf_) + std::chrono::hours(1)); }, listed,
       false},
      {"relinked with the same layout, renamed over", [&] { renamed_over(relinked); }, relinked, false},
      {"another layout renamed over", [&] { renamed_over(moved); }, moved, true},
      {"another layout written in place", [&] { write_file(elf_, moved); }, moved, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_file(elf_, listed);
    ElfViewController& c = started();
    // The user leaves .text out and takes .data, against the listed ticks.
    c.sections().SetChecked(1, false);
    c.sections().SetChecked(3, true);
    k.change();
    write_file(folder_ / "out.dat", std::string("old"));
    prompt_.take();
    std::vector<uint8_t> out = export_to("out.dat");
    if (k.listed_again) {
      EXPECT_EQ(out, std::vector<uint8_t>({'o', 'l', 'd'}));
      EXPECT_EQ(prompt_.take(), std::vector<Shown>{warning(kFileChanged)});
      ASSERT_TRUE(c.list_valid());
      std::vector<std::pair<std::string, bool>> ticks;
      for (int r = 0; r < c.sections().RowCount(); ++r) ticks.emplace_back(row(r)[1], c.sections().Checked(r));
      EXPECT_EQ(ticks, (std::vector<std::pair<std::string, bool>>{
                           {"", false}, {".text", false}, {".rodata", true}, {".data", true}, {".bss", false},
                           {".shstrtab", false}}));
      EXPECT_EQ(c.records()[2].offset, 0x40u);
      out = export_to("out.dat");
    }
    EXPECT_EQ(last().caption, "操作成功");
    // .rodata and .data of the file as it is now, under its entry; no byte of .text.
    const formatted_dat::ReadResult read = formatted_dat::read(out);
    ASSERT_TRUE(read.ok());
    const std::vector<_NameSections>& records = c.records();
    std::vector<uint8_t> expected;
    ASSERT_TRUE(formatted_dat::put_header(expected, formatted_dat::get_u32(k.now, 24), {}));
    for (const int r : {2, 3}) {
      formatted_dat::put_record_header(expected, records[r].size, records[r].addr);
      const auto from = k.now.begin() + records[r].offset;
      expected.insert(expected.end(), from, from + records[r].size);
    }
    formatted_dat::put_terminator(expected);
    EXPECT_EQ(out, expected);
  }
}

TEST_F(Controller, ExportMessagesOfEachFailure) {
  Language english(platform::kLangEnglish);
  ElfViewController& c = started();
  // Cancelled save dialog.
  c.export_burn_file();
  EXPECT_EQ(last(), warning("你取消了导出操作!"));
  // The output cannot be created: the message names it and says why.
  const std::string nowhere = (folder_ / "no" / "such" / "out.dat").string();
  prompt_.answer_save(nowhere);
  c.export_burn_file();
  EXPECT_EQ(last(), warning("创建导出文件失败!\nFile: " + nowhere + "\nReason: no such file or folder"));
  // The listed file is gone.
  fs::rename(elf_, folder_ / "moved.elf");
  EXPECT_TRUE(export_to().empty());
  EXPECT_EQ(last(), warning("打开Elf文件失败!"));
  // An emptied path field.
  c.set_path("");
  EXPECT_TRUE(export_to().empty());
  EXPECT_EQ(last(), warning("ELF路径为空!"));
}

TEST_F(Controller, TheFailureLinesAreInTheUsersLanguage) {
  Language chinese(platform::kLangChinese);
  ElfViewController& c = started();
  const std::string nowhere = (folder_ / "no" / "such" / "out.dat").string();
  prompt_.answer_save(nowhere);
  c.export_burn_file();
  EXPECT_EQ(last(), warning("创建导出文件失败!\n文件：" + nowhere + "\n原因：文件或文件夹不存在"));
  prompt_.answer_save("/dev/full");
  c.export_burn_file();
  EXPECT_EQ(last(), warning("写入导出文件失败!\n文件：/dev/full\n原因：磁盘空间不足"));
}

// The listed ELF file replaced by a pipe whose writer never writes: the export is refused at once
// instead of waiting for bytes that never come.
TEST_F(Controller, AnElfFileReplacedByAPipeDoesNotHoldTheExport) {
  ElfViewController& c = started();
  fs::remove(elf_);
  ASSERT_EQ(mkfifo(elf_.c_str(), 0600), 0);
  const int reader = open(elf_.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(elf_.c_str(), O_WRONLY);
  alarm(10);  // the old open waited for ever
  EXPECT_TRUE(export_to().empty());
  alarm(0);
  EXPECT_EQ(last(), warning("打开Elf文件失败!"));
  EXPECT_FALSE(fs::exists(folder_ / "out.dat"));
  close(writer);
  close(reader);
  (void)c;
}

TEST_F(Controller, WriteFailureIsReportedNotSuccess) {
  Language english(platform::kLangEnglish);
  ElfViewController& c = started();
  prompt_.answer_save("/dev/full");
  c.export_burn_file();
  EXPECT_EQ(last(), warning("写入导出文件失败!\nFile: /dev/full\nReason: no space left on the disk"));
  EXPECT_TRUE(fs::exists("/dev/full"));  // a device named as the output stays
}

TEST_F(Controller, PartlyWrittenFileIsRemoved) {
  Language english(platform::kLangEnglish);
  ElfViewController& c = started();
  // Files may grow to 100 bytes: the export of 1,066 bytes fails part way.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  prompt_.answer_save((folder_ / "out.dat").string());
  c.export_burn_file();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(last(), warning("写入导出文件失败!\nFile: " + (folder_ / "out.dat").string() + "\nReason: file too large"));
  EXPECT_FALSE(fs::exists(folder_ / "out.dat"));
}

// The test ELF with .rodata (section 2) moved to `address` and claiming `size` bytes.
std::vector<uint8_t> elf_with_rodata(uint32_t address, uint32_t size) {
  namespace e = testsupport::elf;
  std::vector<uint8_t> bytes = test_elf();
  const std::size_t header = formatted_dat::get_u32(bytes, e::kShoff) + 2 * e::kShdrSize;
  testsupport::set_u32(bytes, header + e::kShAddr, address);
  testsupport::set_u32(bytes, header + e::kShSize, size);
  return bytes;
}

TEST_F(Controller, SectionsThatNoWriterTakesAreRefusedBeforeTheFileExists) {
  struct Case {
    const char* what;
    uint32_t address, size;
    bool refused;
  };
  const Case cases[] = {
      {"4 GiB less 256 bytes claimed", 0x10000410, 0xFFFFFF00, true},
      {"one byte above 256 MiB", 0x10000410, formatted_dat::kMaxRecordSize + 1, true},
      {"running past 4 GiB", 0xFFFFFF00, 0x200, true},
      {"ending at 4 GiB exactly", 0xFFFFFFF3, 13, false},
  };
  for (const Case& c : cases) {
    write_file(elf_, elf_with_rodata(c.address, c.size));
    ElfViewController& v = started();
    ASSERT_EQ(v.records()[2].size, c.size) << c.what;
    v.sections().SetChecked(2, true);
    prompt_.take();
    const std::size_t asked = prompt_.save_requests().size();
    const std::vector<uint8_t> file = export_to();
    if (c.refused) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "无法导出Section \".rodata\"：sh_addr 0x%x, sh_size 0x%x（每段最大0x10000000字节，且不得超出4GB地址空间）!",
                    c.address, c.size);
      EXPECT_EQ(prompt_.take(), std::vector<Shown>{warning(text)}) << c.what;
      EXPECT_EQ(prompt_.save_requests().size(), asked) << c.what << ": no file was asked for";
      EXPECT_FALSE(fs::exists(folder_ / "out.dat")) << c.what;
      // Unticked, the section is no part of the export.
      v.sections().SetChecked(2, false);
      EXPECT_EQ(export_to().size(), 9u + 8 + 0x400 + 4) << c.what;
    } else {
      EXPECT_EQ(file.size(), 9u + 8 + 0x400 + 8 + 13 + 4) << c.what;
      EXPECT_EQ(last().caption, "操作成功") << c.what;
    }
    fs::remove(folder_ / "out.dat");
  }
}

TEST_F(Controller, ReportedSizesDoNotWrapAt32Bits) {
  EXPECT_EQ(ExportReport("/f/out.dat", 9, 4295033677u),
            "Success\r\n数据文件路径：/f/out.dat\r\nSectionNums：9\r\n写入数据大小：4295033677");
  EXPECT_EQ(ExportReport("/f/out.dat", 1, 0x80000000u),
            "Success\r\n数据文件路径：/f/out.dat\r\nSectionNums：1\r\n写入数据大小：2147483648");
}

TEST_F(Controller, ExportIntoTheListedElfWritesItsRealBytes) {
  // The output named as the ELF file itself, or as a second name (a hard link) of it: the
  // sections are read from the file as it was, never from a truncated one.
  for (const bool same_name : {true, false}) {
    write_file(elf_, test_elf());
    fs::remove(folder_ / "link.elf");
    fs::create_hard_link(elf_, folder_ / "link.elf");
    started();
    const std::vector<uint8_t> expected = export_to("reference.dat");
    ASSERT_EQ(expected.size(), 9u + 8 + 0x400 + 8 + 13 + 4);
    const std::string name = same_name ? "prog.elf" : "link.elf";
    EXPECT_EQ(export_to(name), expected) << name;
    EXPECT_EQ(last(), (Shown{"Success\r\n数据文件路径：" + (folder_ / name).string() +
                                 "\r\nSectionNums：2\r\n写入数据大小：" + std::to_string(expected.size()),
                             "操作成功", Buttons::Ok, Icon::Exclamation}));
    if (!same_name) {
      EXPECT_EQ(read_file(elf_), test_elf()) << "the ELF under its own name stays";
    }
  }
}

// ---- register cells --------------------------------------------------------------------------

TEST_F(Controller, CodeEndAddress) {
  auto record = [](uint32_t addr, uint32_t size, bool ticked) {
    _NameSections r{};
    r.addr = addr;
    r.size = size;
    r.valid = ticked;
    return r;
  };
  struct Case {
    std::vector<_NameSections> records;
    uint32_t expected;
  };
  const Case cases[] = {
      {{record(0x10000000, 0x400, true)}, 0x10000800},   // an end on a boundary still moves up
      {{}, 1024},
      {{record(0x10000000, 0x400, false)}, 1024},
      {{record(0x10000000, 0x3FF, true)}, 0x10000400},
      {{record(0x90000000, 0x10, false), record(0x10000000, 0x1, true), record(0x20000000, 0x401, true)}, 0x20000800},
      {{record(0x10000000, 0x800, true), record(0x10000000, 0x1, true)}, 0x10000400},  // equal: the later wins
      {{record(0x80000000, 0x10, true), record(0x10000000, 0x10, true)}, 0x80000400},  // unsigned
  };
  for (const Case& c : cases) EXPECT_EQ(CodeEndAddress(c.records), c.expected);
}

TEST_F(Controller, RegisterDialogGetsTheThreeDefaultCells) {
  ElfViewController& c = started();
  c.sections().SetChecked(2, false);
  c.register_cells();
  ASSERT_EQ(reg_seen_.size(), 1u);
  const std::vector<_RegCell>& cells = reg_seen_[0];
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].addr, 0xFC00D01Cu);
  EXPECT_EQ(cells[0].value, 0x11223344u);
  EXPECT_EQ(cells[1].addr, 0xFC00D01Du);
  EXPECT_EQ(cells[1].value, 287454020u);
  EXPECT_EQ(cells[2].addr, 0xFC00D020u);
  EXPECT_EQ(cells[2].value, 0x10000800u);
  for (const _RegCell& cell : cells) EXPECT_EQ(cell.cycle, 0);
  // Cancel leaves the cells as the dialog was opened with; an export carries the three.
  EXPECT_EQ(export_to().size(), 1072u);
}

TEST_F(Controller, GuardWordsAreZeroWithoutTheSettingsFile) {
  fs::remove(folder_ / "ElfView.ini");
  ElfViewController& c = started();
  for (int r = 0; r < c.sections().RowCount(); ++r) c.sections().SetChecked(r, false);
  c.register_cells();
  ASSERT_EQ(reg_seen_.size(), 1u);
  EXPECT_EQ(reg_seen_[0][0].value, 0u);
  EXPECT_EQ(reg_seen_[0][1].value, 0u);
  EXPECT_EQ(reg_seen_[0][2].value, 1024u);
}

TEST_F(Controller, CodeEndRegisterOfTheNamedChipsInTheBurnableListing) {
  write_file(folder_ / "ChipConfig.xml",
             std::string("<ChipClassifyList><A Describe=\"QV12\" FlashAddrBase=\"10000000\"/>"
                         "<B Describe=\"QV11 (256K)\" FlashAddrBase=\"10000000\"/>"
                         "<C Describe=\"x KT605\" FlashAddrBase=\"10000000\"/>"
                         "<D Describe=\"QV08\" FlashAddrBase=\"10000000\"/>"
                         "<E Describe=\"kt605\" FlashAddrBase=\"10000000\"/></ChipClassifyList>"));
  ElfViewController& c = started();
  c.register_cells();  // normal listing
  c.set_list_mode(1);
  for (int chip : {0, 1, 2, 3, 4}) {
    c.select_chip(chip);
    c.register_cells();
  }
  std::vector<uint32_t> registers;
  for (const auto& cells : reg_seen_) registers.push_back(cells[2].addr);
  EXPECT_EQ(registers, (std::vector<uint32_t>{0xFC00D020, 0xFC00D020, 0xFC010020, 0xFC010020, 0xFC010020, 0xFC00D020}));
}

TEST_F(Controller, RegisterDialogTwiceKeepsUserCellsAndResetsTheFirstThree) {
  ElfViewController& c = started();
  reg_answer_ = std::vector<_RegCell>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0xA, 0xB, 0xC}, {0xD, 0xE, 0xF}};
  c.register_cells();
  EXPECT_EQ(c.cells().size(), 5u);
  reg_answer_.reset();
  c.register_cells();
  ASSERT_EQ(reg_seen_.size(), 2u);
  const std::vector<_RegCell>& again = reg_seen_[1];
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[0].addr, 0xFC00D01Cu);
  EXPECT_EQ(again[2].value, 0x10000800u);
  EXPECT_EQ(again[3].addr, 0xAu);
  EXPECT_EQ(again[4].cycle, 0xF);
  // The export carries the five cells, 9 bytes each.
  const std::vector<uint8_t> file = export_to();
  const formatted_dat::ReadResult read = formatted_dat::read(file);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.image.cells.size(), 5u);
  EXPECT_EQ(read.image.cells[4].addr, 0xDu);
  EXPECT_EQ(read.image.records.size(), 2u);

  // A new file from the browse button drops the cells and the "添加寄存器" tick.
  c.set_add_registers(true);
  prompt_.answer_open(elf_.string());
  c.browse();
  EXPECT_TRUE(c.cells().empty());
  EXPECT_FALSE(c.add_registers());
  EXPECT_FALSE(c.register_button_visible());
  EXPECT_EQ(prompt_.open_requests().back(), "|Elf file (*.elf;*.axf)|*.elf;*.axf|All Files (*.*)|*.*||");
  // A cancelled browse changes nothing.
  c.set_add_registers(true);
  c.browse();
  EXPECT_TRUE(c.add_registers());
  EXPECT_TRUE(c.list_valid());
}

// ---- hot keys and encryption -----------------------------------------------------------------

TEST_F(Controller, HelpHotKey) {
  ElfViewController& c = started(false);
  EXPECT_TRUE(c.hot_key(HotKey::kCtrlAltH));
  EXPECT_EQ(prompt_.shown(), std::vector<Shown>({{"Kito秘籍如下:\r\n\r\nCtrl + Alt + H : 秘籍显示\r\nCtrl + Alt + 1 : 使用Des加密导出",
                                               "Kito秘籍", Buttons::Ok, Icon::Exclamation}}));
}

TEST_F(Controller, KeyHotKeySwitchesEncryptionAndTheNotice) {
  ElfViewController& c = started();
  key_answer_ = KeySettings{true, Method::kDes, "12345678"};
  EXPECT_TRUE(c.hot_key(HotKey::kCtrlAlt1));
  EXPECT_EQ(c.notice(), "注意：当前为加密导出");
  EXPECT_TRUE(c.encryption().enabled());

  // The 13-byte .rodata: 8 bytes encrypted, 5 plain; .text whole blocks; same length as plain.
  const std::vector<uint8_t> file = export_to();
  ASSERT_EQ(file.size(), 9u + 8 + 0x400 + 8 + 13 + 4);
  const std::vector<uint8_t> rodata(file.begin() + 9 + 8 + 0x400 + 8, file.end() - 4);
  const std::vector<uint8_t> expected = {0x96, 0xde, 0x60, 0x3e, 0xae, 0xd6, 0x25, 0x6f, 'I', 'J', 'K', 'L', 'M'};
  EXPECT_EQ(rodata, expected);
  std::vector<uint8_t> text(file.begin() + 17, file.begin() + 17 + 0x400), plain = text_bytes(), check(0x400);
  des_ecb(reinterpret_cast<const uint8_t*>("12345678"), true, text.data(), check.data(), check.size());
  EXPECT_EQ(check, plain);
  EXPECT_EQ(formatted_dat::get_u32(file, 9), 0x400u);  // framing stays plain
  EXPECT_EQ(formatted_dat::get_u32(file, 13), 0x10000000u);

  // Cancel keeps the setting; the dialog opens with the current flag and method.
  key_answer_.reset();
  c.hot_key(HotKey::kCtrlAlt1);
  EXPECT_TRUE(c.encryption().enabled());
  key_answer_ = KeySettings{false, Method::kTripleDes, ""};
  c.hot_key(HotKey::kCtrlAlt1);
  EXPECT_EQ(key_seen_, (std::vector<std::pair<bool, Method>>{{false, Method::kDes}, {true, Method::kDes}, {true, Method::kDes}}));
  EXPECT_EQ(c.notice(), "");
  EXPECT_EQ(c.encryption().key(), "");
  const std::vector<uint8_t> plain_file = export_to("plain.dat");
  EXPECT_EQ(std::vector<uint8_t>(plain_file.end() - 17, plain_file.end() - 4),
            std::vector<uint8_t>({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M'}));
}

TEST_F(Controller, TripleDesExportWithEqualHalvesEqualsDes) {
  ElfViewController& c = started();
  key_answer_ = KeySettings{true, Method::kTripleDes, "1234567812345678"};
  c.hot_key(HotKey::kCtrlAlt1);
  const std::vector<uint8_t> tdes = export_to("tdes.dat");
  key_answer_ = KeySettings{true, Method::kDes, "12345678"};
  c.hot_key(HotKey::kCtrlAlt1);
  EXPECT_EQ(export_to("des.dat"), tdes);
  key_answer_ = KeySettings{true, Method::kTripleDes, "12345678abcdefgh"};
  c.hot_key(HotKey::kCtrlAlt1);
  const std::vector<uint8_t> other = export_to("other.dat");
  EXPECT_EQ(std::vector<uint8_t>(other.end() - 17, other.end() - 9),
            std::vector<uint8_t>({0xa0, 0xae, 0xf9, 0x51, 0xfd, 0xd9, 0x61, 0xec}));
}

}  // namespace
