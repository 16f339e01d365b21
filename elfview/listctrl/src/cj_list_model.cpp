/*
 * Keeps a list's columns, rows of texts with checked and selected flags, style bits and colour
 * rules, and reports each change through changed. It passes -1 for a change of shape, style or
 * colours, and a row number for a change within that row. Colours are not stored per cell: Resolve
 * folds the rule list each time a cell is asked for.
 */
#include "cj_list_model.h"

namespace cj {

// Adds style bits without a change notice, unlike AddExtendedStyle.
void ListModel::InitList() { style_ |= kInitListStyles; }

void ListModel::AddExtendedStyle(uint32_t styles) {
  style_ |= styles;
  changed(-1);
}

int ListModel::InsertColumns(int start, std::span<const Column> columns) {
  if (columns.empty()) return 0;
  // A negative or too large start appends.
  std::size_t at = start < 0 || start > ColumnCount() ? columns_.size() : static_cast<std::size_t>(start);
  int result = -1;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    // Stops at the first invalid column (null title, format outside 0..2, negative width) and
    // returns its index; columns before it stay inserted. A result of -1 means all were inserted.
    if (!c.title || c.format >= 3 || c.format < 0 || c.width < 0) {
      result = static_cast<int>(i);
      break;
    }
    columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(at++), ColumnData{c.title, c.format, c.width});
    // Keeps every row's text count equal to the column count; new texts are empty.
    for (Row& row : rows_) row.texts.resize(columns_.size());
  }
  changed(-1);
  return result;
}

int ListModel::InsertRow(int row, std::span<const char* const> texts) {
  // Returns 0 when nothing is inserted: no texts, or no first text.
  if (texts.empty() || !texts[0]) return 0;
  const std::size_t at = row < 0 || row > RowCount() ? rows_.size() : static_cast<std::size_t>(row);
  Row added;
  // At least one text, so a list without columns still keeps the first one.
  added.texts.resize(std::max<std::size_t>(columns_.size(), 1));
  added.texts[0] = texts[0];
  int result = -1;
  for (std::size_t i = 1; i < texts.size(); ++i) {
    // Stops at a null text or one beyond the columns and returns its index, yet still inserts the
    // row with the texts before it. Three texts into two columns return 2.
    if (!texts[i] || i >= columns_.size()) {
      result = static_cast<int>(i);
      break;
    }
    added.texts[i] = texts[i];
  }
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
  changed(-1);
  return result;
}

int ListModel::SetRowBackground(int row, COLORREF colour) {
  if (!has_row(row)) return 0;
  // An existing whole-row rule (column -1) for the row is updated and -1 returned; otherwise one
  // is appended and 1 returned. A missing row gives 0.
  for (_ListColor& rule : rules_) {
    if (rule.row == row && rule.column == -1) {
      rule.background = colour;
      rule.kind = 1;
      changed(row);
      return -1;
    }
  }
  // Kind 1 makes Resolve set only the background, leaving the text colour to other rules.
  rules_.push_back({row, -1, colour, 0, 1});
  changed(row);
  return 1;
}

int ListModel::ShadeOddRows() {
  // Rows 1, 3, 5, … counted from 0, so every second row starting with the second; the result is
  // always 1.
  for (int row = 1; row < RowCount(); row += 2) SetRowBackground(row, kOddRowShade);
  return 1;
}

void ListModel::ClearColours() {
  rules_.clear();
  changed(-1);
}

void ListModel::Reset() {
  rules_.clear();
  rows_.clear();
  changed(-1);
}

void ListModel::AddColourRule(const _ListColor& rule) {
  rules_.push_back(rule);
  changed(-1);
}

Colours ListModel::Resolve(int row, int column) const {
  Colours colours{kDefaultBackground, kDefaultText};
  for (const _ListColor& rule : rules_) {
    // A rule row or column of -1 matches every row or column.
    if ((rule.row != row && rule.row != -1) || (rule.column != column && rule.column != -1)) continue;
    // Kind 1 sets only the background, kind 2 only the text, and any other kind sets both.
    if (rule.kind != 2) colours.background = rule.background;
    if (rule.kind != 1) colours.text = rule.text;
  }
  return colours;
}

std::string ListModel::Text(int row, int column) const {
  // Cells out of range read as empty text.
  if (!has_row(row) || column < 0 || column >= static_cast<int>(rows_[row].texts.size())) return {};
  return rows_[row].texts[column];
}

bool ListModel::SetText(int row, int column, const std::string& text) {
  if (!has_row(row) || column < 0 || column >= ColumnCount()) return false;
  rows_[row].texts[column] = text;
  changed(row);
  return true;
}

bool ListModel::Checked(int row) const { return has_row(row) && rows_[row].checked; }

void ListModel::SetChecked(int row, bool checked) {
  // Setting a flag the row already has sends no notice, which stops selection copying with a view
  // from looping.
  if (!has_row(row) || rows_[row].checked == checked) return;
  rows_[row].checked = checked;
  changed(row);
}

bool ListModel::Selected(int row) const { return has_row(row) && rows_[row].selected; }

void ListModel::SetSelected(int row, bool selected) {
  if (!has_row(row) || rows_[row].selected == selected) return;
  rows_[row].selected = selected;
  changed(row);
}

bool ListModel::DeleteRow(int row) {
  if (!has_row(row)) return false;
  rows_.erase(rows_.begin() + row);
  changed(-1);
  return true;
}

}  // namespace cj
