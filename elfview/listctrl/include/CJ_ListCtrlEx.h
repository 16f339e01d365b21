// CJ_ListCtrlEx: the report-style list of ElfView and SqiWriter as a Qt widget. It shows a
// cj::ListModel (its own, or one a controller owns): the columns with their titles, widths and
// alignment, the rows, a tick box in the first column when the model has kStyleCheckBoxes, grid
// lines with kStyleGridLines, whole rows selected, and every cell in the colours the model's
// rules give. Ticks and selection made by the user go back into the model.
#pragma once

#include <QStringList>
#include <QTableView>
#include <map>
#include <memory>

#include "cj_list_model.h"

class ListModelAdapter;

class CJ_ListCtrlEx : public QTableView {
 public:
  // `model` null: the control owns a model of its own. Otherwise the caller keeps `model` alive
  // for as long as the control lives.
  explicit CJ_ListCtrlEx(QWidget* parent = nullptr, cj::ListModel* model = nullptr);
  ~CJ_ListCtrlEx() override;

  cj::ListModel& list() { return *list_; }

  // The widest texts `column` will hold: it is shown at least as wide as they and its title need
  // in this control's font, and never narrower than the model's width.
  void FitColumn(int column, const QStringList& widest);
  // The width that shows every column whole, with the frame and room for the vertical scroll bar.
  int ColumnsWidth() const;

 private:
  void show_structure();
  void take_selection();
  void size_column(int column);

  std::unique_ptr<cj::ListModel> owned_;
  cj::ListModel* list_;
  ListModelAdapter* adapter_;
  bool syncing_ = false;
  std::map<int, QStringList> widest_;
};
