/*
 * Tests DialogFrame on a real dialog with a field, a default OK button and a label. Return, Enter
 * and Escape must not close the dialog, hot keys must reach the key handler before the focused
 * field, and keys of other windows are left alone. Presses on the surface or on a label drag the
 * window, and the right-click menu's entry opens the about box. A separate test checks that post
 * runs its function later on the context's thread and drops it when the context is destroyed
 * first.
 */
#include "platform/gui/dialog_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <thread>
#include <vector>

#include "gui_test.h"

using namespace platform::gui;
namespace gt = platform::gui::test;

namespace {

// A dialog as the programs have them: a field, a default button that closes it, a label.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&dialog_);
    edit_ = new QLineEdit(&dialog_);
    ok_ = new QPushButton(QStringLiteral("OK"), &dialog_);
    ok_->setDefault(true);
    label_ = new QLabel(QStringLiteral("注意"), &dialog_);
    layout->addWidget(edit_);
    layout->addWidget(label_);
    layout->addWidget(ok_);
    QObject::connect(ok_, &QPushButton::clicked, &dialog_, &QDialog::accept);
    dialog_.resize(300, 200);
    // Parented to the dialog, so the dialog deletes it when the fixture ends.
    frame_ = new DialogFrame(&dialog_, QStringLiteral("&About ElfView..."), QStringLiteral("About ElfView"),
                             QStringLiteral("ElfView Version 1.06"));
    dialog_.move(100, 100);
    dialog_.show();
    // An ASSERT in SetUp stops the test when the window never shows.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    edit_->setFocus();
  }

  QDialog dialog_;
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLabel* label_ = nullptr;
  DialogFrame* frame_ = nullptr;
};

TEST_F(FrameTest, EnterAndEscNeitherCloseTheDialogNorPressItsButtons) {
  int pressed = 0;
  QObject::connect(ok_, &QPushButton::clicked, [&] { ++pressed; });
  // Each key is tried with the focus on the field and then on the default button.
  for (QWidget* target : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(ok_)}) {
    target->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(target, key);
  }
  EXPECT_TRUE(dialog_.isVisible());
  // Still visible and still Rejected: no accept ran, and Escape did not close the dialog.
  EXPECT_EQ(dialog_.result(), QDialog::Rejected);
  EXPECT_EQ(pressed, 0);
  // Other keys still reach the field.
  QTest::keyClicks(edit_, QStringLiteral("ab1"));
  EXPECT_EQ(edit_->text(), QStringLiteral("ab1"));
}

TEST_F(FrameTest, HotKeysReachTheHandlerBeforeTheFocusedControl) {
  std::vector<int> keys;
  frame_->set_key_handler([&](const QKeyEvent& key) {
    // Only Ctrl+Alt+1 is claimed; false lets every other key through to the field.
    const bool hot = key.modifiers() == (Qt::ControlModifier | Qt::AltModifier) && key.key() == Qt::Key_1;
    if (hot) keys.push_back(key.key());
    return hot;
  });
  QTest::keyClick(edit_, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
  QTest::keyClick(edit_, Qt::Key_2);
  EXPECT_EQ(keys, std::vector<int>{Qt::Key_1});
  EXPECT_EQ(edit_->text(), QStringLiteral("2"));  // the hot key did not reach the field
}

TEST_F(FrameTest, KeysOfOtherWindowsAreLeftAlone) {
  QDialog other;
  auto* field = new QLineEdit(&other);
  other.show();
  int seen = 0;
  // Counts every key the handler sees and claims none, so a zero count shows the frame never
  // looked at the other dialog.
  frame_->set_key_handler([&](const QKeyEvent&) { return ++seen, false; });
  QTest::keyClicks(field, QStringLiteral("x"));
  QTest::keyClick(&other, Qt::Key_Escape);
  EXPECT_EQ(seen, 0);
  EXPECT_FALSE(other.isVisible());  // Esc closed the other dialog as usual
}

TEST_F(FrameTest, DraggingTheSurfaceOrALabelMovesTheWindow) {
  const QPoint start = dialog_.pos();
  // A point inside the dialog's 300x200 area, in global coordinates.
  const QPoint grab = dialog_.mapToGlobal(QPoint(150, 190));
  auto send = [&](QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, target->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  send(&dialog_, QEvent::MouseButtonPress, grab, Qt::LeftButton);
  send(&dialog_, QEvent::MouseMove, grab + QPoint(40, 25), Qt::LeftButton);
  send(&dialog_, QEvent::MouseButtonRelease, grab + QPoint(40, 25), Qt::NoButton);
  // Press, move by (40,25), release: the window ends at its start plus (40,25).
  EXPECT_EQ(dialog_.pos(), start + QPoint(40, 25));

  // A label takes no press: it reaches the dialog, which moves.
  const QPoint on_label = label_->mapToGlobal(label_->rect().center());
  // The drag starts at the label's centre, and a move by (-10,5) puts the window at
  // (40,25)+(-10,5) = (30,30) from the start.
  QTest::mousePress(label_, Qt::LeftButton, {}, label_->rect().center());
  send(&dialog_, QEvent::MouseMove, on_label + QPoint(-10, 5), Qt::LeftButton);
  send(&dialog_, QEvent::MouseButtonRelease, on_label + QPoint(-10, 5), Qt::NoButton);
  EXPECT_EQ(dialog_.pos(), start + QPoint(30, 30));

  // A move without a press does nothing.
  send(&dialog_, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton);
  // The earlier release cleared the drag, so a bare move leaves the window where it was.
  EXPECT_EQ(dialog_.pos(), start + QPoint(30, 30));
}

TEST_F(FrameTest, RightClickMenuHoldsTheAboutEntry) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), dialog_.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&dialog_, &event);
  // popup does not block, so the test waits for the menu to become visible.
  ASSERT_TRUE(gt::wait_until([&] { return frame_->menu().isVisible(); }));
  frame_->menu().close();
  ASSERT_FALSE(frame_->menu().actions().isEmpty());
  QAction* about = frame_->menu().actions().first();
  EXPECT_EQ(about->text(), QStringLiteral("&About ElfView..."));

  QString title, text;
  // Registered before trigger, because the about box's exec blocks inside trigger until the
  // polling timer finds it and clicks OK.
  gt::on_next_modal([&](QWidget* modal) {
    title = modal->windowTitle();
    text = qobject_cast<QMessageBox*>(modal)->text();
    gt::click(modal, QStringLiteral("OK"));
  });
  about->trigger();
  EXPECT_EQ(title, QStringLiteral("About ElfView"));
  EXPECT_EQ(text, QStringLiteral("ElfView Version 1.06"));
  // Closing the about box leaves the dialog open.
  EXPECT_TRUE(dialog_.isVisible());
}

TEST(Post, RunsOnTheContextThreadAfterQueuedEvents) {
  QObject context;
  std::vector<int> order;
  std::thread::id ran_on;
  // The worker only posts and is joined before the event loop runs anything.
  std::thread worker([&] { post(&context, [&] { ran_on = std::this_thread::get_id(), order.push_back(2); }); });
  worker.join();
  order.push_back(1);  // nothing ran yet: the call waits for the event loop
  ASSERT_TRUE(gt::wait_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Ran on the main thread that context lives on, not on the worker's.
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Dropped when the context goes first.
  bool ran = false;
  {
    QObject gone;
    post(&gone, [&] { ran = true; });
  }
  // Gives the event loop 20 ms to deliver anything still queued for the destroyed object.
  QTest::qWait(20);
  EXPECT_FALSE(ran);
}

}  // namespace
