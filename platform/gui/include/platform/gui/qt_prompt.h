// Message boxes and file choosers drawn by Qt, for the dialog programs. A program creates one
// QtPrompt after its QApplication; from then on platform::message_box, choose_file and
// choose_save_file show Qt windows. They run on the GUI thread also when called from a worker
// thread: the worker waits for the user's answer (so the GUI thread must not wait for that
// worker meanwhile).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

#include "platform/export.h"
#include "platform/prompt.h"

namespace platform::gui {

class TK_EXPORT QtPrompt final : public Prompt, public FileChooser {
 public:
  // Installs itself as the process's prompt and file chooser; the destructor returns both to
  // the defaults. `owner` is the window the boxes are centred on and block.
  explicit QtPrompt(QWidget* owner = nullptr);
  ~QtPrompt() override;
  QtPrompt(const QtPrompt&) = delete;
  QtPrompt& operator=(const QtPrompt&) = delete;

  void set_owner(QWidget* owner);

  Answer show(const std::string& text, const std::string& caption, Buttons buttons) override;
  Answer show(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) override;
  std::string choose_file(const std::string& title, const std::string& filter) override;
  std::string choose_save_file(const std::string& default_name, const std::string& default_extension,
                               const std::string& filter) override;

 private:
  QPointer<QWidget> owner_;
};

// A filter of description|patterns pairs ("Elf file (*.elf;*.axf)|*.elf;*.axf|All Files
// (*.*)|*.*||") as Qt's name filters ("Elf file (*.elf *.axf);;All Files (*)"): the patterns are
// taken from the pattern field, "*.*" stands for every file name.
TK_EXPORT QString qt_name_filters(const std::string& filter);

}  // namespace platform::gui
