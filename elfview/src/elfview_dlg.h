// The Qt windows of ElfView: the main dialog CElfViewDlg and its two sub-dialogs. Each maps its
// controls onto its model's calls and shows what the model holds; every rule lives in the
// models. Controls carry their dialog ids as object names ("1006"), which tests look them up by.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <memory>

#include "CJ_ListCtrlEx.h"
#include "dialog_models.h"
#include "elfview_controller.h"
#include "platform/gui/dialog_frame.h"

namespace elfview {

// CDlgSetKey, dialog 130 "ELF加密导出".
class CDlgSetKey : public QDialog {
 public:
  CDlgSetKey(bool enabled, Method method, QWidget* parent = nullptr);
  ~CDlgSetKey() override;

  // The settings taken on OK.
  KeySettings settings() const;
  void accept() override;

 private:
  void show_model();

  KeyDialogModel model_;
  QCheckBox* enable_;
  QComboBox* method_;
  QLineEdit* key_;
  QLineEdit* key_again_;
  QLabel* hint_;
};

// CDlgReg, dialog 131 "配置寄存器".
class CDlgReg : public QDialog {
 public:
  CDlgReg(const std::vector<_RegCell>& cells, QWidget* parent = nullptr);
  ~CDlgReg() override;

  std::vector<_RegCell> cells() const { return model_.cells(); }

 private:
  void add();

  RegDialogModel model_;
  QLineEdit* address_;
  QLineEdit* value_;
  QSpinBox* cycle_;
  QPushButton* add_button_;
  CJ_ListCtrlEx* list_;
};

// CElfViewDlg, dialog 102.
class CElfViewDlg : public QDialog {
 public:
  // `program_folder` holds ChipConfig.xml and ElfView.ini.
  explicit CElfViewDlg(const std::string& program_folder, QWidget* parent = nullptr);
  ~CElfViewDlg() override;

  ElfViewController& controller() { return controller_; }
  platform::gui::DialogFrame& frame() { return *frame_; }

 private:
  // Runs a controller call, then shows the controller's state.
  template <typename Call>
  void act(Call call);
  void show_state();
  bool on_key(const QKeyEvent& key);

  ElfViewController controller_;
  platform::gui::DialogFrame* frame_;
  CJ_ListCtrlEx* list_;
  QLineEdit* path_;
  QCheckBox* difference_;
  QCheckBox* list_all_;
  QRadioButton* normal_;
  QRadioButton* burnable_;
  QComboBox* chips_;
  QLabel* notice_;
  QCheckBox* add_registers_;
  QPushButton* registers_;
};

// The --screenshot pictures: the main dialog as it starts, the key dialog and the register
// dialog, written as ElfView.png, CDlgSetKey.png and CDlgReg.png into `folder`.
bool write_screenshots(CElfViewDlg& main, const std::string& folder);

}  // namespace elfview
