// BioCheck's window driven through its real widgets on the offscreen platform.
#include "biocheck_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "fake_bio_client.h"
#include "gui_test.h"
#include "scratch.h"

namespace biocheck_test {
namespace {

namespace gt = platform::gui::test;

// A missing control fails the test but still returns null to the caller.
template <typename Widget>
Widget *child(QWidget *window, int id) {
  auto *found = window->findChild<Widget *>(QString::number(id));
  EXPECT_NE(found, nullptr) << "no control " << id;
  return found;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.units = {unit(7, "USB\\VID_7A41&PID_0101\\5&1")};
    client_.reply = sn_version("V1.64", "SN0001");
    dialog_ = std::make_unique<biocheck::CBioCheckDlg>(client_, folder_.path().string());
    // Discards console output so the runs print nothing.
    dialog_->controller().set_output_sink([](const std::string &) {});
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    start_ = child<QPushButton>(dialog_.get(), 1000);
    list_ = child<QListWidget>(dialog_.get(), 1001);
  }

  // Clicks Start Test and answers the verdict box with OK; its text, and
  // whether Start Test was disabled meanwhile.
  QString run(bool *start_disabled, QColor *colour = nullptr) {
    QString verdict;
    // The verdict box is modal and blocks inside the click, so the handler is registered first; it
    // reads the text, colour and Start Test state while the box is open, then closes it with OK.
    gt::on_next_modal(
        [&](QWidget *modal) {
          auto *text = modal->findChild<QLabel *>(QStringLiteral("1002"));
          ASSERT_NE(text, nullptr);
          verdict = text->text();
          if (colour) *colour = text->palette().color(QPalette::WindowText);
          *start_disabled = !start_->isEnabled();
          EXPECT_EQ(modal->windowTitle(), QStringLiteral("Warning"));
          gt::click(modal, QStringLiteral("OK"));
        },
        10000);
    QTest::mouseClick(start_, Qt::LeftButton);
    // Waits for both, since show_verdict re-enables Start Test only after the box closes.
    EXPECT_TRUE(gt::wait_until([&] { return !verdict.isEmpty() && start_->isEnabled(); }, 10000));
    return verdict;
  }

  FakeBioClient client_;
  platform::testing::TempDir folder_;
  std::unique_ptr<biocheck::CBioCheckDlg> dialog_;
  QPushButton *start_ = nullptr;
  QListWidget *list_ = nullptr;
};

TEST_F(Window, APassingRunListsTheStepsAndShowsPass) {
  bool disabled = false;
  QColor colour;
  EXPECT_EQ(run(&disabled, &colour), QStringLiteral("Pass."));
  EXPECT_TRUE(disabled) << "Start Test is disabled until the verdict is closed";
  EXPECT_EQ(colour, QColor(0x26, 0xF1, 0x17));
  // Twenty lines are the controller's full passing step list, newest last.
  ASSERT_EQ(list_->count(), 20);
  EXPECT_EQ(list_->item(0)->text(), QStringLiteral("[VESK]!!!Start to Test VeskWBF_RA5131!!!"));
  EXPECT_EQ(list_->item(13)->text(), QStringLiteral("[VESK]--SN=SN0001,Ver=V1.64"));
  EXPECT_EQ(list_->currentRow(), 19) << "the newest line is selected";
  EXPECT_EQ(list_->item(19)->text(), QStringLiteral("[VESK]!!! Test Success !!!"));

  // A second run starts from an empty list.
  client_.units.clear();
  // With no units the run stops at the search: three opening lines and two failure lines make
  // five.
  EXPECT_EQ(run(&disabled, &colour), QStringLiteral("Failed."));
  EXPECT_EQ(colour, QColor(0xED, 0x21, 0x25));
  ASSERT_EQ(list_->count(), 5);
  EXPECT_EQ(list_->item(4)->text(), QStringLiteral("[VESK]Test Failed."));
}

TEST_F(Window, ExitDuringTheCaptureCancelsIt) {
  client_.capture_waits_for_cancel = true;
  QTest::mouseClick(start_, Qt::LeftButton);
  // The seventeenth line is the "Please touch the sensor" step, so the run has reached its
  // capture.
  ASSERT_TRUE(gt::wait_until([&] { return list_->count() == 17; }));
  ASSERT_TRUE(gt::wait_until([&] { return client_.capture_started.load(); }));
  // Exit goes through done(), which cancels the capture and joins the worker before returning, so
  // the checks below need no wait.
  gt::click(dialog_.get(), QStringLiteral("Exit"));
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(client_.cancels, 1);
  EXPECT_FALSE(dialog_->controller().running());
  // The stopped test's verdict does not open a box over the closed window.
  EXPECT_TRUE(gt::wait_until([&] { return start_->isEnabled(); }));
  // show_verdict saw the window hidden and opened no box.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace biocheck_test
