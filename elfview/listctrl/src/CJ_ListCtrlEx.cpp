/*
 * Shows a cj::ListModel in a QTableView and keeps the two in step. ListModelAdapter serves the
 * list's texts, column-0 check boxes, rule-based colours and column alignment to Qt, reading the
 * list live and caching nothing. The widget listens to the list. A negative row rebuilds the
 * model, grid, column widths and selection. A row number repaints that row and copies its selected
 * flag into the view. The view's selection changes are copied back into the list's selected flags,
 * and syncing_ marks either copy while it runs so that neither direction echoes the other.
 */
#include "CJ_ListCtrlEx.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <algorithm>

#include "platform/gui/text_fit.h"

namespace {

// Unpacks a COLORREF with red in the lowest byte, green in the next and blue in the third,
// dropping the top byte: 0x00FF8040 gives red 0x40, green 0x80, blue 0xFF.
QColor qt_colour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

// Presents the list model to the table view.
class ListModelAdapter final : public QAbstractTableModel {
 public:
  // Holds a reference only, so the list must outlive the adapter.
  explicit ListModelAdapter(cj::ListModel& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

  // Since nothing is cached, an empty begin/end pair makes views re-query counts and all data; it
  // also drops the view's current selection.
  void reset() {
    beginResetModel();
    endResetModel();
  }
  // Marks every cell of the row dirty; the max keeps the last column index at 0 when the list has
  // no columns.
  void row_changed(int row) { emit dataChanged(index(row, 0), index(row, std::max(0, columnCount() - 1))); }

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : list_.RowCount(); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : list_.ColumnCount(); }

  QVariant data(const QModelIndex& index, int role) const override {
    const int row = index.row(), column = index.column();
    switch (role) {
      case Qt::DisplayRole: return QString::fromStdString(list_.Text(row, column));
      case Qt::CheckStateRole:
        // Only column 0 gets a check box, and only while the check-box style is set; the invalid
        // variant elsewhere stops Qt drawing one.
        if (column == 0 && checkable()) return list_.Checked(row) ? Qt::Checked : Qt::Unchecked;
        return {};
      // Resolve folds every matching colour rule in order, so later rules win.
      case Qt::BackgroundRole: return QBrush(qt_colour(list_.Resolve(row, column).background));
      case Qt::ForegroundRole: return QBrush(qt_colour(list_.Resolve(row, column).text));
      case Qt::TextAlignmentRole: return QVariant::fromValue(alignment(column));
      default: return {};
    }
  }

  // Only check-box toggles are written back; text edits never arrive because the widget sets
  // NoEditTriggers. SetChecked raises the list's own change notice.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || index.column() != 0 || !checkable()) return false;
    list_.SetChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0 && checkable()) f |= Qt::ItemIsUserCheckable;
    return f;
  }

  // Only the horizontal header has titles; sections past the list's columns get nothing.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section >= list_.ColumnCount()) return {};
    if (role == Qt::DisplayRole) return QString::fromStdString(list_.ColumnTitle(section));
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignment(section));
    return {};
  }

 private:
  bool checkable() const { return (list_.ExtendedStyle() & cj::kStyleCheckBoxes) != 0; }
  Qt::Alignment alignment(int column) const {
    // Out-of-range columns and any format other than right or centre fall back to left.
    if (column >= list_.ColumnCount()) return Qt::AlignLeft | Qt::AlignVCenter;
    switch (list_.ColumnFormat(column)) {
      case cj::kRight: return Qt::AlignRight | Qt::AlignVCenter;
      case cj::kCentre: return Qt::AlignCenter;
      default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
  }

  cj::ListModel& list_;
};

// With no model given, the widget creates and owns an empty list; a given model is only referenced
// and must outlive the widget.
CJ_ListCtrlEx::CJ_ListCtrlEx(QWidget* parent, cj::ListModel* model)
    : QTableView(parent),
      owned_(model ? nullptr : std::make_unique<cj::ListModel>()),
      list_(model ? model : owned_.get()),
      adapter_(new ListModelAdapter(*list_, this)) {
  setModel(adapter_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  // Rows are the font's line height plus 4 pixels.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setHighlightSections(false);
  setWordWrap(false);
  // Row -1 means the list's shape, style or colours changed. Other rows are single-row changes,
  // ignored while syncing_ because they come from the widget's own selection copying.
  list_->SetListener([this](int row) {
    if (row < 0) show_structure();
    else if (!syncing_) {
      adapter_->row_changed(row);
      // Copies the list's flag into the view only when they differ, with syncing_ set so that the
      // resulting selectionChanged does not copy the whole view back.
      const bool shown = selectionModel()->isRowSelected(row, {});
      if (shown != list_->Selected(row)) {
        syncing_ = true;
        selectionModel()->select(adapter_->index(row, 0), (list_->Selected(row) ? QItemSelectionModel::Select
                                                                                 : QItemSelectionModel::Deselect) |
                                                              QItemSelectionModel::Rows);
        syncing_ = false;
      }
    }
  });
  // selectionModel() exists only after setModel, so this connection must follow it.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { take_selection(); });
  // Shows whatever the list already holds, including rows already marked selected.
  show_structure();
}

// Clears the listener so the list never calls into a destroyed widget.
CJ_ListCtrlEx::~CJ_ListCtrlEx() { list_->SetListener({}); }

void CJ_ListCtrlEx::show_structure() {
  // Set before the reset, because resetting clears the view's selection. Without the flag,
  // take_selection would write that empty selection into every row before the loop below restores
  // it.
  syncing_ = true;
  adapter_->reset();
  setShowGrid((list_->ExtendedStyle() & cj::kStyleGridLines) != 0);
  // Each column is sized from its stored FitColumn strings, if any.
  for (int c = 0; c < list_->ColumnCount(); ++c) size_column(c);
  for (int r = 0; r < list_->RowCount(); ++r) {
    if (list_->Selected(r)) selectionModel()->select(adapter_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  syncing_ = false;
}

// Copies the view's selection into every row, except while the widget itself is changing the
// selection.
void CJ_ListCtrlEx::take_selection() {
  if (syncing_) return;
  syncing_ = true;
  for (int r = 0; r < list_->RowCount(); ++r) list_->SetSelected(r, selectionModel()->isRowSelected(r, {}));
  syncing_ = false;
}

// Stores the strings so that later rebuilds size the column again; a column the list does not have
// yet is only remembered.
void CJ_ListCtrlEx::FitColumn(int column, const QStringList& widest) {
  widest_[column] = widest;
  if (column < list_->ColumnCount()) size_column(column);
}

void CJ_ListCtrlEx::size_column(int column) {
  const auto found = widest_.find(column);
  const bool ticked = column == 0 && (list_->ExtendedStyle() & cj::kStyleCheckBoxes) != 0;
  const int fitted = platform::gui::column_width_for(*this, column, found == widest_.end() ? QStringList() : found->second,
                                                     ticked);
  // Never narrower than the list's own width for the column: list width 96 and fitted 120 give
  // 120, while fitted 80 keeps 96.
  setColumnWidth(column, std::max(list_->ColumnWidth(column), fitted));
}

// The width needed to show every column: both frame edges, a vertical scroll bar and all columns.
// Frame 1, scroll bar 16 and columns 96, 96, 72 give 282.
int CJ_ListCtrlEx::ColumnsWidth() const {
  int width = 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  for (int c = 0; c < list_->ColumnCount(); ++c) width += columnWidth(c);
  return width;
}
