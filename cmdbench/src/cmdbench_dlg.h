// CmdBench's windows: the main dialog (the command test, the erase, the image workers and the
// calibrations, with its lower half shrunk and grown) and the about box. The controller does the
// work; its workers' messages, pictures and enabling are posted to the dialog's thread.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QStringList>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "cmdbench/controller.h"
#include "cmdbench/layout.h"

namespace cmdbench {

// Texts of the windows.
inline constexpr const char* kCaption = "用户DIY指令接口测试程序";
inline constexpr const char* kAppTitle = "CmdBench";
inline constexpr const char* kBoxCaption = "温馨提示";
inline constexpr const char* kAboutEntry = "关于 CmdBench(&A)...";
inline constexpr const char* kAboutCaption = "关于 CmdBench";
inline constexpr const char* kAboutText = "CmdBench 1.0 版";

// The picture shown while no frame is (and the program's icon drawn from it).
QPixmap default_picture();

// A multi-line edit that turns typed and pasted letters to upper case.
// Dialog units as the dialog's font makes them: a quarter of the font's average character width
// across and an eighth of its height down, as the original's font made them; across, widened
// where a control needs more to show its texts whole, so that the layout keeps its proportions.
class UnitLayout {
 public:
  // Puts `widget` at x, y, w, h dialog units; it is to show each of `texts` whole (by default
  // its own caption or items, as they are when the layout is applied).
  template <typename Widget>
  Widget* place(Widget* widget, int id, int x, int y, int w, int h, QStringList texts = {}) {
    if (id) widget->setObjectName(QString::number(id));
    placed_.push_back({widget, QRect(x, y, w, h), std::move(texts)});
    return widget;
  }
  // Takes the units from `dialog`'s font and the placed widgets' texts, then sizes the widgets.
  void apply(const QWidget& dialog);
  QRect pixels(int x, int y, int w, int h) const;

 private:
  struct Placed {
    QWidget* widget;
    QRect units;
    QStringList texts;
  };
  std::vector<Placed> placed_;
  double across_ = 1.5;
  double down_ = 1.5;
};

class UpperCaseEdit final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
};

class CAboutDlg final : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CCmdBenchDlg final : public QDialog {
 public:
  // `program_folder` (without a trailing separator) holds FpMatch and the display file 0303.bmp.
  explicit CCmdBenchDlg(const std::string& program_folder, QWidget* parent = nullptr);
  ~CCmdBenchDlg() override;

  Controller& controller() { return controller_; }
  const PanelLayout& panel() const { return panel_; }
  // "退出程序" and every other way of closing: a running protocol-2 calibration is waited for,
  // an image worker stopped and joined, FpMatch released; then the window closes.
  void done(int result) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void toggle_panel();
  void run_command();
  void erase();
  void start_images();
  void calibrate();
  // Shows a controller message; from a worker thread it is posted to the dialog's thread.
  void show_message(MessageKind kind, const std::string& text);
  void show_message_here(MessageKind kind, const QString& text);
  void set_running(bool running);
  // The frame the worker read back from the display file; a null image: the default picture.
  void show_picture(const QImage& image);

  std::string display_file_;
  Controller controller_;
  PanelLayout panel_;
  QPushButton* open_;
  QPushButton* close_;
  QLabel* device_line_;
  QGroupBox* group_;
  UpperCaseEdit* send_;
  QPlainTextEdit* receive_;
  QPushButton* operate_;
  QPushButton* expand_;
  QPushButton* exit_;
  QLabel* picture_;
  QPushButton* start_;
  QComboBox* protocol_;
  QPushButton* cancel_;
  QPushButton* calibrate_;
  QComboBox* erase_kind_;
  QCheckBox* one_image_;
  QLabel* status_;
  QPushButton* erase_;
  QPushButton* marker_;
};

// Draws the dialog as it starts (shrunk), grown, and the about box into FOLDER.
bool write_screenshots(CCmdBenchDlg& main, const std::string& folder);

}  // namespace cmdbench
