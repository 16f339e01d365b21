// The burn-data merge without its windows: the address parser, the kind of a file, the item
// dialog's checks, the list's entry-address rules, and merged files byte for byte, with the
// inputs that are refused and the output that a refused merge leaves alone.
#include "sqiwriter/merge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "platform/language.h"

namespace sqiwriter {
namespace {

namespace fs = std::filesystem;
using namespace sqiwriter::test;
using platform::Answer;
using platform::Buttons;
using platform::Icon;
using Boxes = std::vector<Shown>;

// Expected boxes, compared against what RecordingPrompt recorded: a plain OK box under the
// program's caption.
Shown app_box(const std::string& text) { return {text, "SqiWriter", Buttons::Ok, Icon::None}; }
Shown warning(const std::string& text, const std::string& caption = "SqiWriter") {
  return {text, caption, Buttons::Ok, Icon::Exclamation};
}
// The Yes/No confirmation that remove and clear ask.
Shown question(const std::string& text) { return {text, "SqiWriter", Buttons::YesNo, Icon::Exclamation}; }
// The box every unreadable input gives, shared by several tests.
const Shown kInvalidFile = warning("Error : 无效文件. \r\n\r\n请检查文件是否存在.  ");

// Little-endian: u32(0x12345678) is {0x78, 0x56, 0x34, 0x12}, the byte order the merged files are
// compared in.
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Joins byte pieces in order to spell out an expected file.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Of any length, only the last eight hex digits are kept ("123456789" gives 0x23456789); an empty
// text yields 0, and any non-hex character, an 0x prefix or a space included, gives -1.
TEST(ParseHexAddress, TakesHexDigitsOnlyAndKeepsTheLastEight) {
  const struct {
    const char* text;
    int result;
    uint32_t value;
  } cases[] = {{"10000000", 0, 0x10000000}, {"aBcD", 0, 0xABCD},      {"", 0, 0},
               {"123456789", 0, 0x23456789}, {"FFFFFFFF", 0, 0xFFFFFFFF}, {"0x100000", -1, 0},
               {"12g4", -1, 0},              {"1 2", -1, 0},            {"Z", -1, 0}};
  for (const auto& k : cases) {
    // Sentinel: on failure the output must stay untouched.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(parse_hex_address(k.text, &value), k.result) << k.text;
    if (k.result == 0) EXPECT_EQ(value, k.value) << k.text;
    else EXPECT_EQ(value, 0xDEADBEEFu) << k.text;
  }
}

class MergeTest : public ::testing::Test {
 protected:
  Folder folder;
  RecordingPrompt prompt;
  // What the item dialog answers next.
  std::deque<std::optional<AddedFile>> items;
  // The address text and path each opening of the item dialog was given.
  std::vector<std::pair<std::string, std::string>> item_requests;
  std::vector<std::string> opened_folders;
  MergeModel model{[this](const std::string& address, const std::string& path) -> std::optional<AddedFile> {
                     item_requests.emplace_back(address, path);
                     std::optional<AddedFile> a = items.front();
                     items.pop_front();
                     return a;
                   },
                   [this](const std::string& f) { opened_folders.push_back(f); }};

  // A formatted file with two cells and one 100-byte section.
  const Bytes section = pattern(100, 5);
  // Entry 0x80000100, two cells and one 100-byte record at 0x80000200.
  const Bytes formatted = image_of(0x80000100, {{1, 2, 3}, {4, 5, 6}}, {{0x80000200, section}});
  // Entry 0x90000004, no cells, one 12-byte record at 0x90000000.
  const Bytes second = image_of(0x90000004, {}, {{0x90000000, pattern(12, 6)}});
  const Bytes plain = pattern(10, 7);
  std::string formatted_path, second_path, plain_path, output;

  void SetUp() override {
    formatted_path = folder.file("a.dat");
    second_path = folder.file("b.dat");
    plain_path = folder.file("plain.bin");
    output = folder.file("out.dat");
    write_file(formatted_path, formatted);
    write_file(second_path, second);
    write_file(plain_path, plain);
    // Every test starts with an output path set, so only the cases that clear it meet the
    // missing-output check.
    model.set_output(output);
  }
  // Queues the dialog's answer, then runs add, which consumes it.
  void add(const std::string& address, const std::string& path, DatKind kind) {
    items.push_back(AddedFile{address, path, kind});
    model.add();
  }
  // Column 0 holds the address text, column 1 the path, row by row.
  std::vector<std::string> column(int c) {
    std::vector<std::string> out;
    for (int r = 0; r < model.list().RowCount(); ++r) out.push_back(model.list().Text(r, c));
    return out;
  }
  // Files in the folder besides the inputs.
  std::vector<std::string> others() {
    std::vector<std::string> out;
    // Anything else in the folder, such as out.dat or a leftover temporary file, is listed.
    for (const auto& e : fs::directory_iterator(folder.path())) {
      const std::string name = e.path().filename().string();
      if (name != "a.dat" && name != "b.dat" && name != "plain.bin") out.push_back(name);
    }
    return out;
  }
};

TEST_F(MergeTest, TheKindOfAFileComesFromItsFirstWord) {
  // Three bytes are too short to hold a first word and count as plain; four bytes holding only the
  // 0x12345678 word count as formatted.
  write_file(folder.file("short"), {0x78, 0x56, 0x34});
  write_file(folder.file("magic-only"), {0x78, 0x56, 0x34, 0x12});
  // A pipe whose writer never writes: a reader that waited for its first word would wait for ever.
  const std::string pipe = folder.file("pipe.dat");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opening the reader without blocking first lets the writer's open return at once instead of
  // waiting for a reader.
  const int pipe_reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  const int pipe_writer = open(pipe.c_str(), O_WRONLY);
  const struct {
    std::string path;
    DatKind kind;
    bool box;
  } cases[] = {{formatted_path, DatKind::kFormatted, false}, {plain_path, DatKind::kPlain, false},
               {folder.file("short"), DatKind::kPlain, false}, {folder.file("magic-only"), DatKind::kFormatted, false},
               {folder.file("missing"), DatKind::kUnreadable, true}, {folder.path().string(), DatKind::kUnreadable, true},
               {pipe, DatKind::kUnreadable, true}, {"/dev/zero", DatKind::kUnreadable, true}};
  // SIGALRM's default action ends the process after 10 s if a read blocks; alarm(0) cancels it
  // once all cases are done.
  alarm(10);  // a read that waits ends the test
  for (const auto& k : cases) {
    EXPECT_EQ(read_dat_kind(k.path), k.kind) << k.path;
    // take returns and clears the boxes recorded so far, so each case sees only its own; only the
    // unreadable paths (missing, a directory, the pipe, /dev/zero) show kInvalidFile.
    EXPECT_EQ(prompt.take(), k.box ? Boxes{kInvalidFile} : Boxes{}) << k.path;
  }
  alarm(0);
  close(pipe_writer);
  close(pipe_reader);
  uint32_t entry = 0;
  // read_dat_entry also hands out the entry word that follows the magic.
  EXPECT_EQ(read_dat_entry(formatted_path, &entry), DatKind::kFormatted);
  EXPECT_EQ(entry, 0x80000100u);
}

TEST_F(MergeTest, TheItemDialogChecksPathAndAddressAndDecidesTheKindOnOk) {
  // A fresh dialog defaults to formatted with the address field off, and refuses OK while no path
  // is set.
  AddFileModel empty;
  EXPECT_EQ(empty.kind(), DatKind::kFormatted);
  EXPECT_FALSE(empty.address_enabled());
  EXPECT_FALSE(empty.confirm());
  EXPECT_EQ(prompt.take(), Boxes{app_box("Error: 未设置附件数据文件路径!")});

  const struct {
    std::string path, address;
    bool ok;
    Boxes boxes;
    DatKind kind;
  } cases[] = {
      {formatted_path, "", true, {}, DatKind::kFormatted},
      {plain_path, "", false, {app_box("Error: 未设置数据地址!")}, DatKind::kPlain},
      {plain_path, "0x1000", false, {app_box("Error: 数据地址错误!")}, DatKind::kPlain},
      {plain_path, "2000000g", false, {app_box("Error: 数据地址错误!")}, DatKind::kPlain},
      {plain_path, "20000000", true, {}, DatKind::kPlain},
      {folder.file("missing"), "", true, {kInvalidFile}, DatKind::kUnreadable},
  };
  // Per case: a formatted file needs no address; a plain one needs bare hex digits, so an empty,
  // 0x-prefixed or non-hex address is refused; a missing file is accepted by confirm but shows
  // kInvalidFile and stays unreadable.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path + " " + k.address);
    AddFileModel item;
    // Typed by hand after nothing was browsed: the kind is still decided from the file.
    item.set_path(k.path);
    item.set_address(k.address);
    EXPECT_EQ(item.confirm(), k.ok);
    EXPECT_EQ(prompt.take(), k.boxes);
    EXPECT_EQ(item.kind(), k.kind);
    // The address field is enabled exactly for plain files.
    EXPECT_EQ(item.address_enabled(), k.kind == DatKind::kPlain);
  }
}

TEST_F(MergeTest, APathTypedAfterBrowsingAFormattedFileIsJudgedByItsOwnFile) {
  AddFileModel item;
  // Queues the open dialog's answer; the recorded request holds the title and filter string that
  // browse passes.
  prompt.answer_open(formatted_path);
  item.browse();
  EXPECT_EQ(prompt.open_requests(), std::vector<std::string>{"新增附加数据项|data File (*.dat)|*.dat|All Files (*.*)|*.*||"});
  EXPECT_EQ(item.path(), formatted_path);
  EXPECT_EQ(item.kind(), DatKind::kFormatted);
  // Typing a new path re-judges the kind from that file, not from the one browsed.
  item.set_path(plain_path);
  EXPECT_FALSE(item.confirm()) << "a plain file needs its address";
  EXPECT_EQ(prompt.take(), Boxes{app_box("Error: 未设置数据地址!")});
  EXPECT_TRUE(item.address_enabled());
}

TEST_F(MergeTest, ModifyingARowShowsItsAddressWithoutThePrefix) {
  // A row's address text arrives with its 0x prefix, which the dialog strips; the formatted marker
  // and a missing file both leave the address empty, the missing file also showing kInvalidFile.
  AddFileModel plain_row("0x20000000", plain_path);
  EXPECT_EQ(plain_row.address(), "20000000");
  EXPECT_EQ(plain_row.kind(), DatKind::kPlain);
  AddFileModel formatted_row("(格式DAT)", formatted_path);
  EXPECT_EQ(formatted_row.address(), "");
  EXPECT_EQ(formatted_row.kind(), DatKind::kFormatted);
  AddFileModel gone("0x20000000", folder.file("missing"));
  EXPECT_EQ(gone.address(), "");
  EXPECT_EQ(prompt.take(), Boxes{kInvalidFile});
}

TEST_F(MergeTest, AFormattedFileGivesItsRecordsWithoutCellsUnderTheDialogsEntry) {
  add("", formatted_path, DatKind::kFormatted);
  // Adding a formatted file copies its entry into the entry field, which set_entry then overrides.
  EXPECT_EQ(model.entry(), "80000100") << "the first formatted file sets the entry";
  model.set_entry("10000000");
  ASSERT_TRUE(model.merge());
  // Magic, entry, a zero cell count, then size 100, address 0x80000200, the section and the
  // zero-size terminator: 4+4+1+4+4+100+4 = 121 bytes.
  const Bytes want = cat({u32(0x12345678), u32(0x10000000), {0}, u32(100), u32(0x80000200), section, u32(0)});
  ASSERT_EQ(want.size(), 121u);
  EXPECT_EQ(read_file(output), want);
  // The summary counts the rows merged and every byte written, header and terminator included.
  EXPECT_EQ(prompt.take(), Boxes{warning("Success!\r\n\r\n入口地址: 0x10000000\r\n本次合成文件数: 1 个\r\n共写入数据: 121 "
                                         "Bytes\r\n合成文件路径: " + output,
                                         "温馨提示")});
  // Only out.dat remains besides the inputs, so any temporary file used while writing has been
  // renamed or removed.
  EXPECT_EQ(others(), std::vector<std::string>{"out.dat"}) << "no temporary file is left";
}

TEST_F(MergeTest, APlainFileBecomesOneRecordAtItsAddress) {
  add("20000000", plain_path, DatKind::kPlain);
  // A plain row shows its address with the 0x prefix added.
  EXPECT_EQ(column(0), std::vector<std::string>{"0x20000000"});
  EXPECT_EQ(model.entry(), "10000000") << "the default entry stays";
  ASSERT_TRUE(model.merge());
  // The 8 bytes are size 10 then address 0x20000000, both little-endian; 9+8+10+4 = 31 bytes.
  EXPECT_EQ(read_file(output), cat({u32(0x12345678), u32(0x10000000), {0}, Bytes{0x0A, 0, 0, 0, 0, 0, 0, 0x20}, plain, u32(0)}));
  EXPECT_EQ(prompt.take(), Boxes{warning("Success!\r\n\r\n入口地址: 0x10000000\r\n本次合成文件数: 1 个\r\n共写入数据: 31 "
                                         "Bytes\r\n合成文件路径: " + output,
                                         "温馨提示")});
}

TEST_F(MergeTest, RowsAreMergedInListOrderAndTheSummaryCountsEverything) {
  add("", formatted_path, DatKind::kFormatted);
  add("20000000", plain_path, DatKind::kPlain);
  add("", second_path, DatKind::kFormatted);
  // Formatted rows show the formatted marker instead of an address.
  EXPECT_EQ(column(0), (std::vector<std::string>{"(格式DAT)", "0x20000000", "(格式DAT)"}));
  EXPECT_EQ(column(1), (std::vector<std::string>{formatted_path, plain_path, second_path}));
  EXPECT_EQ(model.formatted_count(), 2);
  EXPECT_EQ(model.entry(), "80000100") << "from the first formatted file";
  ASSERT_TRUE(model.merge());
  // Records follow row order: the first formatted file's record, the plain record, then the second
  // file's record, with a single terminator only at the end.
  const Bytes want = cat({u32(0x12345678), u32(0x80000100), {0}, u32(100), u32(0x80000200), section, u32(10),
                          u32(0x20000000), plain, u32(12), u32(0x90000000), pattern(12, 6), u32(0)});
  EXPECT_EQ(read_file(output), want);
  EXPECT_EQ(prompt.take(), Boxes{warning("Success!\r\n\r\n入口地址: 0x80000100\r\n本次合成文件数: 3 个\r\n共写入数据: " +
                                             std::to_string(want.size()) + " Bytes\r\n合成文件路径: " + output,
                                         "温馨提示")});
  // The odd rows are shaded.
  ASSERT_EQ(model.list().ColourRules().size(), 1u);
  // Of three rows, only row 1 gets a colour rule.
  EXPECT_EQ(model.list().ColourRules()[0].row, 1);
}

TEST_F(MergeTest, TheEntryAddressRulesOfAddDeleteClearAndUse) {
  add("", formatted_path, DatKind::kFormatted);
  add("", second_path, DatKind::kFormatted);
  EXPECT_EQ(model.entry(), "80000100");
  model.set_clicked_row(0);
  prompt.answer(Answer::Yes);
  model.remove();
  // remove asks with the row's address text and path before deleting.
  EXPECT_EQ(prompt.take(), Boxes{question("确定删除此项？（Y/N）\r\n\r\n地址: (格式DAT)\r\n路径: " + formatted_path)});
  EXPECT_EQ(column(1), std::vector<std::string>{second_path});
  EXPECT_EQ(model.entry(), "80000100") << "deleting leaves the entry";
  EXPECT_EQ(model.formatted_count(), 1);
  // Deleting clears the clicked row, so another remove would need a new click.
  EXPECT_EQ(model.clicked_row(), -1);

  model.set_clicked_row(0);
  // use_entry copies the clicked formatted row's entry into the field; view_entry shows it in a
  // box.
  model.use_entry();
  EXPECT_EQ(model.entry(), "90000004");
  model.view_entry();
  EXPECT_EQ(prompt.take(), Boxes{warning("入口地址: 0x90000004\r\n文件路径: " + second_path, "温馨提示")});

  // Answering No to clear keeps the rows; the two asks appear as two identical questions.
  prompt.answer(Answer::No);
  model.clear();
  EXPECT_EQ(model.list().RowCount(), 1) << "No keeps the rows";
  prompt.answer(Answer::Yes);
  model.clear();
  EXPECT_EQ(prompt.take(), (Boxes{question("确定删除所有项？（Y/N）"), question("确定删除所有项？（Y/N）")}));
  EXPECT_EQ(model.list().RowCount(), 0);
  EXPECT_EQ(model.formatted_count(), 0);
  // Clearing an empty list shows no question at all.
  model.clear();
  EXPECT_TRUE(prompt.take().empty()) << "an empty list asks nothing";

  // After a clear the formatted count is zero, so the next formatted row overwrites whatever entry
  // was typed ("1" here) with its own.
  model.set_entry("1");
  add("", second_path, DatKind::kFormatted);
  EXPECT_EQ(model.entry(), "90000004") << "after a clear the next formatted file sets the entry again";
}

TEST_F(MergeTest, ModifyKeepsTheFormattedCount) {
  add("30000000", plain_path, DatKind::kPlain);
  // Without a clicked row, modify and remove only warn; neither opens the dialog or changes the
  // list.
  model.modify();
  EXPECT_EQ(prompt.take(), Boxes{warning("未选择要修改的项！", "温馨提示")});
  model.remove();
  EXPECT_EQ(prompt.take(), Boxes{warning("未选择要删除的项！", "温馨提示")});

  model.set_clicked_row(0);
  items.push_back(AddedFile{"", second_path, DatKind::kFormatted});
  model.modify();
  // The dialog is opened with the row's shown address text, prefix included, and its path.
  EXPECT_EQ(item_requests.back(), (std::pair<std::string, std::string>{"0x30000000", plain_path}));
  EXPECT_EQ(column(0), std::vector<std::string>{"(格式DAT)"});
  EXPECT_EQ(model.formatted_count(), 1);
  // Turning the only row into a formatted file raises the count to 1 and, as the first formatted
  // row, sets the entry.
  EXPECT_EQ(model.entry(), "90000004") << "the first formatted row sets the entry";

  items.push_back(AddedFile{"40000000", plain_path, DatKind::kPlain});
  model.modify();
  EXPECT_EQ(column(0), std::vector<std::string>{"0x40000000"});
  EXPECT_EQ(column(1), std::vector<std::string>{plain_path});
  // Turning it back into a plain file drops the count to 0.
  EXPECT_EQ(model.formatted_count(), 0);

  items.push_back(AddedFile{"", folder.file("missing"), DatKind::kUnreadable});
  // An answer of kind kUnreadable is dropped just like a cancel.
  model.modify();
  EXPECT_EQ(column(1), std::vector<std::string>{plain_path}) << "an unreadable file changes nothing";
  items.push_back(std::nullopt);
  model.modify();
  EXPECT_EQ(column(0), std::vector<std::string>{"0x40000000"}) << "cancel changes nothing";
}

TEST_F(MergeTest, TheMenuItemsFollowTheClickedRow) {
  add("20000000", plain_path, DatKind::kPlain);
  add("", formatted_path, DatKind::kFormatted);
  const struct {
    int row;
    bool clicked, formatted;
  } cases[] = {{-1, false, false}, {0, true, false}, {1, true, true}, {2, false, false}};
  for (const auto& k : cases) {
    model.set_clicked_row(k.row);
    EXPECT_EQ(model.row_clicked(), k.clicked) << k.row;
    EXPECT_EQ(model.clicked_formatted(), k.formatted) << k.row;
  }
  model.set_clicked_row(0);
  model.view_entry();
  // A plain row has no entry, so view_entry reports that and use_entry leaves the field as it is.
  EXPECT_EQ(prompt.take(), Boxes{warning("Error: 获取入口地址失败!\r\n\r\n纯数据文件无入口地址.\r\n文件路径: " + plain_path, "温馨提示")});
  model.use_entry();
  EXPECT_EQ(model.entry(), "80000100") << "a plain row has no entry to use";
  model.explore();
  // explore opens the folder holding the clicked row's file.
  EXPECT_EQ(opened_folders, std::vector<std::string>{folder.path().string()});
}

TEST_F(MergeTest, TheMergeChecksStopBeforeAnythingIsWritten) {
  // The English system language picks the English File and Reason words in the error; the setting
  // is reset to nullopt at the end.
  platform::set_system_default_lang_id(platform::kLangEnglish);
  const std::string nowhere = folder.file("no-such-folder/out.dat");
  // Checked in this order: entry missing, entry malformed, no rows, no output path, then an output
  // folder that does not exist; each case breaks one condition of an otherwise valid merge.
  const struct {
    const char* entry;
    bool rows;
    const char* output;
    Shown box;
  } cases[] = {
      {"", true, "out.dat", app_box("请设置入口地址!")},
      {"0x100000", true, "out.dat", app_box("请输入正确的入口地址!")},
      {"10000000", false, "out.dat", app_box("请选择用于合成的数据文件!")},
      {"10000000", true, "", app_box("请输入合成文件保存路径!")},
      {"10000000", true, "no-such-folder/out.dat",
       app_box("创建导出文件失败!\nFile: " + nowhere + "\nReason: no such file or folder")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.box.text);
    // Each case starts from an empty list; clear asks first, so a Yes is queued.
    if (model.list().RowCount()) {
      prompt.answer(Answer::Yes);
      model.clear();
    }
    if (k.rows) add("20000000", plain_path, DatKind::kPlain);
    // Drops the boxes of the setup steps so only the merge's box is compared.
    prompt.take();
    model.set_entry(k.entry);
    model.set_output(*k.output ? folder.file(k.output) : "");
    EXPECT_FALSE(model.merge());
    EXPECT_EQ(prompt.take(), Boxes{k.box});
    // A refused merge leaves no file behind, neither an output nor a temporary one.
    EXPECT_TRUE(others().empty());
  }
  platform::set_system_default_lang_id(std::nullopt);
}

// A merge that cannot be written says which file and why, in the user's language.
TEST_F(MergeTest, AMergeThatCannotBeWrittenNamesTheFileAndWhy) {
  add("20000000", plain_path, DatKind::kPlain);
  model.set_entry("10000000");
  // Writes to /dev/full fail for lack of space, which gives the no-space reason.
  model.set_output("/dev/full");
  prompt.take();
  // The same failure is reported once in English and once in Chinese, following the system
  // language, which is reset to nullopt afterwards.
  for (const bool chinese : {false, true}) {
    platform::set_system_default_lang_id(chinese ? platform::kLangChinese : platform::kLangEnglish);
    EXPECT_FALSE(model.merge());
    EXPECT_EQ(prompt.take(), Boxes{app_box(chinese ? "创建导出文件失败!\n文件：/dev/full\n原因：磁盘空间不足"
                                                   : "创建导出文件失败!\nFile: /dev/full\nReason: no space left on the disk")});
  }
  platform::set_system_default_lang_id(std::nullopt);
}

TEST_F(MergeTest, AnInputThatIsGoneOrDamagedAtMergeTimeLeavesTheOutputAlone) {
  // Output of an earlier merge that every refused case must leave byte for byte.
  write_file(output, {1, 2, 3});  // an earlier merge
  Bytes short_cells = formatted;
  // The header takes 9 bytes and counts 2 cells, so 20 bytes end inside the cells.
  short_cells.resize(20);  // the header says 2 cells, the file ends inside them
  Bytes cut_record = formatted;
  // Dropping the last 10 bytes removes the terminator and cuts into the record's data.
  cut_record.resize(formatted.size() - 10);
  const std::string missing = folder.file("gone.dat");
  const struct {
    const char* name;
    Bytes bytes;  // what the second row's file holds at merge time (empty: removed)
    DatKind kind;
    std::string box;
  } cases[] = {
      {"removed", {}, DatKind::kPlain, "Error: 打开数据文件失败!\r\n文件路径: " + missing},
      {"formatted file shorter than its cells", short_cells, DatKind::kFormatted,
       "Error: 数据文件格式错误!\r\n文件路径: " + missing},
      {"formatted file with a cut record", cut_record, DatKind::kFormatted, "Error: 数据文件格式错误!\r\n文件路径: " + missing},
      {"plain file that became formatted", second, DatKind::kPlain, "Error: 数据文件格式错误!\r\n文件路径: " + missing},
      {"formatted file that became plain", plain, DatKind::kFormatted, "Error: 数据文件格式错误!\r\n文件路径: " + missing},
      {"empty plain file", Bytes{}, DatKind::kPlain, "Error: 数据文件格式错误!\r\n文件路径: " + missing},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (model.list().RowCount()) {
      prompt.answer(Answer::Yes);
      model.clear();
    }
    // Added as the kind the dialog judged, then changed into what the merge finds.
    add("", formatted_path, DatKind::kFormatted);
    // The second row is added while its file is missing, under the kind the case names; the file
    // is then replaced with the bytes the merge will meet.
    add("20000000", missing, k.kind);
    fs::remove(missing);
    // Empty bytes mean removed, except in the empty-plain case, which writes a zero-length file.
    if (!k.bytes.empty() || std::string(k.name) == "empty plain file") write_file(missing, k.bytes);
    prompt.take();
    EXPECT_FALSE(model.merge());
    // Each case gives either an open failure or a format error naming the path, even though the
    // first row's file is valid.
    EXPECT_EQ(prompt.take(), Boxes{warning(k.box)});
    // The earlier output is untouched, so no part of the refused merge reaches out.dat.
    EXPECT_EQ(read_file(output), (Bytes{1, 2, 3}));
    // Removed again so the next case starts without it and others() sees only out.dat.
    fs::remove(missing);
    EXPECT_EQ(others(), std::vector<std::string>{"out.dat"}) << "no temporary file is left";
  }
}

TEST_F(MergeTest, FormattedRecordsAreCopiedUpToTheFirstZeroSize) {
  // A zero size in the middle ends the file for every reader; bytes after the terminator are
  // not records.
  const Bytes early_end = cat({u32(0x12345678), u32(0x80000000), {0}, u32(4), u32(0x80000010), {1, 2, 3, 4}, u32(0),
                               u32(4), u32(0x80000020), {5, 6, 7, 8}, u32(0)});
  // One cell's bytes followed at once by a terminator: a file with no records.
  const Bytes no_records = cat({u32(0x12345678), u32(0x80000000), {1}, u32(1), u32(2), {3}, u32(0)});
  write_file(folder.file("early.dat"), early_end);
  write_file(folder.file("empty.dat"), no_records);
  add("", folder.file("early.dat"), DatKind::kFormatted);
  add("", folder.file("empty.dat"), DatKind::kFormatted);
  model.set_entry("0");
  ASSERT_TRUE(model.merge());
  // Only early.dat's first record survives and empty.dat adds nothing; the cell count is written
  // as 0 and entry "0" becomes u32(0).
  EXPECT_EQ(read_file(output), cat({u32(0x12345678), u32(0), {0}, u32(4), u32(0x80000010), {1, 2, 3, 4}, u32(0)}));
}

TEST_F(MergeTest, TheOutputIsChosenWithTheSaveDialog) {
  // Queues the save dialog's answer; the request records the filter string passed.
  prompt.answer_save(folder.file("chosen.dat"));
  model.choose_output();
  EXPECT_EQ(model.output(), folder.file("chosen.dat"));
  EXPECT_EQ(prompt.save_requests(), std::vector<std::string>{"UnDAT|*.dat|DAT格式数据(*.dat)|*.dat||"});
  // No answer is queued, so the dialog acts as cancelled and the output path stays.
  model.choose_output();  // cancelled
  EXPECT_EQ(model.output(), folder.file("chosen.dat"));
}

// An input rebuilt after it was added to the list, the list left open: the merge reads each file
// as it is now, whole, under the entry the dialog shows. A re-export of the same bytes (a new file
// renamed over the path) merges to the same bytes as before it.
TEST_F(MergeTest, AnInputChangedSinceItWasAddedIsMergedAsItIsNow) {
  const Bytes rebuilt = image_of(0x80000104, {}, {{0x80000300, pattern(120, 6)}});
  const Bytes replain = pattern(14, 9);
  // Writes a sibling file and renames it over the path, so the path names a new file rather than
  // rewritten bytes.
  const auto renamed_over = [this](const std::string& path, const Bytes& bytes) {
    write_file(path + ".new", bytes);
    fs::rename(path + ".new", path);
  };
  // Expected output under entry 0x80000100, with zero cells, around the given records.
  const auto merged = [](const Bytes& records) {
    return cat({u32(0x12345678), u32(0x80000100), {0}, records, u32(0)});
  };
  // What the two inputs merge to as first added: the 100-byte record, then the 10-byte plain
  // record.
  const Bytes as_added = merged(cat({u32(100), u32(0x80000200), section, u32(10), u32(0x20000000), plain}));
  const struct {
    const char* name;
    std::function<void()> change;
    Bytes out;
  } cases[] = {
      {"the same bytes exported again", [&] {
         renamed_over(formatted_path, formatted);
         renamed_over(plain_path, plain);
       }, as_added},
      {"touched", [&] {
         // Only the modification time moves, one hour ahead; the bytes stay the same.
         fs::last_write_time(formatted_path, fs::last_write_time(formatted_path) + std::chrono::hours(1));
       }, as_added},
      {"another build renamed over", [&] {
         renamed_over(formatted_path, rebuilt);
         renamed_over(plain_path, replain);
       }, merged(cat({u32(120), u32(0x80000300), pattern(120, 6), u32(14), u32(0x20000000), replain}))},
      {"written again in place", [&] {
         write_file(formatted_path, rebuilt);
         write_file(plain_path, replain);
       }, merged(cat({u32(120), u32(0x80000300), pattern(120, 6), u32(14), u32(0x20000000), replain}))},
  };
  // Each case restores both inputs and the earlier output, rebuilds the list, merges once to check
  // the added state, then applies the change and merges again.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write_file(output, {1, 2, 3});
    write_file(formatted_path, formatted);
    write_file(plain_path, plain);
    if (model.list().RowCount()) {
      prompt.answer(Answer::Yes);
      model.clear();
    }
    add("", formatted_path, DatKind::kFormatted);
    add("20000000", plain_path, DatKind::kPlain);
    // The entry comes from the formatted file as added; the rebuilt file's entry 0x80000104 never
    // reaches the output, which the expected bytes keep at 0x80000100.
    ASSERT_EQ(model.entry(), "80000100");
    ASSERT_TRUE(model.merge());
    ASSERT_EQ(read_file(output), as_added);
    k.change();
    prompt.take();
    ASSERT_TRUE(model.merge());
    // The second merge reads the files as they now are: the new 120-byte record and the 14-byte
    // plain data appear whole.
    EXPECT_EQ(read_file(output), k.out);
    const Boxes boxes = prompt.take();
    ASSERT_EQ(boxes.size(), 1u);
    // The single box begins with "Success!".
    EXPECT_EQ(boxes[0].text.rfind("Success!", 0), 0u) << boxes[0];
    EXPECT_EQ(others(), std::vector<std::string>{"out.dat"}) << "no temporary file is left";
  }
}

}  // namespace
}  // namespace sqiwriter
