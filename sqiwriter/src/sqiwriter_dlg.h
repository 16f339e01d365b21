// SqiWriter's windows: the main dialog CSqiWriterDlg, the burn-mode dialog CDlgBurnMode, the merge
// dialog CDlgUnDAT and its item dialog CDlgAddFile. Each maps its controls onto its model's calls
// and shows what the model holds. Controls carry their dialog ids as object names ("1004"), by
// which tests find them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <optional>
#include <string>

#include "CJ_ListCtrlEx.h"
#include "platform/gui/dialog_frame.h"
#include "sqiwriter/controller.h"
#include "sqiwriter/merge.h"

namespace sqiwriter {

// CDlgBurnMode, dialog 130.
class CDlgBurnMode final : public QDialog {
 public:
  CDlgBurnMode(int mode, QWidget* parent = nullptr);
  int mode() const;

 private:
  QComboBox* modes_;
};

// CDlgAddFile, dialog 133.
class CDlgAddFile final : public QDialog {
 public:
  CDlgAddFile(const std::string& address_column, const std::string& path, QWidget* parent = nullptr);
  AddedFile result() const { return {model_.address(), model_.path(), model_.kind()}; }
  void accept() override;

 private:
  void show_model();

  AddFileModel model_;
  QLineEdit* address_;
  QLineEdit* path_;
};

// CDlgUnDAT, dialog 131.
class CDlgUnDAT final : public QDialog {
 public:
  explicit CDlgUnDAT(QWidget* parent = nullptr);
  ~CDlgUnDAT() override;

  MergeModel& model() { return model_; }
  // The right-click menu for `row` (-1: below the rows), as it is shown.
  void fill_menu(QMenu& menu, int row);
  void accept() override;

 private:
  template <typename Call>
  void act(Call call);
  void show_model();

  FolderOpenerThreads opener_;
  MergeModel model_;
  QLineEdit* entry_;
  QLineEdit* output_;
  CJ_ListCtrlEx* list_;
};

// CSqiWriterDlg, dialog 102.
class CSqiWriterDlg final : public QDialog {
 public:
  // `program_folder` holds SqiWriter.ini, `working_folder` WriteSQI.dat.
  CSqiWriterDlg(DeviceCalls calls, const std::string& program_folder, const std::string& working_folder,
                QWidget* parent = nullptr);
  ~CSqiWriterDlg() override;

  Controller& controller() { return controller_; }
  platform::gui::DialogFrame& frame() { return *frame_; }
  // "退出" and the close box: saves the settings and closes; ignored while a burn runs.
  void done(int result) override;

 private:
  template <typename Call>
  void act(Call call);
  void show_state();
  bool on_key(const QKeyEvent& key);
  void append(const QString& line);
  // Runs `fn` now on the dialog's thread, else posts it there.
  void here(std::function<void()> fn);

  Controller controller_;
  platform::gui::DialogFrame* frame_;
  QLineEdit* inner_;
  QLineEdit* outer_;
  QPushButton* inner_browse_;
  QPushButton* outer_browse_;
  QCheckBox* inner_check_;
  QCheckBox* outer_check_;
  QPushButton* burn_;
  QListWidget* log_;
  QPushButton* erase_;
  QPushButton* merge_;
  QPushButton* exit_;
};

// The --screenshot pictures: the main dialog, the burn-mode dialog, the merge dialog and the item
// dialog, written as SqiWriter.png, CDlgBurnMode.png, CDlgUnDAT.png and CDlgAddFile.png.
bool write_screenshots(CSqiWriterDlg& main, const std::string& folder);

}  // namespace sqiwriter
