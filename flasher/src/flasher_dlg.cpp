/*
 * This Qt dialog draws what TFrmFlasher holds and passes the user's actions back to it. The
 * constructor makes widgets at fixed positions and widens the form if the section list needs more
 * room. It then connects each signal to a form handler, and ends by calling Create and Show. The
 * form calls back through FormView in three ways: changed runs Show, box raises a message, and
 * post queues work onto this window's thread. Show copies every value from the form into the
 * widgets under signal blockers, so copying never re-enters the form.
 */
#include "flasher_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <initializer_list>

#include "platform/gui/dialog_frame.h"
#include "platform/gui/text_fit.h"
#include "platform/prompt.h"

namespace flasher {
namespace {

// Both overloads read the bytes as UTF-8. The char* overload serves literal tables such as
// kColumns and kBurnModeItems.
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(const char* text) { return QString::fromUtf8(text); }

// Sets the object name and the absolute geometry, then returns the same widget, so creating,
// naming and placing a widget fit in one expression.
template <typename Widget>
Widget* named(Widget* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

// The banner picture at the top of the form.
QPixmap BannerPicture(int width, int height) {
  // Paints a horizontal blue gradient with faint white diagonal stripes every 18 pixels across the
  // rightmost 140 pixels. Each stripe leans 40 pixels to the right from bottom to top.
  QPixmap picture(width, height);
  QPainter painter(&picture);
  QLinearGradient fill(0, 0, width, 0);
  fill.setColorAt(0, QColor(0x1F, 0x4E, 0x8C));
  fill.setColorAt(1, QColor(0x6F, 0xA8, 0xDC));
  painter.fillRect(picture.rect(), fill);
  painter.setPen(QPen(QColor(255, 255, 255, 60), 2));
  for (int x = width - 140; x < width; x += 18) painter.drawLine(x, height, x + 40, 0);
  return picture;
}

// These are the smallest column widths in pixels, matched by index to kColumns. The constructor
// only ever widens them.
constexpr int kColumnWidths[] = {40, 110, 52, 74, 74, 74};
constexpr const char* kColumns[] = {"No.", "Section Infomation", "sh_flags", "sh_addr", "sh_size", "sh_offset"};

}  // namespace

// form_ is built before any widget exists, with three callbacks that capture this. Its constructor
// only stores them; the first call into them comes through Create at the end of this body.
FrmFlasher::FrmFlasher(ToolDll& dll, const std::string& folder, const std::vector<std::string>& args,
                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      prompt_(this),
      form_(dll, folder,
            FormView{[this] { Show(); }, [this](BoxKind kind, const std::string& text) { Box(kind, text); },
                     [this](std::function<void()> fn) { platform::gui::post(this, std::move(fn)); }}) {
  setWindowTitle(qs(kCaption));
  banner_ = named(new QLabel(this), "imgBanner", 0, 0, kFormWidth, 56);
  banner_->setPixmap(BannerPicture(kFormWidth, 56));
  // The tip label lies over the banner, 16 pixels in from each side. Its text is white, bold and
  // three points larger than the default.
  tip_ = named(new QLabel(this), "lblTip", 16, 0, kFormWidth - 32, 56);
  QFont bold = tip_->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 3);
  tip_->setFont(bold);
  tip_->setStyleSheet(QStringLiteral("color: white;"));

  named(new QLabel(qs("ELF File: "), this), "lblFile", 16, 76, 80, 22);
  file_ = named(new QLineEdit(this), "bsEdtCodeFile", 100, 76, 360, 22);
  choose_ = named(new QPushButton(qs("..."), this), "bsSelFile", 466, 75, 36, 24);
  named(new QLabel(qs("Chip Type:"), this), "lblChip", 16, 110, 80, 22);
  chips_ = named(new QComboBox(this), "bsChipType_cbb", 100, 110, 402, 22);
  named(new QLabel(qs("Burn Mode"), this), "lblMode", 16, 144, 80, 22);
  modes_ = named(new QComboBox(this), "bsBurnMode_cbb", 100, 144, 402, 22);
  // Items are added in kBurnModeItems order, so a combo index is the form's burn mode number.
  for (const char* item : kBurnModeItems) modes_->addItem(qs(item));

  list_ = named(new QTableWidget(0, 6, this), "bsSkinListView1", 16, 178, kFormWidth - 32, 100);
  for (int c = 0; c < 6; ++c) list_->setHorizontalHeaderItem(c, new QTableWidgetItem(qs(kColumns[c])));
  // The widths of the form, widened where this platform's font needs more for a title or for the
  // widest text of a column: a row number, every flag, a 32-bit value.
  const QString hex = platform::gui::widest_hex32(*list_);
  // Each column gets sample texts whose widest rendering sets a lower bound. Column 0 uses two
  // digits and the name column uses none. The flags column uses FlagText(0xF0000007), which is
  // "A+W+X+M". The three number columns use the widest 32-bit hex text.
  const QStringList widest[] = {{QStringLiteral("99")}, {}, {qs(FlagText(0xF0000007u))}, {hex}, {hex}, {hex}};
  int columns = 0;
  for (int c = 0; c < 6; ++c) {
    // Each column takes the larger of its fixed width and the width the font needs. columns adds
    // up the final widths so the form can be widened below.
    list_->setColumnWidth(c, std::max(kColumnWidths[c], platform::gui::column_width_for(*list_, c, widest[c], c == 0)));
    columns += list_->columnWidth(c);
  }
  list_->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignCenter);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(20);
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The list stays hidden until Show finds the form's list visible, which happens in the Selected
  // burn mode.
  list_->hide();

  // The lower widgets start at y 0. Show moves them to rows that depend on the form's current
  // height.
  run_ = named(new QCheckBox(qs("Run after burned"), this), "RadRun", 16, 0, 200, 22);
  gauge_ = named(new QProgressBar(this), "TbsGGBurn", 16, 0, kFormWidth - 32, 18);
  gauge_->setRange(0, 100);
  gauge_->hide();
  start_ = named(new QPushButton(qs("Start(&S)"), this), "btnStart", 300, 0, 96, 28);
  cancel_ = named(new QPushButton(qs("Cancel(&C)"), this), "btnCancel", 406, 0, 96, 28);
  for (QPushButton* b : {choose_, start_, cancel_}) b->setAutoDefault(false);
  // The form grows by what the list needs beyond its width, with room for the list's scroll bar.
  const int list_needs = columns + 2 * list_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
  // Worked example: columns summing to 470, plus a 2-pixel frame on each side and a 17-pixel
  // scroll bar, need 491 pixels. The list is 488 wide (520 - 32), so extra is 3.
  const int extra = std::max(0, list_needs - list_->width());
  form_width_ = kFormWidth + extra;
  banner_->setPixmap(BannerPicture(form_width_, 56));
  // Widgets that span the form grow by extra. The right-hand buttons move right by extra instead,
  // so their right margin stays the same.
  for (QWidget* w : std::initializer_list<QWidget*>{banner_, tip_, file_, chips_, modes_, list_, gauge_})
    w->resize(w->width() + extra, w->height());
  for (QWidget* w : std::initializer_list<QWidget*>{choose_, start_, cancel_}) w->move(w->x() + extra, w->y());
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Timer1"));
  // The timer is started and stopped only in Show, to follow the form's timer_enabled.
  timer_->setInterval(kTimerMs);

  // textEdited, unlike textChanged, is not emitted by setText, so Show's own writes never reach
  // EditChanged.
  connect(file_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.EditChanged(text.toStdString()); });
  connect(choose_, &QPushButton::clicked, this, [this] { ChooseFile(); });
  connect(chips_, &QComboBox::activated, this, [this](int index) { form_.ChipSelected(index); });
  connect(modes_, &QComboBox::activated, this, [this](int index) { form_.BurnModeSelected(index); });
  connect(run_, &QCheckBox::clicked, this, [this](bool checked) { form_.RunClicked(checked); });
  // Only the check box in column 0 is passed on. The tick is also copied into shown_rows_, so the
  // next ShowRows finds the drawn rows equal to the form's and does not rebuild the table.
  connect(list_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() != 0) return;
    const bool checked = item->checkState() == Qt::Checked;
    form_.RowChecked(static_cast<std::size_t>(item->row()), checked);
    if (static_cast<std::size_t>(item->row()) < shown_rows_.size()) shown_rows_[item->row()].checked = checked;
  });
  connect(start_, &QPushButton::clicked, this, [this] { form_.Start(); });
  // reject goes through done, which refuses to close while a burn runs.
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(timer_, &QTimer::timeout, this, [this] { form_.TimerTick(); });

  // Create ends with Changed, which has already run Show through the view. The second Show only
  // copies the same state again.
  form_.Create(args);
  Show();
}

FrmFlasher::~FrmFlasher() {
  // If the dialog is destroyed while a burn's wait cursor is still set, the cursor is restored
  // here so the application's override stack stays balanced.
  if (busy_cursor_) QApplication::restoreOverrideCursor();
}

void FrmFlasher::done(int result) {
  // Returning without calling the base leaves the dialog open and exec still running.
  if (form_.burning()) return;
  QDialog::done(result);
}

void FrmFlasher::closeEvent(QCloseEvent* event) {
  if (form_.burning()) {
    // Ignoring the event keeps the window open.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void FrmFlasher::Show() {
  tip_->setText(qs(form_.banner()));
  // The text is written only when it differs, so a Show that changes nothing else leaves the box's
  // cursor where it was. The blocker keeps the write from emitting signals.
  if (file_->text().toStdString() != form_.edit_text()) {
    const QSignalBlocker block(file_);
    file_->setText(qs(form_.edit_text()));
  }
  {
    const QSignalBlocker block(chips_);
    // The items are rebuilt only when their count changes. The current index is set on every Show,
    // and -1 clears the selection.
    if (chips_->count() != static_cast<int>(form_.chip_items().size())) {
      chips_->clear();
      for (const std::string& item : form_.chip_items()) chips_->addItem(qs(item));
    }
    chips_->setCurrentIndex(form_.chip_index());
  }
  {
    const QSignalBlocker block(modes_);
    modes_->setCurrentIndex(form_.burn_mode());
  }
  run_->setChecked(form_.run_checked());
  ShowRows();
  list_->setVisible(form_.list_visible());

  // height is the form's 280 or 390. The buttons sit 48 pixels above the bottom and the gauge 28
  // above them, so at 390 the buttons are at y 342 and the gauge at 314. The run box sits under
  // the list at 292, or at 180 when the list is hidden.
  const int height = form_.height();
  const int bottom = height - 48;
  run_->move(16, form_.list_visible() ? 292 : 180);
  gauge_->move(16, bottom - 28);
  start_->move(start_->x(), bottom);
  cancel_->move(cancel_->x(), bottom);
  setFixedSize(form_width_, height);

  gauge_->setValue(form_.gauge());
  gauge_->setVisible(form_.gauge_visible());
  // The timer changes only when its state differs from the form's, because start() would restart a
  // timer that is already running.
  if (form_.timer_enabled() != timer_->isActive()) form_.timer_enabled() ? timer_->start() : timer_->stop();

  // The file box and the section list are not in this list, so their enabled state does not follow
  // controls_enabled.
  for (QWidget* w : std::initializer_list<QWidget*>{start_, cancel_, choose_, chips_, modes_, run_})
    w->setEnabled(form_.controls_enabled());
  const bool burning = form_.burning();
  // The override cursor is a stack, so busy_cursor_ makes sure each change of burning pushes or
  // pops exactly once.
  if (burning != busy_cursor_) {
    burning ? QApplication::setOverrideCursor(Qt::WaitCursor) : QApplication::restoreOverrideCursor();
    busy_cursor_ = burning;
  }
}

void FrmFlasher::ShowRows() {
  // Rebuilding makes every item anew, so it runs only on the first call or when the form's rows
  // differ from the drawn copy.
  if (rows_shown_ && shown_rows_ == form_.rows()) return;
  // The blocker keeps setItem and setCheckState from firing itemChanged back into RowChecked.
  const QSignalBlocker block(list_);
  shown_rows_ = form_.rows();
  rows_shown_ = true;
  // Setting the count to 0 first drops every old item before the new rows are made.
  list_->setRowCount(0);
  list_->setRowCount(static_cast<int>(shown_rows_.size()));
  for (int r = 0; r < static_cast<int>(shown_rows_.size()); ++r) {
    const SectionRow& row = shown_rows_[r];
    const std::string* texts[] = {&row.no, &row.name, &row.flags, &row.addr, &row.size, &row.offset};
    for (int c = 0; c < 6; ++c) {
      auto* item = new QTableWidgetItem(qs(*texts[c]));
      // Cells can be selected but not edited. Only column 0 adds a check box the user can tick.
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      if (c == 0) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
      }
      if (c == 2) item->setTextAlignment(Qt::AlignCenter);
      list_->setItem(r, c, item);
    }
  }
}

void FrmFlasher::ChooseFile() {
  QFileDialog dialog(this);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(platform::gui::qt_name_filters(kFileFilter).split(QStringLiteral(";;")));
  dialog.setDirectory(qs(form_.DialogFolder()));
  // A cancelled dialog or an empty selection leaves the form as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  form_.FileChosen(dialog.selectedFiles().front().toStdString());
}

// Error boxes get the error icon. Every other kind shows as information, with a single OK button
// and kBoxCaption as the title.
void FrmFlasher::Box(BoxKind kind, const std::string& text) {
  // Through the window's prompt, as TargetCtl's own boxes.
  platform::message_box(text, kBoxCaption, platform::Buttons::Ok,
                        kind == BoxKind::Error ? platform::Icon::Error : platform::Icon::Information);
}

}  // namespace flasher
