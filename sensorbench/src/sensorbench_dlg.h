// SensorBench's window: the module and calibration buttons, the display image with the device,
// status and counter lines, the algorithm settings and the ten finger boxes. It maps widgets to
// the controller's calls and shows what the controller says; whatever a worker reports is posted
// to the window's thread.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <string>

#include "platform/gui/dialog_frame.h"
#include "sensorbench/controller.h"

namespace sensorbench {

class CSensorBenchDlg : public QDialog {
 public:
  // `program_folder` holds the default template folder, the image folder and the display image.
  explicit CSensorBenchDlg(const std::string& program_folder, QWidget* parent = nullptr);
  ~CSensorBenchDlg() override;

  Controller& controller() { return controller_; }
  // The controls' texts and check boxes as the controller reads them.
  ControlValues values() const;
  // Closing stops a running worker and waits for it.
  void done(int result) override;

 private:
  QPushButton* add_button(int id, const char* chinese, const char* english);
  QCheckBox* add_check(int id, const QString& text);
  QLineEdit* add_edit(int id, const QString& text);
  void apply_enabling(const std::map<int, bool>& enabled);
  void show_picture(const QImage& image);
  void set_status(const std::string& text);

  Controller controller_;
  platform::gui::DialogFrame* frame_;
  std::map<int, QWidget*> controls_;
  QLabel* picture_;
  QLabel* device_line_;
  QLabel* status_;
  QLabel* counters_;
};

}  // namespace sensorbench
