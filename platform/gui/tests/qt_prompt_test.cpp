/*
 * Tests QtPrompt: while one lives, message_box, choose_file and choose_save_file open Qt dialogs,
 * and once it is destroyed they answer at once without a window. Each call blocks until its dialog
 * closes. So every test first arms gt::on_next_modal with a callback that checks and answers the
 * next modal window, and only then makes the call. Seen carries what the box showed out of that
 * callback so it can be compared after the call returns.
 */
#include "platform/gui/qt_prompt.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fstream>
#include <thread>

#include "gui_test.h"

using namespace platform;
using namespace platform::gui;
namespace gt = platform::gui::test;

namespace {

// buttons is an int because standardButtons() is a flag set; rows compare it against OR-ed
// QMessageBox::StandardButton values.
struct Seen {
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

// Reads the box that opens and presses `press` on it.
void answer_next_box(Seen& seen, QMessageBox::StandardButton press) {
  gt::on_next_modal([&seen, press](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // A failed ASSERT returns from the lambda only, so the click below is skipped and the test
    // fails instead of crashing on a null box.
    ASSERT_NE(box, nullptr);
    seen = {box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->standardButtons())};
    QTest::mouseClick(box->button(press), Qt::LeftButton);
  });
}

TEST(QtPrompt, ShowsTheBoxWithIconButtonsAndTextAndGivesTheAnswer) {
  QtPrompt prompt;
  struct Case {
    Buttons buttons;
    Icon icon;
    QMessageBox::StandardButton press;
    Answer expected;
    QMessageBox::Icon shown_icon;
    int shown_buttons;
  };
  // Each row gives the requested buttons and icon, the button pressed, the expected answer, and
  // the Qt icon and button set expected on screen. For example, Icon::Exclamation shows as Warning
  // and Icon::Error as Critical.
  const Case cases[] = {
      {Buttons::Ok, Icon::Exclamation, QMessageBox::Ok, Answer::Ok, QMessageBox::Warning, QMessageBox::Ok},
      {Buttons::Ok, Icon::None, QMessageBox::Ok, Answer::Ok, QMessageBox::NoIcon, QMessageBox::Ok},
      {Buttons::OkCancel, Icon::Information, QMessageBox::Cancel, Answer::Cancel, QMessageBox::Information,
       QMessageBox::Ok | QMessageBox::Cancel},
      // Ok of an Ok/Cancel question is the Ok answer, not the Cancel one.
      {Buttons::OkCancel, Icon::Information, QMessageBox::Ok, Answer::Ok, QMessageBox::Information,
       QMessageBox::Ok | QMessageBox::Cancel},
      {Buttons::YesNo, Icon::Error, QMessageBox::Yes, Answer::Yes, QMessageBox::Critical,
       QMessageBox::Yes | QMessageBox::No},
      {Buttons::YesNo, Icon::Exclamation, QMessageBox::No, Answer::No, QMessageBox::Warning,
       QMessageBox::Yes | QMessageBox::No},
  };
  // A callback is armed anew for every case, since each one answers a single modal window.
  for (const Case& c : cases) {
    Seen seen;
    answer_next_box(seen, c.press);
    // Line ends written for the other platform show as one line break.
    EXPECT_EQ(message_box("Kito秘籍如下:\r\n\r\nCtrl + Alt + H", "Kito秘籍", c.buttons, c.icon), c.expected);
    EXPECT_EQ(seen.caption, QString::fromUtf8("Kito秘籍"));
    // Each "\r\n" of the argument arrives as one "\n", so the blank line between the two parts
    // stays a single blank line.
    EXPECT_EQ(seen.text, QString::fromUtf8("Kito秘籍如下:\n\nCtrl + Alt + H"));
    EXPECT_EQ(seen.icon, c.shown_icon);
    EXPECT_EQ(seen.buttons, c.shown_buttons);
  }
}

TEST(QtPrompt, WorkerThreadWaitsForTheAnswerGivenOnTheGuiThread) {
  QtPrompt prompt;
  Seen seen;
  answer_next_box(seen, QMessageBox::Yes);
  std::atomic<bool> done{false};
  // Starts as Cancel so that a worker which never got an answer cannot pass as Yes.
  Answer answer = Answer::Cancel;
  std::thread worker([&] {
    answer = message_box("确定要擦除吗?", "SqiWriter", Buttons::YesNo, Icon::Exclamation);
    done = true;
  });
  // The main thread keeps waiting here while the worker blocks in message_box; the result is
  // checked so that a box never answered fails the test.
  EXPECT_TRUE(gt::wait_until([&] { return done.load(); }));
  // Joining before reading `answer` orders the worker's write before the checks below.
  worker.join();
  EXPECT_EQ(answer, Answer::Yes);
  EXPECT_EQ(seen.text, QString::fromUtf8("确定要擦除吗?"));
}

TEST(QtPrompt, RemovedPromptReturnsToTheDefault) {
  { QtPrompt prompt; }
  // No window opens: the default prompt answers at once.
  EXPECT_EQ(message_box("x", "y", Buttons::YesNo), Answer::No);
  // The default file chooser gives an empty path, the same as a cancelled dialog.
  EXPECT_EQ(choose_file("Open", "*.elf|*.elf||"), "");
}

// qt_name_filters turns "description|patterns|...||" pairs into Qt's ";;"-separated filters. ';'
// between patterns becomes a space, "*.*" becomes "*", and a space is put before a description's
// '(' when it lacks one. An empty filter gives an empty text.
TEST(QtPrompt, NameFiltersFromPairs) {
  struct Case {
    const char* filter;
    const char* expected;
  };
  const Case cases[] = {
      {"Elf file (*.elf;*.axf)|*.elf;*.axf|All Files (*.*)|*.*||", "Elf file (*.elf *.axf);;All Files (*)"},
      {"ELF解析数据(*.dat)|*.dat||", "ELF解析数据 (*.dat)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qt_name_filters(c.filter), QString::fromUtf8(c.expected)) << c.filter;
}

TEST(QtPrompt, FileDialogsGiveThePathOrNothing) {
  QTemporaryDir dir;
  const QString elf = dir.filePath(QStringLiteral("prog.elf"));
  // The file must exist so that selecting it in an open dialog is accepted.
  std::ofstream(elf.toStdString()) << "x";
  QtPrompt prompt;

  gt::on_next_modal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // The pair filter reaches the dialog as two Qt name filters.
    EXPECT_EQ(dialog->nameFilters(), QStringList({QStringLiteral("Elf file (*.elf *.axf)"), QStringLiteral("All Files (*)")}));
    dialog->selectFile(elf);
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(choose_file("", "Elf file (*.elf;*.axf)|*.elf;*.axf|All Files (*.*)|*.*||"), elf.toStdString());

  // Rejecting the dialog makes choose_file return an empty path.
  gt::on_next_modal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  EXPECT_EQ(choose_file("", "Elf file (*.elf;*.axf)|*.elf;*.axf||"), "");

  // Saving: the default name is offered and the extension added to a name typed without one.
  gt::on_next_modal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("dat"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The suggested name "ElfDate" is placed in the dialog's file name field.
    EXPECT_EQ(name->text(), QStringLiteral("ElfDate"));
    dialog->setDirectory(dir.path());
    dialog->selectFile(QStringLiteral("out"));
    static_cast<QDialog*>(dialog)->accept();
  });
  // "out" was typed without an extension, so the dialog's default suffix "dat" gives out.dat
  // inside dir.
  EXPECT_EQ(choose_save_file("ElfDate", "*.dat", "ELF解析数据(*.dat)|*.dat||"), dir.filePath(QStringLiteral("out.dat")).toStdString());
}

}  // namespace
