/*
 * Implements the QTest helpers and the test program's main, which picks the offscreen platform
 * unless one is set and runs every test inside one QApplication.
 */
#include "gui_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

namespace platform::gui::test {

void on_next_modal(std::function<void(QWidget*)> act, int timeout_ms) {
  auto timer = std::make_shared<QTimer>();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  // Timer and clock are shared with the lambda, so they outlive this call. Polling every 5 ms from
  // the event loop finds a modal window opened by a call that is still blocked in its exec().
  QObject::connect(timer.get(), &QTimer::timeout, [timer, clock, act = std::move(act), timeout_ms] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      timer->stop();
      act(modal);
      timer->disconnect();
      return;
    }
    if (clock->elapsed() > timeout_ms) {
      timer->stop();
      timer->disconnect();
      ADD_FAILURE() << "no modal window opened within " << timeout_ms << " ms";
    }
  });
  timer->start();
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    // qWait processes events while it waits, so queued calls and timers run.
    QTest::qWait(5);
  }
  return true;
}

QAbstractButton* button(QWidget* window, const QString& text) {
  for (auto* candidate : window->findChildren<QAbstractButton*>()) {
    // '&' is removed so a caption "&OK" matches "OK".
    if (candidate->text().remove(QLatin1Char('&')) == text) return candidate;
  }
  return nullptr;
}

void click(QWidget* window, const QString& text) {
  QAbstractButton* found = button(window, text);
  ASSERT_NE(found, nullptr) << "no button " << text.toStdString();
  QTest::mouseClick(found, Qt::LeftButton);
}

}  // namespace platform::gui::test

int main(int argc, char** argv) {
  // The platform has to be chosen before the QApplication is constructed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
