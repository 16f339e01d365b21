// Helpers for tests that drive dialogs through their real widgets with QTest. The test program's
// main (gui_test.cpp) runs every test inside one QApplication on the offscreen platform.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>

namespace platform::gui::test {

// Once the next modal window opens (a message box, a file dialog, a dialog's exec()) runs `act`
// on it from the event loop. The test fails when none opens within `timeout_ms`.
void on_next_modal(std::function<void(QWidget*)> act, int timeout_ms = 5000);

// Runs the event loop until `done` answers true; false when `timeout_ms` passed first.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);

// The button of `window` whose text (without '&') is `text`, or nullptr.
QAbstractButton* button(QWidget* window, const QString& text);

// Clicks the button labelled `text` of `window`; the test fails when it has none.
void click(QWidget* window, const QString& text);

}  // namespace platform::gui::test
