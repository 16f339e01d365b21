// BioCheck's windows: the main dialog (Start Test, Exit, the step list) and the
// verdict box. The test runs on the controller's worker; its list lines and the
// verdict are posted to the dialog's thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <string>

#include "biocheck_controller.h"
#include "platform/gui/dialog_frame.h"

namespace biocheck {

// The verdict: "Pass." in green or "Failed." in red.
class CDlgMsg : public QDialog {
 public:
  CDlgMsg(bool passed, QWidget *parent = nullptr);

 private:
  QLabel *text_;
};

class CBioCheckDlg : public QDialog {
 public:
  // `folder` is where "VeskWBFTest.log" goes.
  CBioCheckDlg(platform::BioClient &client, const std::string &folder, QWidget *parent = nullptr);
  ~CBioCheckDlg() override;

  BioCheckController &controller() { return controller_; }
  // Closing cancels a running test's capture and waits for its worker.
  void done(int result) override;

 private:
  void start_test();
  void show_verdict(bool passed);

  BioCheckController controller_;
  platform::gui::DialogFrame *frame_;
  QPushButton *start_;
  QPushButton *exit_;
  QListWidget *list_;
};

// Draws the main dialog and both verdicts into FOLDER.
bool write_screenshots(CBioCheckDlg &main, const std::string &folder);

}  // namespace biocheck
