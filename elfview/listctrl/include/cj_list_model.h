// The rows, columns, ticks, selection and colour rules of CJ_ListCtrlEx, the report-style list of
// ElfView and SqiWriter, without any window: the widget shows what this model holds, and the
// programs' controllers fill and read it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// A colour as 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// One colour rule.
struct _ListColor {
  int32_t row;          // row index, or -1 for every row
  int32_t column;       // column index, or -1 for every column
  COLORREF background;
  COLORREF text;
  int32_t kind;         // 1 background only, 2 text colour only, any other value both
};
static_assert(sizeof(_ListColor) == 20, "a colour rule is 20 bytes");

namespace cj {

inline constexpr COLORREF kDefaultText = RGB(0, 0, 0);
inline constexpr COLORREF kDefaultBackground = RGB(250, 250, 245);
inline constexpr COLORREF kOddRowShade = RGB(245, 238, 228);

// Extended list styles: the ones InitList adds, and the ones owners add afterwards.
inline constexpr uint32_t kStyleGridLines = 0x1;
inline constexpr uint32_t kStyleSubItemImages = 0x2;
inline constexpr uint32_t kStyleCheckBoxes = 0x4;
inline constexpr uint32_t kStyleFullRowSelect = 0x20;
inline constexpr uint32_t kStyleInfoTip = 0x400;
inline constexpr uint32_t kInitListStyles = kStyleInfoTip | kStyleFullRowSelect | kStyleSubItemImages;  // 0x422

enum ColumnFormat : int { kLeft = 0, kRight = 1, kCentre = 2 };

struct Column {
  const char* title;  // null ends an InsertColumns call
  int format;         // ColumnFormat; 3 or more ends an InsertColumns call
  int width;          // pixels; negative ends an InsertColumns call
};

struct Colours {
  COLORREF background;
  COLORREF text;
  bool operator==(const Colours&) const = default;
};

class ListModel {
 public:
  // Told after every change: `row` is the one row whose texts, tick or selection changed, or -1
  // when rows or columns were added or removed.
  using Listener = std::function<void(int row)>;

  // Report view with the styles 0x422 added to those already set.
  void InitList();
  void AddExtendedStyle(uint32_t styles);
  uint32_t ExtendedStyle() const { return style_; }

  // Inserts columns at `start` (-1, or beyond the header's count, appends), in order. Stops at
  // the first column with a null title, a format of 3 or more or a negative width and returns
  // its position in `columns`; -1 when all were inserted; 0 when `columns` is empty.
  int InsertColumns(int start, std::span<const Column> columns);

  // Inserts a row at `row` (negative or beyond the row count appends) with texts[0] in the first
  // column and the following texts in the following columns. Stops at a null text or where the
  // header has no further column and returns the position of the first text not set; -1 when
  // all were set; 0 (and no row) when the first text is null or there are no texts.
  int InsertRow(int row, std::span<const char* const> texts);
  int InsertRow(int row, std::initializer_list<const char*> texts) {
    return InsertRow(row, std::span<const char* const>(texts.begin(), texts.size()));
  }

  // 0 when the row does not exist; when a rule (row, every column) exists its background becomes
  // `colour` and its kind 1, -1; otherwise appends {row, -1, colour, 0, 1}, 1.
  int SetRowBackground(int row, COLORREF colour);
  // SetRowBackground(i, RGB(245,238,228)) for every odd row i; 1.
  int ShadeOddRows();
  void ClearColours();
  // Removes all colour rules and all rows.
  void Reset();

  void AddColourRule(const _ListColor& rule);
  const std::vector<_ListColor>& ColourRules() const { return rules_; }
  // The colours a cell is drawn with: the defaults, then every rule that applies, in order.
  Colours Resolve(int row, int column) const;

  int RowCount() const { return static_cast<int>(rows_.size()); }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const std::string& ColumnTitle(int column) const { return columns_.at(column).title; }
  int ColumnFormat(int column) const { return columns_.at(column).format; }
  int ColumnWidth(int column) const { return columns_.at(column).width; }

  // Texts, ticks and selection of existing rows (out-of-range rows read as empty and unset).
  std::string Text(int row, int column) const;
  bool SetText(int row, int column, const std::string& text);
  bool Checked(int row) const;
  void SetChecked(int row, bool checked);
  bool Selected(int row) const;
  void SetSelected(int row, bool selected);
  bool DeleteRow(int row);

  void SetListener(Listener listener) { listener_ = std::move(listener); }

 private:
  struct ColumnData {
    std::string title;
    int format;
    int width;
  };
  struct Row {
    std::vector<std::string> texts;
    bool checked = false;
    bool selected = false;
  };
  void changed(int row) const {
    if (listener_) listener_(row);
  }
  bool has_row(int row) const { return row >= 0 && row < RowCount(); }

  uint32_t style_ = 0;
  std::vector<ColumnData> columns_;
  std::vector<Row> rows_;
  std::vector<_ListColor> rules_;
  Listener listener_;
};

}  // namespace cj
