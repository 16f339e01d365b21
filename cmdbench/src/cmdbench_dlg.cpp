/*
 * Builds the CmdBench dialog in Qt and connects its controls to the Controller, which does all the
 * device work. Every widget is placed in dialog units, and UnitLayout turns them into pixels from
 * the font and from the widest text each widget must show. Controller calls from worker threads
 * are posted to the GUI thread. Boxes from a worker are dropped once the window is hidden, and the
 * worker does not wait for them. The lower half is shown or hidden by measuring widget positions
 * into PanelLayout, and write_screenshots saves the collapsed dialog, the expanded dialog and the
 * about box in that order.
 */
#include "cmdbench_dlg.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

#include "module_protocol.h"
#include "platform/gui/dialog_frame.h"
#include "platform/gui/screenshot.h"
#include "platform/gui/text_fit.h"

namespace cmdbench {
namespace {

QString qs(const char* text) { return QString::fromUtf8(text); }

// The protocol list: the module types, by index.
constexpr std::array<const char*, 5> kProtocolItems = {"TEE_SE(KT115)", "M160(160*160)", "M128(128*128*16bit)",
                                                       "VE5111A(96*96)", "RA5131A(64*72)"};
constexpr std::array<const char*, 3> kEraseItems = {"0、擦除芯片标记", "1、擦除引导标记", "2、全片擦除"};

// A device line of the module: a serial of SN_USE_LEN and a version of TDEVINFO_VER_LEN
// characters, in digits.
QString full_device_line() {
  return QStringLiteral("SN=") + QString(SN_USE_LEN, QLatin1Char('0')) + QStringLiteral(",Ver=") +
         QString(TDEVINFO_VER_LEN, QLatin1Char('0'));
}

// The texts `widget` shows: a button's, label's or group box's caption, a list's items.
QStringList texts_of(const QWidget& widget) {
  if (const auto* b = qobject_cast<const QAbstractButton*>(&widget)) return {b->text()};
  if (const auto* l = qobject_cast<const QLabel*>(&widget)) return {l->text()};
  if (const auto* g = qobject_cast<const QGroupBox*>(&widget)) return {g->title()};
  QStringList items;
  if (const auto* c = qobject_cast<const QComboBox*>(&widget))
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
  return items;
}

}  // namespace

void UnitLayout::apply(const QWidget& dialog) {
  const QFontMetrics metrics = dialog.fontMetrics();
  // Initial scale from the font: a quarter of the average character width per horizontal unit and
  // an eighth of the line height per vertical unit.
  across_ = metrics.averageCharWidth() / 4.0;
  down_ = metrics.height() / 8.0;
  for (const Placed& p : placed_) {
    // Explicit texts take the place of the widget's own, so a widget can be measured for every
    // caption it may show.
    const QStringList texts = p.texts.isEmpty() ? texts_of(*p.widget) : p.texts;
    for (const QString& text : texts)
      if (!text.isEmpty())
        across_ = std::max(across_, platform::gui::width_for_text(*p.widget, text) / double(p.units.width()));
  }
  // A second pass, so that every widget uses the final scale.
  for (const Placed& p : placed_)
    p.widget->setGeometry(pixels(p.units.x(), p.units.y(), p.units.width(), p.units.height()));
}

QRect UnitLayout::pixels(int x, int y, int w, int h) const {
  // Positions are rounded and sizes rounded up. With across_ 1.5, x 7 becomes 11 px and width 60
  // becomes 90 px, so no widget ends up narrower than its scaled size.
  return QRect(static_cast<int>(std::lround(x * across_)), static_cast<int>(std::lround(y * down_)),
               static_cast<int>(std::ceil(w * across_)), static_cast<int>(std::ceil(h * down_)));
}

QPixmap default_picture() {
  QPixmap picture(160, 160);
  picture.fill(QColor(0xEC, 0xEC, 0xEC));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 4, Qt::SolidLine, Qt::RoundCap));
  // Ridges of a fingertip: arcs around its core, open at the bottom.
  for (int r = 12; r <= 60; r += 12) painter.drawArc(QRect(80 - r, 76 - r, 2 * r, 2 * r + 16), -30 * 16, 240 * 16);
  return picture;
}

// ---- UpperCaseEdit -----------------------------------------------------------------------

void UpperCaseEdit::keyPressEvent(QKeyEvent* event) {
  const QString upper = event->text().toUpper();
  // Keys whose text does not change when upper-cased pass through untouched.
  if (upper == event->text()) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  // A copy of the key event carrying the upper-case text; its acceptance is copied back so the
  // event propagates as the original would have.
  QKeyEvent typed(event->type(), event->key(), event->modifiers(), upper, event->isAutoRepeat(),
                  static_cast<ushort>(event->count()));
  QPlainTextEdit::keyPressEvent(&typed);
  event->setAccepted(typed.isAccepted());
}

void UpperCaseEdit::insertFromMimeData(const QMimeData* source) {
  // Pasted or dropped text is upper-cased; data with no text inserts nothing.
  if (source->hasText()) insertPlainText(source->text().toUpper());
}

// ---- CAboutDlg ---------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(qs(kAboutCaption));
  auto* icon = new QLabel(this);
  icon->setPixmap(default_picture().scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* text = new QLabel(qs(kAboutText), this);
  auto* ok = new QPushButton(qs("确定"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout(this);
  row->addWidget(icon);
  row->addWidget(text, 1);
  row->addWidget(ok, 0, Qt::AlignTop);
  UnitLayout units;
  units.apply(*this);
  // 235 x 55 units, scaled by the factor the about box's own texts required.
  resize(units.pixels(0, 0, 235, 55).size());
}

// ---- CCmdBenchDlg ------------------------------------------------------------------------

CCmdBenchDlg::CCmdBenchDlg(const std::string& program_folder, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      display_file_(program_folder + "/0303.bmp"),
      controller_([this](MessageKind kind, const std::string& text) { show_message(kind, text); },
                  WorkerEvents{
                      [this](bool running) { platform::gui::post(this, [this, running] { set_running(running); }); },
                      [this](bool shown) {
                        // Read on the worker, which has just written the file and writes it next.
                        QImage image;
                        // Loaded on the worker right after it writes the file and before the next
                        // frame overwrites it; the GUI gets a copy. A false value leaves the image
                        // null, which show_picture turns into the default picture.
                        if (shown) image.load(QString::fromStdString(display_file_), "BMP");
                        platform::gui::post(this, [this, image] { show_picture(image); });
                      },
                      [this](int done, int total) {
                        // Built on the worker; for example, "图像校准... 3/16".
                        const QString text = qs("图像校准... %1/%2").arg(done).arg(total);
                        platform::gui::post(this, [this, text] { status_->setText(text); });
                      }},
                  display_file_) {
  setWindowTitle(qs(kCaption));
  setFont(QFont(QStringLiteral("宋体"), 9));
  setWindowIcon(QIcon(default_picture()));

  UnitLayout units;
  auto button = [&](const char* text, int id, int x, int y) {
    // Every button is 60 x 18 units and not auto-default, so Enter typed in an edit presses no
    // button.
    auto* b = units.place(new QPushButton(qs(text), this), id, x, y, 60, 18);
    b->setAutoDefault(false);
    return b;
  };
  auto label = [&](const char* text, int x, int y, int w, int h) {
    return units.place(new QLabel(qs(text), this), 0, x, y, w, h);
  };
  open_ = button("打开设备", 1000, 7, 7);
  close_ = button("关闭设备", 1001, 74, 7);
  // Measured with a full-length line of digits, so any serial and version fit.
  device_line_ = units.place(new QLabel(this), 1008, 145, 9, 168, 15, {full_device_line()});
  group_ = units.place(new QGroupBox(qs("功能测试"), this), 1011, 7, 33, 306, 148);
  label("数据发送", 14, 45, 33, 8);
  send_ = units.place(new UpperCaseEdit(QStringLiteral("F5"), this), 1002, 14, 57, 290, 36);
  label("数据接收", 14, 99, 33, 8);
  receive_ = units.place(new QPlainTextEdit(this), 1003, 14, 111, 290, 36);
  // Tab moves the focus instead of inserting a tab into the hex text.
  for (QPlainTextEdit* edit : {static_cast<QPlainTextEdit*>(send_), receive_}) edit->setTabChangesFocus(true);
  operate_ = button("操作", 1004, 14, 154);
  // Measured for both captions, so the button fits whichever one toggle_panel sets.
  expand_ = units.place(new QPushButton(qs("功能扩展"), this), 1009, 121, 155, 60, 18, {qs("功能扩展"), qs("功能隐藏")});
  expand_->setAutoDefault(false);
  exit_ = button("退出程序", 2, 245, 155);
  picture_ = units.place(new QLabel(this), 1012, 7, 189, 107, 107);
  picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture_->setPixmap(default_picture());
  start_ = button("连续获取图像", 1013, 121, 190);
  label("协议类型:", 185, 195, 37, 8);
  protocol_ = units.place(new QComboBox(this), 1018, 224, 193, 81, 14);
  for (const char* item : kProtocolItems) protocol_->addItem(qs(item));
  // The VE5111A entry is selected at start-up.
  protocol_->setCurrentIndex(kVe5111a);
  cancel_ = button("取消", 1017, 121, 211);
  calibrate_ = button("图像校准", 1019, 245, 211);
  erase_kind_ = units.place(new QComboBox(this), 1015, 224, 232, 81, 14);
  for (const char* item : kEraseItems) erase_kind_->addItem(qs(item));
  one_image_ = units.place(new QCheckBox(qs("只获取一次图像"), this), 1020, 123, 234, 72, 10);
  status_ = units.place(new QLabel(QStringLiteral("Static"), this), 1016, 121, 250, 119, 42);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setWordWrap(true);
  erase_ = button("芯片擦除", 1014, 245, 256);
  marker_ = button("功能隐藏", 1010, 245, 276);
  // Never shown; its position only marks the bottom of the lower half for toggle_panel.
  marker_->hide();
  // Lowered so that the controls placed over the group box stay on top of it.
  group_->lower();

  units.apply(*this);
  // Fixes both sides; toggle_panel later fixes only the height.
  setFixedSize(units.pixels(0, 0, 320, 302).size());

  connect(open_, &QPushButton::clicked, this, [this] { controller_.open_device(); });
  connect(close_, &QPushButton::clicked, this, [this] { controller_.close_device(); });
  connect(operate_, &QPushButton::clicked, this, [this] { run_command(); });
  connect(expand_, &QPushButton::clicked, this, [this] { toggle_panel(); });
  connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
  connect(start_, &QPushButton::clicked, this, [this] { start_images(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { controller_.stop(); });
  connect(calibrate_, &QPushButton::clicked, this, [this] { calibrate(); });
  connect(erase_, &QPushButton::clicked, this, [this] { erase(); });

  // Start-up: the dialog as laid out is grown; one toggle shrinks it to the command test.
  toggle_panel();
  // Loaded last, from the program's folder.
  controller_.bind_fpmatch(program_folder);
}

// Also shuts down here, for a dialog destroyed without done being called.
CCmdBenchDlg::~CCmdBenchDlg() { controller_.shutdown(); }

void CCmdBenchDlg::done(int result) {
  // Waits for the worker before the dialog finishes.
  controller_.shutdown();
  QDialog::done(result);
}

void CCmdBenchDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(qs(kAboutEntry));
  // The about box opens only when that entry is chosen; dismissing the menu does nothing.
  if (menu.exec(event->globalPos()) == about) {
    CAboutDlg box(this);
    box.exec();
  }
}

void CCmdBenchDlg::toggle_panel() {
  // Screen coordinates from the top of the window's inside: the same before the window system
  // has framed the window (at start-up) as after.
  auto bottom = [](QWidget* w) { return w->mapToGlobal(QPoint(0, w->height())).y(); };
  // All four positions are measured before the toggle, which turns them into a height: with top
  // 100 and group bottom 400, the collapsed height is 314.
  panel_.window_top = mapToGlobal(QPoint(0, 0)).y();
  panel_.group_bottom = bottom(group_);
  panel_.marker_bottom = bottom(marker_);
  panel_.marker_height = marker_->height();
  panel_.toggle();
  setFixedHeight(panel_.height);
  expand_->setText(QString::fromStdString(panel_.button_text));
}

void CCmdBenchDlg::run_command() {
  // Starts from the current receive text, so a failing command leaves the box as it was; it is
  // rewritten only on success.
  std::string receive = receive_->toPlainText().toStdString();
  if (!controller_.run_command(send_->toPlainText().toStdString(), receive)) return;
  receive_->setPlainText(QString::fromStdString(receive));
}

// The erase list's index is the erase kind, 0 to 2.
void CCmdBenchDlg::erase() { controller_.erase(erase_kind_->currentIndex()); }

// The protocol list's index matches the Protocol values.
void CCmdBenchDlg::start_images() { controller_.start_images(protocol_->currentIndex(), one_image_->isChecked()); }

void CCmdBenchDlg::calibrate() { controller_.calibrate(protocol_->currentIndex()); }

void CCmdBenchDlg::show_message(MessageKind kind, const std::string& text) {
  // CRLF line ends become LF, so Qt shows no extra breaks.
  const QString shown = QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // On the GUI thread the message is shown directly; a box is modal and blocks the caller until
  // answered.
  if (QThread::currentThread() == thread()) {
    show_message_here(kind, shown);
    return;
  }
  // From a worker: the worker goes on without waiting for the box to be answered.
  platform::gui::post(this, [this, kind, shown] {
    const bool box = kind == MessageKind::Box || kind == MessageKind::ApplicationBox;
    // A worker stopped by closing the window opens no box over the closed window.
    if (box && !isVisible()) return;
    show_message_here(kind, shown);
  });
}

void CCmdBenchDlg::show_message_here(MessageKind kind, const QString& text) {
  switch (kind) {
    case MessageKind::Box: {
      // Box is a warning with the box caption; ApplicationBox has no icon and carries the
      // application's title.
      QMessageBox box(QMessageBox::Warning, qs(kBoxCaption), text, QMessageBox::Ok, this);
      box.exec();
      break;
    }
    case MessageKind::ApplicationBox: {
      QMessageBox box(QMessageBox::NoIcon, qs(kAppTitle), text, QMessageBox::Ok, this);
      box.exec();
      break;
    }
    case MessageKind::Status: status_->setText(text); break;
    case MessageKind::DeviceLine: device_line_->setText(text); break;
  }
}

void CCmdBenchDlg::set_running(bool running) {
  // While a worker runs, only cancel stays usable; this stops a second exchange from starting.
  for (QWidget* w : {open_, close_, operate_, expand_, marker_, start_, erase_, calibrate_}) w->setEnabled(!running);
  cancel_->setEnabled(running);
}

void CCmdBenchDlg::show_picture(const QImage& image) {
  // A null image, which a picture(false) event sends, brings back the default picture.
  picture_->setPixmap(image.isNull() ? default_picture() : QPixmap::fromImage(image));
}

bool write_screenshots(CCmdBenchDlg& main, const std::string& folder) {
  bool ok = platform::gui::save_screenshot(main, folder, QStringLiteral("CmdBench"));
  main.findChild<QPushButton*>(QStringLiteral("1009"))->click();
  // Clicking the expand button found by its name "1009" shows the lower half for the second shot.
  ok = platform::gui::save_screenshot(main, folder, QStringLiteral("CmdBench_expanded")) && ok;
  CAboutDlg about(&main);
  // Each shot is attempted even if an earlier one failed, and the result is true only when all
  // three were saved.
  return platform::gui::save_screenshot(about, folder, QStringLiteral("CAboutDlg")) && ok;
}

}  // namespace cmdbench
