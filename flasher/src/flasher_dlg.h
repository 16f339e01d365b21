// Flasher's window: the form's controls, drawn by Qt, showing what TFrmFlasher holds and passing
// the user's actions to it. TargetCtl's own boxes, raised during a burn, show on this window.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <string>
#include <vector>

#include "flasher/uFlasher.h"
#include "platform/gui/qt_prompt.h"

namespace flasher {

// The form's width where the font lets the section list fit in it; its height is the form's
// (280 or 390).
inline constexpr int kFormWidth = 520;

class FrmFlasher final : public QDialog {
 public:
  // `folder` holds the chip list and the settings; `args` are the command line's arguments after
  // the program's name.
  FrmFlasher(ToolDll& dll, const std::string& folder, const std::vector<std::string>& args,
             QWidget* parent = nullptr);
  ~FrmFlasher() override;

  TFrmFlasher& form() { return form_; }
  // Cancel, Esc and the window's close: not while a burn runs.
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Show();
  void ShowRows();
  void ChooseFile();
  void Box(BoxKind kind, const std::string& text);

  platform::gui::QtPrompt prompt_;
  TFrmFlasher form_;
  QLabel* banner_;
  QLabel* tip_;
  QLineEdit* file_;
  QPushButton* choose_;
  QComboBox* chips_;
  QComboBox* modes_;
  QTableWidget* list_;
  QCheckBox* run_;
  QProgressBar* gauge_;
  QPushButton* start_;
  QPushButton* cancel_;
  QTimer* timer_;
  std::vector<SectionRow> shown_rows_;
  bool rows_shown_ = false;
  bool busy_cursor_ = false;
  int form_width_ = kFormWidth;
};

}  // namespace flasher
