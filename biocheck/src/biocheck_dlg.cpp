/*
 * Builds the main window and the verdict box. The controller's list lines and verdict arrive on
 * the worker thread and are posted to the dialog's thread through platform::gui::post before any
 * widget is touched. Closing stops the controller first, so its worker and any pending capture end
 * before the dialog goes. Controls carry numeric object names, which the tests use to find them.
 */
#include "biocheck_dlg.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include "platform/gui/screenshot.h"

namespace biocheck {

CDlgMsg::CDlgMsg(bool passed, QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Warning"));
  // Only the text and its colour, green for a pass and red for a failure, depend on passed.
  text_ = new QLabel(passed ? QStringLiteral("Pass.") : QStringLiteral("Failed."), this);
  text_->setObjectName(QStringLiteral("1002"));
  text_->setAlignment(Qt::AlignCenter);
  QFont font(QStringLiteral("Times   New   Roman"));
  font.setStyleHint(QFont::Serif);
  font.setPixelSize(50);
  font.setWeight(QFont::Bold);
  text_->setFont(font);
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, passed ? QColor(0x26, 0xF1, 0x17) : QColor(0xED, 0x21, 0x25));
  text_->setPalette(palette);
  auto *ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  resize(300, 160);
}

CBioCheckDlg::CBioCheckDlg(platform::BioClient &client, const std::string &folder, QWidget *parent)
    : QDialog(parent), controller_(client, folder) {
  setWindowTitle(QStringLiteral("BioCheck"));
  frame_ = new platform::gui::DialogFrame(this, QStringLiteral("关于 BioCheck(&A)..."), QStringLiteral("关于 BioCheck"),
                                          QStringLiteral("BioCheck, Version 1.0"));
  start_ = new QPushButton(QStringLiteral("Start Test"), this);
  start_->setObjectName(QStringLiteral("1000"));
  exit_ = new QPushButton(QStringLiteral("Exit"), this);
  exit_->setObjectName(QStringLiteral("2"));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("1001"));
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addStretch();
  buttons->addWidget(exit_);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  resize(520, 420);

  connect(start_, &QPushButton::clicked, this, [this] { start_test(); });
  connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
  controller_.set_list_sink([this](const std::string &line) {
    // The line is copied into a QString here because the sink runs on the worker thread.
    platform::gui::post(this, [this, text = QString::fromStdString(line)] {
      list_->addItem(text);
      // Selecting the last row keeps the newest step in view.
      list_->setCurrentRow(list_->count() - 1);
    });
  });
}

CBioCheckDlg::~CBioCheckDlg() { controller_.stop(); }

// Stopping before QDialog::done cancels a capture still waiting for a finger, so Exit leaves no
// worker running.
void CBioCheckDlg::done(int result) {
  controller_.stop();
  QDialog::done(result);
}

void CBioCheckDlg::start_test() {
  list_->clear();
  // Start stays disabled until show_verdict re-enables it, matching the controller's refusal of a
  // second run.
  start_->setEnabled(false);
  controller_.start([this](bool passed) { platform::gui::post(this, [this, passed] { show_verdict(passed); }); });
}

void CBioCheckDlg::show_verdict(bool passed) {
  // A test stopped by closing the window ends without a verdict box.
  if (isVisible()) {
    CDlgMsg verdict(passed, this);
    verdict.exec();
  }
  start_->setEnabled(true);
}

bool write_screenshots(CBioCheckDlg &main, const std::string &folder) {
  bool ok = platform::gui::save_screenshot(main, folder, QStringLiteral("BioCheck"));
  CDlgMsg pass(true, &main);
  // Each save runs before && ok is checked, so one failed image does not skip the later ones.
  ok = platform::gui::save_screenshot(pass, folder, QStringLiteral("CDlgMsg_pass")) && ok;
  CDlgMsg fail(false, &main);
  ok = platform::gui::save_screenshot(fail, folder, QStringLiteral("CDlgMsg_fail")) && ok;
  return ok;
}

}  // namespace biocheck
