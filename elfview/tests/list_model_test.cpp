/*
 * Checks cj::ListModel, the widget-free store behind the lists. It covers column and row insertion
 * at positions, with early stops on bad input, and colour rules resolved in the order they were
 * added. It also covers odd-row shading, clearing versus resetting, extended styles, and ticks and
 * selections reported to a listener.
 */
#include "cj_list_model.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cj;

namespace {

constexpr COLORREF X = RGB(1, 2, 3), Y = RGB(200, 100, 50), T = RGB(9, 8, 7);

// Three columns, one of each alignment. Rows are appended, each with the row's index as its first
// cell.
ListModel three_columns(int rows) {
  ListModel list;
  list.InitList();
  const Column columns[] = {{"A", kLeft, 10}, {"B", kRight, 20}, {"C", kCentre, 30}};
  list.InsertColumns(0, columns);
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    list.InsertRow(-1, {n.c_str(), "b", "c"});
  }
  return list;
}

// Resolve starts from the default colours and applies, in the order added, each rule whose row and
// column are equal to the cell's or -1. Kind 1 sets only the background, kind 2 only the text, and
// kinds 0 and 7 set both. At (1, 2), {-1, 2, X, T, 0} gives X and T, then {1, -1, Y, 0, 1}
// replaces only the background, giving Y and T.
TEST(ListModel, ColourRulesResolveInOrder) {
  struct Case {
    const char* what;
    std::vector<_ListColor> rules;
    int row, column;
    Colours expected;
  };
  const Colours defaults{kDefaultBackground, kDefaultText};
  const Case cases[] = {
      {"no rules: defaults", {}, 1, 1, defaults},
      {"kind 0 sets both", {{-1, 2, X, T, 0}}, 3, 2, {X, T}},
      {"(-1, 2) leaves other columns", {{-1, 2, X, T, 0}}, 3, 1, defaults},
      {"kind 1 background only", {{1, -1, X, T, 1}}, 1, 0, {X, kDefaultText}},
      {"kind 2 text only", {{1, -1, X, T, 2}}, 1, 0, {kDefaultBackground, T}},
      {"kind 7 is both", {{1, 1, X, T, 7}}, 1, 1, {X, T}},
      {"rule for another row", {{2, -1, X, T, 0}}, 1, 0, defaults},
      {"later row rule wins over column rule", {{-1, 2, X, T, 0}, {1, -1, Y, 0, 1}}, 1, 2, {Y, T}},
      {"later column rule wins over row rule", {{1, -1, Y, 0, 1}, {-1, 2, X, T, 0}}, 1, 2, {X, T}},
      {"earlier rule kept where the later does not apply", {{-1, 2, X, T, 0}, {1, -1, Y, 0, 1}}, 0, 2, {X, T}},
      {"every cell", {{-1, -1, Y, T, 0}}, 4, 0, {Y, T}},
  };
  for (const Case& c : cases) {
    ListModel list = three_columns(5);
    for (const _ListColor& rule : c.rules) list.AddColourRule(rule);
    EXPECT_EQ(list.Resolve(c.row, c.column), c.expected) << c.what;
  }
}

// SetRowBackground returns 0 for a row out of range. It returns 1 when it appends a whole-row,
// background-only rule with text 0, and -1 when it updates an existing (row, -1) rule.
TEST(ListModel, SetRowBackgroundResults) {
  ListModel list = three_columns(3);
  EXPECT_EQ(list.SetRowBackground(3, X), 0);   // no such row
  EXPECT_EQ(list.SetRowBackground(-1, X), 0);
  EXPECT_TRUE(list.ColourRules().empty());
  EXPECT_EQ(list.SetRowBackground(1, X), 1);   // appended
  ASSERT_EQ(list.ColourRules().size(), 1u);
  const _ListColor appended = list.ColourRules()[0];
  EXPECT_EQ(appended.row, 1);
  EXPECT_EQ(appended.column, -1);
  EXPECT_EQ(appended.background, X);
  EXPECT_EQ(appended.text, 0u);
  EXPECT_EQ(appended.kind, 1);
  // An existing (row, every column) rule is updated and becomes background-only.
  list.AddColourRule({2, -1, X, T, 0});
  // The update makes the rule kind 1, so row 2's text falls back to the default.
  EXPECT_EQ(list.SetRowBackground(2, Y), -1);
  ASSERT_EQ(list.ColourRules().size(), 2u);
  EXPECT_EQ(list.ColourRules()[1].background, Y);
  EXPECT_EQ(list.ColourRules()[1].kind, 1);
  EXPECT_EQ(list.Resolve(2, 0), (Colours{Y, kDefaultText}));
  // A (row, column) rule is not a row rule: a new one is appended.
  list.AddColourRule({0, 1, X, T, 0});
  // There are now four rules: the two earlier ones, the (0, 1) rule and the new (0, -1) rule.
  EXPECT_EQ(list.SetRowBackground(0, Y), 1);
  EXPECT_EQ(list.ColourRules().size(), 4u);
}

TEST(ListModel, ShadeOddRowsTwiceAddsNoRule) {
  ListModel list = three_columns(5);
  // With five rows the odd rows are 1 and 3. A second call finds both rules already present, adds
  // none and still returns 1.
  EXPECT_EQ(list.ShadeOddRows(), 1);
  ASSERT_EQ(list.ColourRules().size(), 2u);
  EXPECT_EQ(list.ColourRules()[0].row, 1);
  EXPECT_EQ(list.ColourRules()[1].row, 3);
  EXPECT_EQ(list.ShadeOddRows(), 1);
  EXPECT_EQ(list.ColourRules().size(), 2u);
  EXPECT_EQ(list.SetRowBackground(3, kOddRowShade), -1);
  EXPECT_EQ(list.Resolve(1, 2), (Colours{RGB(245, 238, 228), RGB(0, 0, 0)}));
  EXPECT_EQ(list.Resolve(2, 2), (Colours{RGB(250, 250, 245), RGB(0, 0, 0)}));
}

// ClearColours drops the rules but keeps the rows. Reset drops rows and rules but keeps the
// columns, so rows added afterwards stay unshaded.
TEST(ListModel, ResetDropsRowsAndRulesClearColoursOnlyRules) {
  ListModel list = three_columns(4);
  list.ShadeOddRows();
  list.ClearColours();
  EXPECT_EQ(list.RowCount(), 4);
  EXPECT_TRUE(list.ColourRules().empty());
  list.ShadeOddRows();
  list.Reset();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.ColumnCount(), 3);
  EXPECT_TRUE(list.ColourRules().empty());
  list.InsertRow(-1, {"0", "b", "c"});
  list.InsertRow(-1, {"1", "b", "c"});
  EXPECT_EQ(list.Resolve(1, 0), (Colours{kDefaultBackground, kDefaultText}));  // until shaded again
}

// InsertColumns returns -1 when every column went in and 0 for an empty span. Position -1 or a
// position past the count appends; any other inserts before that index. Here A B becomes F A B,
// then F A B Z, then F A M N B Z.
TEST(ListModel, InsertColumnsPositionsAndStops) {
  ListModel list;
  EXPECT_EQ(list.InsertColumns(0, std::span<const Column>{}), 0);
  const Column two[] = {{"A", kLeft, 1}, {"B", kLeft, 2}};
  EXPECT_EQ(list.InsertColumns(-1, two), -1);
  const Column front[] = {{"F", kRight, 3}};
  EXPECT_EQ(list.InsertColumns(0, front), -1);
  const Column beyond[] = {{"Z", kCentre, 4}};
  EXPECT_EQ(list.InsertColumns(99, beyond), -1);  // beyond the count appends
  const Column middle[] = {{"M", kLeft, 5}, {"N", kLeft, 6}};
  EXPECT_EQ(list.InsertColumns(2, middle), -1);
  std::vector<std::string> titles;
  for (int c = 0; c < list.ColumnCount(); ++c) titles.push_back(list.ColumnTitle(c));
  EXPECT_EQ(titles, (std::vector<std::string>{"F", "A", "M", "N", "B", "Z"}));
  EXPECT_EQ(list.ColumnFormat(0), kRight);
  EXPECT_EQ(list.ColumnWidth(5), 4);

  struct Case {
    const char* what;
    std::vector<Column> columns;
    int result;
    int added;
  };
  // On a bad column, insertion stops and returns that column's index, which is also the number
  // added. Format 3, a null title and a negative width are refused; width 0 is accepted.
  const Case cases[] = {
      {"format 3 at position 1", {{"a", 0, 1}, {"b", 3, 1}, {"c", 0, 1}}, 1, 1},
      {"null title first", {{nullptr, 0, 1}}, 0, 0},
      {"negative width at 2", {{"a", 0, 1}, {"b", 2, 0}, {"c", 0, -1}}, 2, 2},
  };
  for (const Case& c : cases) {
    ListModel l;
    EXPECT_EQ(l.InsertColumns(-1, c.columns), c.result) << c.what;
    EXPECT_EQ(l.ColumnCount(), c.added) << c.what;
  }
}

// InsertRow returns -1 when every text was placed; otherwise it returns the index of the first
// text not placed, either a null text or a text with no column left. A null first text adds no
// row. Here first goes in at 0, last is appended and mid goes in at 1, giving first mid r0 last,
// before five is appended.
TEST(ListModel, InsertRowPositionsAndStops) {
  ListModel list = three_columns(0);
  EXPECT_EQ(list.InsertRow(-1, {"r0", "b", "c"}), -1);
  EXPECT_EQ(list.InsertRow(0, {"first"}), -1);
  EXPECT_EQ(list.InsertRow(99, {"last", "x"}), -1);   // beyond the count appends
  EXPECT_EQ(list.InsertRow(1, {"mid", nullptr, "never"}), 1);  // stops at the null text
  EXPECT_EQ(list.InsertRow(-1, {"five", "b", "c", "d", "e"}), 3);  // no fourth column
  EXPECT_EQ(list.InsertRow(-1, {nullptr, "b"}), 0);  // no row
  std::vector<std::string> first;
  for (int r = 0; r < list.RowCount(); ++r) first.push_back(list.Text(r, 0));
  EXPECT_EQ(first, (std::vector<std::string>{"first", "mid", "r0", "last", "five"}));
  // Cells after the stop stay empty.
  EXPECT_EQ(list.Text(1, 2), "");
  EXPECT_EQ(list.Text(4, 2), "c");
  EXPECT_EQ(list.Text(3, 1), "x");
}

TEST(ListModel, InitListAddsItsStylesToTheOwners) {
  ListModel list;
  list.AddExtendedStyle(kStyleGridLines);
  list.InitList();
  // InitList adds its own styles to the grid-line style already set, and a later AddExtendedStyle
  // adds to both.
  EXPECT_EQ(list.ExtendedStyle(), 0x423u);
  list.AddExtendedStyle(kStyleCheckBoxes);
  EXPECT_EQ(list.ExtendedStyle(), 0x427u);
}

// The listener is told the row for each tick or selection that changes, and -1 when a row is
// deleted. An unchanged tick and a row out of range are not reported.
TEST(ListModel, TicksSelectionAndChangesAreTold) {
  ListModel list = three_columns(3);
  std::vector<int> told;
  list.SetListener([&](int row) { told.push_back(row); });
  list.SetChecked(1, true);
  list.SetChecked(1, true);  // no change, nothing told
  list.SetSelected(2, true);
  list.SetChecked(7, true);  // no such row
  EXPECT_TRUE(list.Checked(1));
  EXPECT_FALSE(list.Checked(0));
  EXPECT_TRUE(list.Selected(2));
  EXPECT_TRUE(list.DeleteRow(0));
  EXPECT_TRUE(list.Checked(0));  // the ticked row moved up
  EXPECT_EQ(told, (std::vector<int>{1, 2, -1}));
}

}  // namespace
