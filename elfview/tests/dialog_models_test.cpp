/*
 * Checks the models behind the key dialog and the register dialog without any widgets. A
 * RecordingPrompt made in each test collects the message boxes the models show, so a test can
 * require exactly one box for a refusal and none for a pass. KeyDialogModel::validate gives the id
 * of the field to focus, or no value when the dialog may close. RegDialogModel keeps its rows in a
 * cj::ListModel and turns them back into _RegCell values.
 */
#include "dialog_models.h"

#include <gtest/gtest.h>

#include "fixture.h"

using namespace elfview;
using namespace elfview::test;
using platform::Buttons;
using platform::Icon;

namespace {

// The cases follow the order of the checks. Encryption off skips them all. Otherwise the checks
// run: an empty key, an empty repeat, a key that is not 8 bytes for DES or 16 for triple DES, a
// repeat of the wrong length, then a mismatch, which focuses the key field rather than the repeat.
TEST(KeyDialog, ValidationInOrder) {
  struct Case {
    const char* what;
    bool enabled;
    Method method;
    std::string key, again;
    std::optional<int> focus;
    const char* message;  // null: closes with OK
  };
  const Case cases[] = {
      {"off: no check", false, Method::kDes, "", "x", std::nullopt, nullptr},
      {"empty key", true, Method::kDes, "", "", kIdKey, "请输入密钥!"},
      {"empty repeat", true, Method::kDes, "12345678", "", kIdKeyAgain, "请再次输入密钥!"},
      {"DES key of 7", true, Method::kDes, "1234567", "1234567", kIdKey, "请输入正确密钥!"},
      {"3DES key of 12", true, Method::kTripleDes, "123456789012", "123456789012", kIdKey, "请输入正确密钥!"},
      {"3DES key of 8", true, Method::kTripleDes, "12345678", "12345678", kIdKey, "请输入正确密钥!"},
      {"repeat of 9", true, Method::kDes, "12345678", "123456789", kIdKeyAgain, "请再次输入正确密钥!"},
      {"different", true, Method::kDes, "12345678", "12345679", kIdKey, "两次输入密钥不一致，请重新输入!"},
      {"DES ok", true, Method::kDes, "12345678", "12345678", std::nullopt, nullptr},
      {"3DES ok", true, Method::kTripleDes, "12345678abcdefgh", "12345678abcdefgh", std::nullopt, nullptr},
      // Lengths count bytes of the UTF-8 text: two Chinese characters of 3 bytes and two letters are 8.
      {"UTF-8 of 8 bytes", true, Method::kDes, "密钥ab", "密钥ab", std::nullopt, nullptr},
      {"UTF-8 of 4 characters, 12 bytes", true, Method::kDes, "密钥密钥", "密钥密钥", kIdKey, "请输入正确密钥!"},
  };
  // A fresh prompt for each case keeps boxes from one case out of the next.
  for (const Case& c : cases) {
    RecordingPrompt prompt;
    KeyDialogModel model(c.enabled, c.method);
    model.set_key(c.key);
    model.set_key_again(c.again);
    EXPECT_EQ(model.validate(), c.focus) << c.what;
    if (c.message) {
      // Every refusal shows one box with the same title, an OK button and an exclamation icon;
      // only the text differs.
      EXPECT_EQ(prompt.shown(), std::vector<Shown>({{c.message, "温馨提示", Buttons::Ok, Icon::Exclamation}})) << c.what;
    } else {
      EXPECT_TRUE(prompt.shown().empty()) << c.what;
    }
  }
}

// The model is opened with triple DES, yet the hint still shows the 8-byte length, because only
// select_method changes it. Switching encryption off disables the fields and lets validate pass
// with no key.
TEST(KeyDialog, OpensEmptyAndTheHintFollowsTheChosenMethod) {
  RecordingPrompt prompt;
  KeyDialogModel model(true, Method::kTripleDes);
  EXPECT_TRUE(model.fields_enabled());
  EXPECT_EQ(model.hint(), "(密钥长度8字符)");  // the hint changes only with a choice
  EXPECT_EQ(model.validate(), kIdKey);         // reopened with encryption on, no key typed
  EXPECT_EQ(prompt.shown().back().text, "请输入密钥!");
  model.select_method(Method::kTripleDes);
  EXPECT_EQ(model.hint(), "(密钥长度16字符)");
  model.select_method(Method::kDes);
  EXPECT_EQ(model.hint(), "(密钥长度8字符)");
  model.set_enabled(false);
  EXPECT_FALSE(model.fields_enabled());
  EXPECT_EQ(model.validate(), std::nullopt);
}

// parse_hex_field accepts one to eight hex digits in either case and nothing else. An empty field,
// a 0x prefix, a ninth digit, a non-hex letter and a leading space are all refused. The value is
// checked only when the parse succeeds.
TEST(RegDialog, HexFields) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {{"FC00D01C", true, 0xFC00D01C}, {"0", true, 0}, {"abc", true, 0xABC}, {"", false, 0},
                        {"0x10", false, 0},            {"123456789", false, 0}, {"12G", false, 0}, {" 1", false, 0}};
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(parse_hex_field(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(RegDialog, RowsFromCellsAddDeleteAndBack) {
  RecordingPrompt prompt;
  // Each cell is address, value, cycle. The list shows stored cells as lower-case 0x hex and the
  // cycle in decimal.
  const std::vector<_RegCell> cells = {{0xFC00D01C, 0x1234, 0}, {0xFC00D01D, 0, 255}};
  RegDialogModel model(cells);
  cj::ListModel& list = model.list();
  ASSERT_EQ(list.ColumnCount(), 3);
  EXPECT_EQ(list.ColumnTitle(2), "Cycle");
  EXPECT_EQ(list.ColumnFormat(2), cj::kCentre);
  EXPECT_EQ(list.ColumnWidth(0), 96);
  ASSERT_EQ(list.RowCount(), 2);
  EXPECT_EQ(list.Text(0, 0), "0xfc00d01c");
  EXPECT_EQ(list.Text(0, 1), "0x1234");
  EXPECT_EQ(list.Text(1, 2), "255");

  EXPECT_TRUE(model.add("AbC", "ffffffff", 7));
  EXPECT_EQ(list.Text(2, 0), "0xAbC");  // as typed
  EXPECT_EQ(list.Text(2, 2), "7");
  ASSERT_EQ(list.ColourRules().size(), 1u);  // odd rows shaded
  EXPECT_EQ(list.ColourRules()[0].row, 1);
  // An empty address, a non-hex value and a cycle of 256 are each refused with the same error box
  // and add no row.
  for (auto [a, v, cycle] : {std::tuple{"", "1", 0}, std::tuple{"1", "x", 0}, std::tuple{"1", "1", 256}}) {
    EXPECT_FALSE(model.add(a, v, cycle));
  }
  EXPECT_EQ(prompt.shown(), std::vector<Shown>(3, {"参数输入错误，请重新输入", "ElfView", Buttons::Ok, Icon::Exclamation}));
  EXPECT_EQ(list.RowCount(), 3);

  // The rows are now the two cells, AbC and 10. Deleting rows 0 and 2 leaves the 0xFC00D01D cell
  // and the 10 row, in that order.
  model.add("10", "20", 1);
  list.SetSelected(0, true);
  list.SetSelected(2, true);
  model.delete_selected();
  const std::vector<_RegCell> back = model.cells();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].addr, 0xFC00D01Du);
  EXPECT_EQ(back[0].cycle, 255);
  EXPECT_EQ(back[1].addr, 0x10u);
  EXPECT_EQ(back[1].value, 0x20u);
  EXPECT_EQ(back[1].cycle, 1);
}

// 254 cells plus one added reach the cap of 255 rows. A refused add at the cap shows no box, and
// deleting a row makes room again.
TEST(RegDialog, AddStopsAt255Rows) {
  RecordingPrompt prompt;
  RegDialogModel model(std::vector<_RegCell>(254, _RegCell{1, 2, 3}));
  EXPECT_TRUE(model.can_add());
  EXPECT_TRUE(model.add("1", "2", 3));
  EXPECT_FALSE(model.can_add());
  EXPECT_FALSE(model.add("1", "2", 3));
  EXPECT_EQ(model.list().RowCount(), 255);
  EXPECT_EQ(model.cells().size(), 255u);
  EXPECT_TRUE(prompt.shown().empty());
  model.list().SetSelected(0, true);
  model.delete_selected();
  EXPECT_TRUE(model.can_add());
}

}  // namespace
