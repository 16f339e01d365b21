/*
 * Builds SqiWriter's Qt dialogs as thin views over models: CDlgAddFile over AddFileModel,
 * CDlgUnDAT over MergeModel, and CSqiWriterDlg over a Controller. Each edit of a text field passes
 * its text to the model at once. Each button goes through act, which runs one model call and then
 * copies the model's state back into the widgets with show_model or show_state. Controller events
 * may arrive on other threads, and here moves them onto the dialog's thread before they touch
 * widgets. Widgets and menu actions carry numeric ids as their object names.
 */
#include "sqiwriter_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/gui/screenshot.h"
#include "platform/gui/text_fit.h"
#include "sqiwriter/texts.h"

namespace sqiwriter {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(const char* text) { return QString::fromUtf8(text); }

template <typename Widget>
Widget* named(Widget* widget, int id) {
  // The id becomes the object name as decimal text; for example, 1000 becomes "1000".
  widget->setObjectName(QString::number(id));
  return widget;
}

// A row of buttons at the right.
QHBoxLayout* button_row(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}

QPushButton* button(QWidget* parent, const char* text, int id) {
  auto* b = named(new QPushButton(qs(text), parent), id);
  // Without auto-default a focused button does not take over Enter, which stays with the dialog's
  // default button, if any.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// ---- CDlgBurnMode --------------------------------------------------------------------------

CDlgBurnMode::CDlgBurnMode(int mode, QWidget* parent) : QDialog(parent) {
  setWindowTitle(qs(text::kModeCaption));
  modes_ = named(new QComboBox(this), 1008);
  modes_->addItem(qs(text::kMode0));
  modes_->addItem(qs(text::kMode1));
  // A mode outside the list falls back to index 1; for example, -1 or 5 shows the second mode.
  modes_->setCurrentIndex(mode >= 0 && mode < modes_->count() ? mode : 1);
  // Wide enough for either mode's text whole in this platform's font.
  for (int i = 0; i < modes_->count(); ++i)
    modes_->setMinimumWidth(std::max(modes_->minimumWidth(), platform::gui::width_for_text(*modes_, modes_->itemText(i))));
  auto* ok = named(new QPushButton(qs(text::kOk), this), 1);
  auto* cancel = named(new QPushButton(qs(text::kCancel), this), 2);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(qs(text::kModeLabel), this));
  row->addWidget(modes_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(button_row({ok, cancel}));
}

// The combo box index is the mode number, as the items are added in mode order.
int CDlgBurnMode::mode() const { return modes_->currentIndex(); }

// ---- CDlgAddFile ---------------------------------------------------------------------------

CDlgAddFile::CDlgAddFile(const std::string& address_column, const std::string& path, QWidget* parent)
    : QDialog(parent), model_(address_column, path) {
  setWindowTitle(qs(text::kAddCaption));
  address_ = named(new QLineEdit(this), 1000);
  // Eight hex digits is the most that parse_hex_address keeps whole.
  address_->setMaxLength(8);
  path_ = named(new QLineEdit(this), 1002);
  path_->setMinimumWidth(300);
  auto* browse = button(this, text::kBrowse, 1001);
  auto* ok = named(new QPushButton(qs(text::kOk), this), 1);
  auto* cancel = named(new QPushButton(qs(text::kCancel), this), 2);
  ok->setDefault(true);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(qs(text::kAddressLabel), this), 0, 0);
  grid->addWidget(address_, 0, 1);
  grid->addWidget(new QLabel(qs(text::kAddressHint), this), 0, 2, 1, 2);
  grid->addWidget(new QLabel(qs(text::kPathLabel), this), 1, 0);
  grid->addWidget(path_, 1, 1, 1, 2);
  grid->addWidget(browse, 1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(button_row({ok, cancel}));

  // textEdited fires only on user edits, not on setText, so show_model writing the model's text
  // back does not feed into the model again.
  connect(address_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.set_address(t.toStdString()); });
  connect(path_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.set_path(t.toStdString()); });
  connect(browse, &QPushButton::clicked, this, [this] {
    model_.browse();
    show_model();
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  show_model();
}

void CDlgAddFile::show_model() {
  // Text is set only when it differs, so a refresh does not reset the cursor while the user types.
  if (address_->text() != qs(model_.address())) address_->setText(qs(model_.address()));
  if (path_->text() != qs(model_.path())) path_->setText(qs(model_.path()));
  address_->setEnabled(model_.address_enabled());
}

void CDlgAddFile::accept() {
  // confirm may read the kind again and show a message; the fields are refreshed either way, and
  // the dialog closes only when confirm passes.
  const bool ok = model_.confirm();
  show_model();
  if (ok) QDialog::accept();
}

// ---- CDlgUnDAT -----------------------------------------------------------------------------

CDlgUnDAT::CDlgUnDAT(QWidget* parent)
    : QDialog(parent),
      model_(
          [this](const std::string& address_column, const std::string& path) -> std::optional<AddedFile> {
            // The item dialog runs modally over this one; a cancel gives nullopt, which add and
            // modify treat as no change.
            CDlgAddFile dialog(address_column, path, this);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.result();
          },
          [this](const std::string& folder) { opener_.open(folder); }) {
  setWindowTitle(qs(text::kMergeCaption));
  // The help text's CRLF line ends become plain LF for the label.
  auto* help = named(new QLabel(qs(text::kMergeHelp).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this), 1010);
  entry_ = named(new QLineEdit(this), 1000);
  entry_->setMaxLength(8);
  output_ = named(new QLineEdit(this), 1002);
  auto* browse = button(this, text::kBrowse, 1001);
  // The list view is given a pointer to the model's list, so model changes show without copying
  // rows.
  list_ = named(new CJ_ListCtrlEx(this, &model_.list()), 1011);
  list_->setMinimumSize(430, 200);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* merge = button(this, text::kMergeOk, 1);
  auto* quit = button(this, text::kExit, 2);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(qs(text::kEntryLabel), this), 0, 0);
  fields->addWidget(entry_, 0, 1);
  fields->addWidget(new QLabel(qs(text::kOutputLabel), this), 1, 0);
  fields->addWidget(output_, 1, 1);
  fields->addWidget(browse, 1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(help);
  layout->addLayout(fields);
  layout->addWidget(list_, 1);
  layout->addLayout(button_row({merge, quit}));

  connect(entry_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.set_entry(t.toStdString()); });
  connect(output_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.set_output(t.toStdString()); });
  connect(browse, &QPushButton::clicked, this, [this] { act([this] { model_.choose_output(); }); });
  // The merge button goes to accept, which this class overrides to merge without closing.
  connect(merge, &QPushButton::clicked, this, &QDialog::accept);
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    // indexAt gives row -1 over empty space; row commands are then disabled, since row_clicked is
    // false.
    fill_menu(menu, list_->indexAt(pos).row());
    menu.exec(list_->viewport()->mapToGlobal(pos));
  });
  connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    model_.set_clicked_row(index.row());
    // A double-click on a row opens the item dialog for that row, like Modify in the menu.
    if (model_.row_clicked()) act([this] { model_.modify(); });
  });
  show_model();
}

// The list shows the model, a member that goes before the base class deletes the children.
CDlgUnDAT::~CDlgUnDAT() { delete list_; }

void CDlgUnDAT::fill_menu(QMenu& menu, int row) {
  // The row under the menu becomes the clicked row before the enabled states are read from the
  // model.
  model_.set_clicked_row(row);
  auto item = [&](const char* label, int command, bool enabled, void (MergeModel::*call)()) {
    // Each action runs its member of MergeModel through act, so the entry and output fields are
    // refreshed afterwards.
    QAction* action = menu.addAction(qs(label), this, [this, call] { act([this, call] { (model_.*call)(); }); });
    action->setObjectName(QString::number(command));
    action->setEnabled(enabled);
  };
  const bool clicked = model_.row_clicked();
  const bool formatted = model_.clicked_formatted();
  item(text::kMenuExplore, 32785, clicked, &MergeModel::explore);
  item(text::kMenuAdd, 32773, true, &MergeModel::add);
  item(text::kMenuDelete, 32775, clicked, &MergeModel::remove);
  item(text::kMenuClear, 32777, true, &MergeModel::clear);
  item(text::kMenuModify, 32779, clicked, &MergeModel::modify);
  // View Entry and Use Entry are offered only on formatted rows, the only ones with an entry word.
  item(text::kMenuViewEntry, 32784, formatted, &MergeModel::view_entry);
  item(text::kMenuUseEntry, 32783, formatted, &MergeModel::use_entry);
}

// Enter and the merge button merge but keep the dialog open, whether or not the merge succeeds;
// only Exit closes it.
void CDlgUnDAT::accept() { act([this] { model_.merge(); }); }

template <typename Call>
void CDlgUnDAT::act(Call call) {
  call();
  show_model();
}

void CDlgUnDAT::show_model() {
  if (entry_->text() != qs(model_.entry())) entry_->setText(qs(model_.entry()));
  if (output_->text() != qs(model_.output())) output_->setText(qs(model_.output()));
}

// ---- CSqiWriterDlg -------------------------------------------------------------------------

CSqiWriterDlg::CSqiWriterDlg(DeviceCalls calls, const std::string& program_folder, const std::string& working_folder,
                             QWidget* parent)
    : QDialog(parent),
      controller_(calls, program_folder, working_folder,
                  Controller::Events{
                      [this](const std::string& line) {
                        // The line is converted on the calling thread and captured by value,
                        // because the posted call may run after the caller's string is gone.
                        const QString shown = qs(line);
                        here([this, shown] { append(shown); });
                      },
                      [this] { log_->clear(); },
                      [this] { here([this] { show_state(); }); },
                  }) {
  setWindowTitle(qs(text::kCaption));
  frame_ = new platform::gui::DialogFrame(this, qs(text::kAboutEntry), qs(text::kAboutTitle), qs(text::kAboutText));
  // Key presses go to on_key first; it returns whether it handled the key.
  frame_->set_key_handler([this](const QKeyEvent& key) { return on_key(key); });

  inner_ = named(new QLineEdit(this), 1000);
  inner_browse_ = button(this, text::kBrowse, 1001);
  outer_ = named(new QLineEdit(this), 1002);
  outer_browse_ = button(this, text::kBrowse, 1003);
  for (QLineEdit* edit : {inner_, outer_}) {
    // The paths are read-only and change only through the browse buttons, via the controller.
    edit->setReadOnly(true);
    edit->setMinimumWidth(320);
  }
  inner_check_ = named(new QCheckBox(qs(text::kInnerCheck), this), 1012);
  outer_check_ = named(new QCheckBox(qs(text::kOuterCheck), this), 1013);
  burn_ = button(this, text::kBurn, 1004);
  log_ = named(new QListWidget(this), 1006);
  // The scroll bar is always shown, so the log's width does not jump when it first overflows.
  log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_->setMinimumHeight(200);
  erase_ = button(this, text::kErase, 1007);
  merge_ = button(this, text::kMergeButton, 1009);
  exit_ = button(this, text::kExit, 2);

  auto* data = new QGroupBox(qs(text::kGroupData), this);
  auto* files = new QGridLayout(data);
  files->addWidget(inner_check_, 0, 0);
  files->addWidget(inner_, 0, 1);
  files->addWidget(inner_browse_, 0, 2);
  files->addWidget(outer_check_, 1, 0);
  files->addWidget(outer_, 1, 1);
  files->addWidget(outer_browse_, 1, 2);
  auto* actions = new QGroupBox(qs(text::kGroupActions), this);
  auto* action_row = new QHBoxLayout(actions);
  action_row->addWidget(burn_);
  action_row->addWidget(erase_);
  action_row->addWidget(merge_);
  action_row->addStretch();
  action_row->addWidget(exit_);
  auto* info = new QGroupBox(qs(text::kGroupInfo), this);
  auto* info_layout = new QVBoxLayout(info);
  info_layout->addWidget(log_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(data);
  layout->addWidget(actions);
  layout->addWidget(info, 1);

  connect(inner_browse_, &QPushButton::clicked, this, [this] { act([this] { controller_.browse(true); }); });
  connect(outer_browse_, &QPushButton::clicked, this, [this] { act([this] { controller_.browse(false); }); });
  connect(inner_check_, &QCheckBox::toggled, this, [this](bool on) { controller_.set_inner_check(on); });
  connect(outer_check_, &QCheckBox::toggled, this, [this](bool on) { controller_.set_outer_check(on); });
  connect(burn_, &QPushButton::clicked, this, [this] { act([this] { controller_.start_burn(); }); });
  connect(erase_, &QPushButton::clicked, this, [this] { act([this] { controller_.clear_erase_flag(); }); });
  connect(merge_, &QPushButton::clicked, this, [this] {
    CDlgUnDAT merge(this);
    merge.exec();
  });
  // Exit goes through reject and so through done, where the controller may refuse the close.
  connect(exit_, &QPushButton::clicked, this, &QDialog::reject);

  // init runs only after every widget and connection exists, because its events may write to the
  // log; show_state then copies the initial state.
  controller_.init();
  show_state();
}

// The controller is joined first, so none of its work outlives the widgets its events update.
CSqiWriterDlg::~CSqiWriterDlg() { controller_.join(); }

void CSqiWriterDlg::done(int result) {
  // When controller_.exit() refuses, the dialog stays open. Exit, Escape and closing the window
  // all reach done through reject.
  if (!controller_.exit()) return;
  QDialog::done(result);
}

template <typename Call>
void CSqiWriterDlg::act(Call call) {
  call();
  show_state();
}

void CSqiWriterDlg::here(std::function<void()> fn) {
  // Runs fn at once on the dialog's own thread and otherwise posts it there, so widgets are
  // touched only from their own thread.
  if (QThread::currentThread() == thread()) fn();
  else platform::gui::post(this, std::move(fn));
}

void CSqiWriterDlg::append(const QString& line) {
  log_->addItem(line);
  // Selecting the last row scrolls the log so the newest line stays visible.
  log_->setCurrentRow(log_->count() - 1);
}

void CSqiWriterDlg::show_state() {
  if (inner_->text() != qs(controller_.inner_path())) inner_->setText(qs(controller_.inner_path()));
  if (outer_->text() != qs(controller_.outer_path())) outer_->setText(qs(controller_.outer_path()));
  inner_check_->setChecked(controller_.inner_check());
  outer_check_->setChecked(controller_.outer_check());
  // Enabled states are taken from the controller on each refresh, so the buttons follow its state
  // after every action.
  burn_->setEnabled(controller_.burn_enabled());
  inner_browse_->setEnabled(controller_.browse_enabled());
  outer_browse_->setEnabled(controller_.browse_enabled());
  erase_->setVisible(controller_.erase_visible());
  erase_->setEnabled(controller_.erase_enabled());
  exit_->setEnabled(controller_.can_close());
}

bool CSqiWriterDlg::on_key(const QKeyEvent& key) {
  // Only Ctrl and Alt are compared, so Shift is ignored; for example, Ctrl+Alt+Shift+B also opens
  // the mode dialog.
  const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  if (mods == Qt::ControlModifier && key.key() == Qt::Key_1) {
    act([this] { controller_.toggle_erase_button(); });
    return true;
  }
  // Any other key needs exactly Ctrl+Alt, and without it the key passes on unhandled.
  if (mods != (Qt::ControlModifier | Qt::AltModifier)) return false;
  if (key.key() == Qt::Key_B) {
    CDlgBurnMode dialog(controller_.burn_mode(), this);
    // The mode is applied only when the dialog is accepted; capturing by reference is fine because
    // act runs the call at once.
    if (dialog.exec() == QDialog::Accepted) act([&] { controller_.choose_mode(dialog.mode()); });
    return true;
  }
  if (key.key() == Qt::Key_H) {
    controller_.show_help();
    return true;
  }
  return false;
}

// Each dialog is saved even if an earlier save failed, because each save is called before the &&
// with ok; the result is false if any save failed.
bool write_screenshots(CSqiWriterDlg& main, const std::string& folder) {
  bool ok = platform::gui::save_screenshot(main, folder, QStringLiteral("SqiWriter"));
  CDlgBurnMode mode(main.controller().burn_mode(), &main);
  ok = platform::gui::save_screenshot(mode, folder, QStringLiteral("CDlgBurnMode")) && ok;
  CDlgUnDAT merge(&main);
  ok = platform::gui::save_screenshot(merge, folder, QStringLiteral("CDlgUnDAT")) && ok;
  CDlgAddFile item({}, {}, &main);
  return platform::gui::save_screenshot(item, folder, QStringLiteral("CDlgAddFile")) && ok;
}

}  // namespace sqiwriter
