/*
 * Builds the Qt windows of ElfView, the main dialog and its key and register sub-dialogs, over
 * models that hold every value and rule. Each dialog creates its widgets, names each after its
 * dialog id, lays them out and connects user signals to model or controller calls. After each call
 * it redraws every control from the model: show_model in CDlgSetKey, show_state through act in
 * CElfViewDlg, and the Add button's enabling in CDlgReg. The main dialog gives the controller two
 * hooks that open the sub-dialogs modally and pass back their results, or nullopt on cancel.
 */
#include "elfview_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/gui/screenshot.h"
#include "platform/gui/text_fit.h"

namespace elfview {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Sets the object name to the id in decimal (1006 becomes "1006") and returns the same pointer, so
// a widget can be created and named in one expression.
template <typename Widget>
Widget* named(Widget* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

// Takes text of at most `bytes` bytes of UTF-8.
class ByteLimit final : public QValidator {
 public:
  ByteLimit(std::size_t bytes, QObject* parent) : QValidator(parent), bytes_(bytes) {}
  // Counts UTF-8 bytes, not characters: with a limit of 8, "abcdefgh" passes, but three three-byte
  // characters (9 bytes) do not. Returning Invalid instead of Intermediate makes the line edit
  // refuse the keystroke outright.
  State validate(QString& input, int&) const override {
    return static_cast<std::size_t>(input.toUtf8().size()) <= bytes_ ? Acceptable : Invalid;
  }

 private:
  std::size_t bytes_;
};

// Hex fields without "0x": hex digits only.
class HexDigits final : public QValidator {
 public:
  using QValidator::QValidator;
  // An empty input passes because the loop never runs; "1F" passes, while "0x1F" fails on the 'x'.
  State validate(QString& input, int&) const override {
    for (const QChar c : input) {
      if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F) return Invalid;
    }
    return Acceptable;
  }
};

// Only the Text role (the text inside editable fields) is changed, on a copy of the widget's
// palette that is then set back.
void paint_text_red(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Text, Qt::red);
  widget->setPalette(palette);
}

}  // namespace

// ---- CDlgSetKey ----------------------------------------------------------------------------

CDlgSetKey::CDlgSetKey(bool enabled, Method method, QWidget* parent) : QDialog(parent), model_(enabled, method) {
  setWindowTitle(QString::fromUtf8(kKeyCaption));
  enable_ = named(new QCheckBox(QString::fromUtf8("启用加密导出"), this), kIdEnable);
  method_ = named(new QComboBox(this), kIdMethod);
  // The items keep kMethodItems' order, and show_model uses the Method value as the item index, so
  // that order must follow the enum.
  for (const char* item : kMethodItems) method_->addItem(QString::fromUtf8(item));
  key_ = named(new QLineEdit(this), kIdKey);
  key_again_ = named(new QLineEdit(this), kIdKeyAgain);
  for (QLineEdit* field : {key_, key_again_}) {
    field->setEchoMode(QLineEdit::Password);
    // Each field gets its own validator parented to it, so the validator is deleted along with the
    // field.
    field->setValidator(new ByteLimit(kMaxKeyBytes, field));
  }
  hint_ = named(new QLabel(this), kIdHint);
  auto* ok = named(new QPushButton(QString::fromUtf8("确　定"), this), 1);
  auto* cancel = named(new QPushButton(QString::fromUtf8("取　消"), this), 2);
  // Enter presses OK, which runs the accept override below and its validation.
  ok->setDefault(true);

  auto* grid = new QGridLayout;
  grid->addWidget(enable_, 0, 0, 1, 3);
  grid->addWidget(new QLabel(QString::fromUtf8("加密方式:"), this), 1, 0);
  grid->addWidget(method_, 1, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Key:"), this), 2, 0);
  grid->addWidget(key_, 2, 1);
  grid->addWidget(hint_, 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("Key again:"), this), 3, 0);
  grid->addWidget(key_again_, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  // clicked and activated fire only on user action, not on the setChecked or setCurrentIndex calls
  // in show_model, so redrawing from the model never loops back into these handlers.
  connect(enable_, &QCheckBox::clicked, this, [this](bool on) {
    model_.set_enabled(on);
    show_model();
  });
  connect(method_, &QComboBox::activated, this, [this](int index) {
    // Item 1 maps to kTripleDes and any other index to kDes.
    model_.select_method(index == 1 ? Method::kTripleDes : Method::kDes);
    show_model();
  });
  connect(ok, &QPushButton::clicked, this, &CDlgSetKey::accept);
  connect(cancel, &QPushButton::clicked, this, &CDlgSetKey::reject);
  // Draws the starting state from the enabled flag and method passed in.
  show_model();
}

// This body runs before QDialog's destructor deletes the child widgets, so key_ and key_again_ are
// still valid here.
CDlgSetKey::~CDlgSetKey() {
  // The fields' copies of the key go with the dialog.
  key_->clear();
  key_again_->clear();
}

void CDlgSetKey::show_model() {
  enable_->setChecked(model_.enabled());
  method_->setCurrentIndex(static_cast<int>(model_.method()));
  hint_->setText(qs(model_.hint()));
  // The method box and both key fields follow fields_enabled, while the enable box itself always
  // stays usable.
  for (QWidget* w : {static_cast<QWidget*>(method_), static_cast<QWidget*>(key_), static_cast<QWidget*>(key_again_)})
    w->setEnabled(model_.fields_enabled());
}

void CDlgSetKey::accept() {
  // The key reaches the model only here, so settings() carries the typed key only after OK.
  model_.set_key(key_->text().toStdString());
  model_.set_key_again(key_again_->text().toStdString());
  // A failed check returns the field to focus: kIdKey focuses the first field and any other id
  // focuses the second. The dialog stays open, and only a passing check closes it as Accepted.
  if (const auto focus = model_.validate()) {
    (*focus == kIdKey ? key_ : key_again_)->setFocus();
    return;
  }
  QDialog::accept();
}

KeySettings CDlgSetKey::settings() const { return {model_.enabled(), model_.method(), model_.key()}; }

// ---- CDlgReg -------------------------------------------------------------------------------

CDlgReg::CDlgReg(const std::vector<_RegCell>& cells, QWidget* parent) : QDialog(parent), model_(cells) {
  setWindowTitle(QString::fromUtf8(kRegCaption));
  address_ = named(new QLineEdit(this), 1002);
  value_ = named(new QLineEdit(this), 1014);
  for (QLineEdit* field : {address_, value_}) {
    // Eight hex digits at most hold one 32-bit value, such as FC00D01C, with the "0x" supplied by
    // the label.
    field->setMaxLength(8);
    field->setValidator(new HexDigits(field));
  }
  // The cycle count ranges from 0 to 255.
  cycle_ = named(new QSpinBox(this), 1015);
  cycle_->setRange(0, 255);
  for (QWidget* field : {static_cast<QWidget*>(address_), static_cast<QWidget*>(value_), static_cast<QWidget*>(cycle_)})
    paint_text_red(field);
  add_button_ = named(new QPushButton(QStringLiteral("Add"), this), 1000);
  auto* remove = named(new QPushButton(QStringLiteral("Delete"), this), 1003);
  auto* ok = named(new QPushButton(QString::fromUtf8("设置"), this), 1);
  auto* cancel = named(new QPushButton(QString::fromUtf8("取消"), this), 2);
  // The list draws model_'s list directly, so adding and deleting through the model shows up
  // without copying rows.
  list_ = named(new CJ_ListCtrlEx(this, &model_.list()), 1001);
  const QString hex = platform::gui::widest_hex32(*list_);
  for (int column : {0, 1}) list_->FitColumn(column, {hex});
  // The list takes at least 290 pixels, or the fitted width of its columns if that is wider.
  list_->setMinimumSize(std::max(290, list_->ColumnsWidth()), 200);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(QStringLiteral("RegAddr: 0x"), this), 0, 0);
  fields->addWidget(address_, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("RegVal: 0x"), this), 1, 0);
  fields->addWidget(value_, 1, 1);
  fields->addWidget(new QLabel(QStringLiteral("Cycle:"), this), 2, 0);
  fields->addWidget(cycle_, 2, 1);
  auto* side = new QVBoxLayout;
  side->addLayout(fields);
  side->addWidget(add_button_);
  side->addWidget(remove);
  side->addStretch();
  side->addWidget(ok);
  side->addWidget(cancel);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(side);

  connect(add_button_, &QPushButton::clicked, this, [this] { add(); });
  // Deleting can change whether another cell may be added, so the Add button is re-checked after
  // every delete as well as every add.
  connect(remove, &QPushButton::clicked, this, [this] {
    model_.delete_selected();
    add_button_->setEnabled(model_.can_add());
  });
  // OK closes without a check of its own; cells() then returns whatever the model holds.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  add_button_->setEnabled(model_.can_add());
}

// The list shows the model, a member that goes before the base class deletes the children.
CDlgReg::~CDlgReg() { delete list_; }

void CDlgReg::add() {
  // The raw field texts and the spin value go to the model, which parses them and decides whether
  // the cell is taken.
  model_.add(address_->text().toStdString(), value_->text().toStdString(), cycle_->value());
  add_button_->setEnabled(model_.can_add());
}

// ---- CElfViewDlg ---------------------------------------------------------------------------

CElfViewDlg::CElfViewDlg(const std::string& program_folder, QWidget* parent)
    : QDialog(parent), controller_(program_folder) {
  // The frame adds the About entry and routes key presses to on_key.
  frame_ = new platform::gui::DialogFrame(this, QStringLiteral("&About ElfView..."), QStringLiteral("About ElfView"),
                                          QStringLiteral("ElfView Version %1").arg(QString::fromUtf8(kVersion)));
  frame_->set_key_handler([this](const QKeyEvent& key) { return on_key(key); });
  // Each hook builds its sub-dialog on the stack with this window as parent and runs it modally.
  // The result is copied out before the dialog is destroyed, and for CDlgSetKey that destruction
  // also clears its key fields.
  controller_.set_dialogs(
      [this](const std::vector<_RegCell>& cells) -> std::optional<std::vector<_RegCell>> {
        CDlgReg dialog(cells, this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.cells();
      },
      [this](bool enabled, Method method) -> std::optional<KeySettings> {
        CDlgSetKey dialog(enabled, method, this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.settings();
      });

  list_ = named(new CJ_ListCtrlEx(this, &controller_.sections()), 1001);
  path_ = named(new QLineEdit(this), 1002);
  auto* browse = named(new QPushButton(QStringLiteral("ELF"), this), 1003);
  difference_ = named(new QCheckBox(QString::fromUtf8("Section与Program差异化处理"), this), 1004);
  list_all_ = named(new QCheckBox(QString::fromUtf8("列出所有Section段"), this), 1005);
  auto* export_button = named(new QPushButton(QString::fromUtf8("导出烧写文件"), this), 1006);
  registers_ = named(new QPushButton(QString::fromUtf8("配置寄存器"), this), 1007);
  normal_ = named(new QRadioButton(QString::fromUtf8("常规列举"), this), 1008);
  burnable_ = named(new QRadioButton(QString::fromUtf8("列举可烧写段"), this), 1009);
  chips_ = named(new QComboBox(this), 1010);
  notice_ = named(new QLabel(this), 1012);
  add_registers_ = named(new QCheckBox(QString::fromUtf8("添加寄存器"), this), 1013);
  auto* refresh = named(new QPushButton(QString::fromUtf8("刷新"), this), 1000);
  auto* quit = named(new QPushButton(QString::fromUtf8("退出"), this), 2);
  // The refresh button is hidden but stays connected, so a click on it still runs refresh_sections
  // through act.
  refresh->hide();
  // Push buttons in a QDialog are auto-default. Switching that off keeps Enter, for example in the
  // path field, from pressing any of these buttons.
  for (QPushButton* b : {browse, export_button, registers_, refresh, quit}) b->setAutoDefault(false);
  QPalette red = notice_->palette();
  // The notice colour has the same components as kNoticeColour.
  red.setColor(QPalette::WindowText, QColor(255, 128, 128));
  notice_->setPalette(red);
  chips_->setMinimumContentsLength(18);
  // The list is at least wide enough for its columns: the numbers, the flags and 32-bit values whole.
  const QString hex = platform::gui::widest_hex32(*list_);
  list_->FitColumn(0, {QStringLiteral("999")});
  list_->FitColumn(2, {QStringLiteral("A+W+X+M")});
  for (int column : {3, 4, 5}) list_->FitColumn(column, {hex});

  auto* top = new QHBoxLayout;
  top->addWidget(path_, 1);
  top->addWidget(browse);
  auto* modes = new QGridLayout;
  modes->addWidget(normal_, 0, 0);
  modes->addWidget(difference_, 0, 1);
  modes->addWidget(list_all_, 0, 2);
  modes->addWidget(burnable_, 1, 0);
  modes->addWidget(new QLabel(QString::fromUtf8("芯片类型:"), this), 1, 1, Qt::AlignRight);
  modes->addWidget(chips_, 1, 2);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(notice_, 1);
  bottom->addWidget(add_registers_);
  bottom->addWidget(registers_);
  bottom->addWidget(export_button);
  bottom->addWidget(quit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(modes);
  layout->addWidget(list_, 1);
  layout->addLayout(bottom);

  // textEdited fires only on typing, not on setText in show_state, so the controller's path is not
  // written back to itself.
  connect(path_, &QLineEdit::textEdited, this, [this](const QString& text) { controller_.set_path(text.toStdString()); });
  connect(browse, &QPushButton::clicked, this, [this] { act([this] { controller_.browse(); }); });
  // The [&] captures of `on` and `index` are safe because act runs the call at once, while the
  // argument is still alive.
  connect(difference_, &QCheckBox::clicked, this, [this](bool on) { act([&] { controller_.set_difference(on); }); });
  connect(list_all_, &QCheckBox::clicked, this, [this](bool on) { act([&] { controller_.set_list_all(on); }); });
  connect(export_button, &QPushButton::clicked, this, [this] { act([this] { controller_.export_burn_file(); }); });
  connect(registers_, &QPushButton::clicked, this, [this] { act([this] { controller_.register_cells(); }); });
  connect(normal_, &QRadioButton::clicked, this, [this] { act([this] { controller_.set_list_mode(0); }); });
  connect(burnable_, &QRadioButton::clicked, this, [this] { act([this] { controller_.set_list_mode(1); }); });
  connect(chips_, &QComboBox::activated, this, [this](int index) { act([&] { controller_.select_chip(index); }); });
  connect(add_registers_, &QCheckBox::clicked, this, [this](bool on) { act([&] { controller_.set_add_registers(on); }); });
  connect(refresh, &QPushButton::clicked, this, [this] { act([this] { controller_.refresh_sections(); }); });
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);

  // init fills the chip list, so the combo box is filled only after it, and show_state comes last
  // so chip_index can select an item that now exists.
  controller_.init();
  // The list takes at least 500 pixels, or its columns' total width if that is wider.
  list_->setMinimumSize(std::max(500, list_->ColumnsWidth()), 260);
  for (const std::string& chip : controller_.chips()) chips_->addItem(qs(chip));
  show_state();
}

// The list shows the controller's model, which goes before the base class deletes the children.
CElfViewDlg::~CElfViewDlg() { delete list_; }

template <typename Call>
void CElfViewDlg::act(Call call) {
  // A controller call may change more than the control that was used, so the whole window is
  // redrawn after every call, not just that control.
  call();
  show_state();
}

void CElfViewDlg::show_state() {
  setWindowTitle(qs(controller_.title()));
  // setText moves the cursor to the end, so it is skipped when the text already matches, leaving
  // the user's editing position alone.
  if (path_->text() != qs(controller_.path())) path_->setText(qs(controller_.path()));
  // setChecked does not emit clicked, so drawing the state never calls the controller again.
  difference_->setChecked(controller_.difference());
  list_all_->setChecked(controller_.list_all());
  normal_->setChecked(controller_.list_mode() == 0);
  burnable_->setChecked(controller_.list_mode() == 1);
  burnable_->setEnabled(controller_.burnable_radio_enabled());
  difference_->setEnabled(controller_.options_enabled());
  list_all_->setEnabled(controller_.options_enabled());
  chips_->setEnabled(controller_.chip_combo_enabled());
  // An index of -1 leaves the combo box with no chip selected.
  chips_->setCurrentIndex(controller_.chip_index());
  add_registers_->setChecked(controller_.add_registers());
  registers_->setVisible(controller_.register_button_visible());
  notice_->setText(qs(controller_.notice()));
}

bool CElfViewDlg::on_key(const QKeyEvent& key) {
  const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
  // Both Ctrl and Alt must be held; extra modifiers are not checked and do not stop the match.
  if ((key.modifiers() & both) != both) return false;
  if (key.key() == Qt::Key_1) {
    act([this] { controller_.hot_key(HotKey::kCtrlAlt1); });
    // The key counts as consumed whatever hot_key returns.
    return true;
  }
  if (key.key() == Qt::Key_H) {
    act([this] { controller_.hot_key(HotKey::kCtrlAltH); });
    return true;
  }
  return false;
}

bool write_screenshots(CElfViewDlg& main, const std::string& folder) {
  // The main dialog is shot first, in the state its constructor left it.
  bool ok = platform::gui::save_screenshot(main, folder, QStringLiteral("ElfView"));
  const Encryption& encryption = main.controller().encryption();
  CDlgSetKey key(true, encryption.method(), &main);
  // Placing the call before "&& ok" means each picture is still attempted after an earlier one
  // failed; the result is true only if all succeed.
  ok = platform::gui::save_screenshot(key, folder, QStringLiteral("CDlgSetKey")) && ok;
  // The register dialog shows the two guard registers with value 0 and the code-end register with
  // 1024, the same value CodeEndAddress gives when no record is ticked.
  CDlgReg reg({{kGuardRegister0, 0, 0}, {kGuardRegister1, 0, 0}, {kCodeEndRegister, 1024, 0}}, &main);
  ok = platform::gui::save_screenshot(reg, folder, QStringLiteral("CDlgReg")) && ok;
  return ok;
}

}  // namespace elfview
