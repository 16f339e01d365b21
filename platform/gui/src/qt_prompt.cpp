/*
 * Implements the program's message-box and file-chooser interfaces with Qt widgets. The
 * constructor registers the object through set_prompt and set_file_chooser, and the destructor
 * sets both to null. Each dialog is built and run on the GUI thread through on_gui_thread, so a
 * caller on another thread blocks until the user answers. Dialogs are modal on the owner, held as
 * a guarded pointer, so a destroyed owner leaves them without a parent. qt_name_filters converts
 * filters written as description|patterns pairs into Qt's name-filter strings.
 */
#include "platform/gui/qt_prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <utility>

namespace platform::gui {
namespace {

// Runs `work` on the GUI thread and gives its result; a call from another thread waits for it.
template <typename Work>
auto on_gui_thread(Work work) -> decltype(work()) {
  // On the GUI thread the work runs directly, since a blocking queued call to the thread itself
  // would deadlock.
  if (QThread::currentThread() == qApp->thread()) return work();
  // The result needs a default value; capturing it by reference holds because invokeMethod returns
  // only after the lambda has run.
  decltype(work()) result{};
  QMetaObject::invokeMethod(qApp, [&] { result = work(); }, Qt::BlockingQueuedConnection);
  return result;
}

QMessageBox::Icon qt_icon(Icon icon) {
  switch (icon) {
    case Icon::Exclamation: return QMessageBox::Warning;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::None: break;
  }
  return QMessageBox::NoIcon;
}

QString shown_text(const std::string& text) {
  // Windows line ends become single newlines, so the box shows no stray carriage returns.
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

QtPrompt::QtPrompt(QWidget* owner) : owner_(owner) {
  set_prompt(this);
  set_file_chooser(this);
}

QtPrompt::~QtPrompt() {
  set_prompt(nullptr);
  set_file_chooser(nullptr);
}

void QtPrompt::set_owner(QWidget* owner) { owner_ = owner; }

Answer QtPrompt::show(const std::string& text, const std::string& caption, Buttons buttons) {
  return show(text, caption, buttons, Icon::None);
}

Answer QtPrompt::show(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) {
  return on_gui_thread([&] {
    QMessageBox::StandardButtons shown = QMessageBox::Ok;
    // Buttons::Ok keeps the single Ok button set above.
    if (buttons == Buttons::OkCancel) shown = QMessageBox::Ok | QMessageBox::Cancel;
    if (buttons == Buttons::YesNo) shown = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(qt_icon(icon), QString::fromStdString(caption), shown_text(text), shown, owner_.data());
    switch (box.exec()) {
      case QMessageBox::Ok: return Answer::Ok;
      case QMessageBox::Yes: return Answer::Yes;
      case QMessageBox::No: return Answer::No;
      case QMessageBox::Cancel: return Answer::Cancel;
      // Closed without a button: as its escape button would answer.
      default: return buttons == Buttons::Ok ? Answer::Ok : buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
  });
}

std::string QtPrompt::choose_file(const std::string& title, const std::string& filter) {
  return on_gui_thread([&] {
    QFileDialog dialog(owner_.data(), QString::fromStdString(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(qt_name_filters(filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts));
    // A cancelled dialog or an empty selection gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    return dialog.selectedFiles().first().toStdString();
  });
}

std::string QtPrompt::choose_save_file(const std::string& default_name, const std::string& default_extension,
                                       const std::string& filter) {
  return on_gui_thread([&] {
    QFileDialog dialog(owner_.data());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(qt_name_filters(filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts));
    // Leading '*' and '.' are stripped, so "*.elf", ".elf" and "elf" all become the suffix "elf",
    // which Qt appends to a name typed without one.
    QString suffix = QString::fromStdString(default_extension);
    while (suffix.startsWith(QLatin1Char('*')) || suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(QString::fromStdString(default_name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    return dialog.selectedFiles().first().toStdString();
  });
}

QString qt_name_filters(const std::string& filter) {
  const QStringList fields = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Walks the fields in description/pattern pairs, and an unpaired last field is ignored. For
  // example, "ELF files (*.elf)|*.elf;*.axf|All files|*.*" gives "ELF files (*.elf *.axf);;All
  // files (*)".
  for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
    QString description = fields[i];
    const QString& patterns = fields[i + 1];
    // An empty pair, as a trailing "||" makes, ends the list.
    if (description.isEmpty() && patterns.isEmpty()) break;
    const qsizetype bracket = description.indexOf(QLatin1Char('('));
    // The description's own bracketed list is dropped, so the patterns field alone decides what is
    // shown.
    if (bracket >= 0) description.truncate(bracket);
    // "*.*" becomes "*" so files without an extension match as well.
    QStringList shown;
    for (const QString& pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts))
      shown << (pattern.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*") : pattern.trimmed());
    filters << description.trimmed() + QStringLiteral(" (") + shown.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

}  // namespace platform::gui
