/*
 * Gives a frameless dialog window its own frame behaviour by filtering every event of the
 * application. Key presses aimed at the window or its children go first to an optional key
 * handler, and Return, Enter and Escape are swallowed there. A left press on the window itself
 * moves it: the window system does the move when it can, and otherwise later mouse moves are
 * followed with a stored offset until the release. A right click on the window pops up a menu
 * whose entry shows the about box. The filter is installed by the constructor and removed by the
 * destructor, and the window owns the object as its QObject parent.
 */
#include "platform/gui/dialog_frame.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWindow>
#include <utility>

namespace platform::gui {

// Queues fn on the event loop of context's thread, so it runs after events already queued and
// never inside this call; the tests show it is dropped when context is destroyed first.
void post(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

DialogFrame::DialogFrame(QWidget* window, const QString& about_entry, const QString& about_title,
                         const QString& about_text)
    : QObject(window), window_(window), about_title_(about_title), about_text_(about_text) {
  menu_.addAction(about_entry, [this] { show_about(); });
  // Filtering on the application rather than the window sees presses sent to child widgets before
  // they handle them, so the handler can take hot keys from a focused field.
  qApp->installEventFilter(this);
}

DialogFrame::~DialogFrame() { qApp->removeEventFilter(this); }

void DialogFrame::set_key_handler(KeyHandler handler) { key_handler_ = std::move(handler); }

void DialogFrame::show_about() {
  QMessageBox box(QMessageBox::Information, about_title_, about_text_, QMessageBox::Ok, window_.data());
  box.exec();
}

bool DialogFrame::in_window(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  // True for the window and any widget inside it; false for other windows, non-widgets, and once
  // the window is gone.
  return widget && window_ && (widget == window_ || window_->isAncestorOf(widget));
}

bool DialogFrame::on_key(QKeyEvent& key) {
  // A handler answering true consumes the key. Return, Enter and Escape are consumed here so the
  // dialog never closes or presses its default button on them; other keys go on to the focused
  // widget.
  if (key_handler_ && key_handler_(key)) return true;
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: return true;
    default: return false;
  }
}

bool DialogFrame::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      if (in_window(watched)) return on_key(static_cast<QKeyEvent&>(*event));
      break;
    case QEvent::MouseButtonPress: {
      auto& mouse = static_cast<QMouseEvent&>(*event);
      // Presses a child such as a label ignores propagate to the window and count here too.
      if (watched != window_ || mouse.button() != Qt::LeftButton) break;
      // The window system moves the window when it can; otherwise follow the mouse ourselves.
      QWindow* handle = window_->windowHandle();
      if (handle && handle->startSystemMove()) return true;
      dragging_ = true;
      // Cursor minus frame corner: cursor (250,290) with frame at (100,100) gives (150,190), and
      // each move puts the frame at cursor minus that offset.
      drag_offset_ = mouse.globalPosition().toPoint() - window_->frameGeometry().topLeft();
      return true;
    }
    case QEvent::MouseMove:
      if (dragging_ && watched == window_) {
        window_->move(static_cast<QMouseEvent&>(*event).globalPosition().toPoint() - drag_offset_);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (dragging_ && watched == window_) {
        dragging_ = false;
        return true;
      }
      break;
    case QEvent::ContextMenu:
      if (watched == window_) {
        menu_.popup(static_cast<QContextMenuEvent&>(*event).globalPos());
        return true;
      }
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace platform::gui
