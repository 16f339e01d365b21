// What the toolkit's dialog programs share on their main window, and running work on a
// dialog's thread.
#pragma once

#include <QKeyEvent>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/export.h"

namespace platform::gui {

// Runs `fn` on the thread of `context` from its event loop, after the events already queued; it
// is dropped when `context` is destroyed first. Safe to call from any thread.
TK_EXPORT void post(QObject* context, std::function<void()> fn);

// The habits of a dialog program's main window, installed on it for as long as this object
// lives (give it the window as parent):
//  - key presses anywhere in the window go to the hot-key handler before the focused control
//    sees them; the handler consumes a key by returning true;
//  - Enter and Esc are then consumed, so the window neither closes nor presses a button on them;
//  - a left press on the window's own surface (not on a control that takes the press) moves the
//    window, as a press on the caption would;
//  - a right click on the surface opens a menu holding the about entry (Qt has no system menu),
//    which shows the about box: the program's name and version with an OK button.
class TK_EXPORT DialogFrame final : public QObject {
 public:
  using KeyHandler = std::function<bool(const QKeyEvent&)>;

  DialogFrame(QWidget* window, const QString& about_entry, const QString& about_title, const QString& about_text);
  ~DialogFrame() override;

  void set_key_handler(KeyHandler handler);
  // The right-click menu; its first entry is the about entry.
  QMenu& menu() { return menu_; }
  // Shows the about box modally.
  void show_about();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool in_window(QObject* object) const;
  bool on_key(QKeyEvent& key);

  QPointer<QWidget> window_;
  QString about_title_;
  QString about_text_;
  QMenu menu_;
  KeyHandler key_handler_;
  bool dragging_ = false;
  QPoint drag_offset_;
};

}  // namespace platform::gui
