// Message boxes and questions to the user. A program with a window installs its own prompt; the
// default never waits for a user: it writes the text to the debug output and gives the default
// answer.
#pragma once

#include "platform/export.h"

#include <memory>
#include <string>

namespace platform {

enum class Answer { Ok, Cancel, Yes, No };

enum class Buttons { Ok, OkCancel, YesNo };

// The symbol a message box shows beside its text.
enum class Icon { None, Exclamation, Information, Error };

class TK_EXPORT Prompt {
 public:
  virtual ~Prompt() = default;
  virtual Answer show(const std::string& text, const std::string& caption, Buttons buttons) = 0;
  // A prompt that can show the icon overrides this one; by default the icon is left out.
  virtual Answer show(const std::string& text, const std::string& caption, Buttons buttons, Icon icon);
};

// Shows a message or asks a question through the current prompt. The default prompt answers Ok
// to Ok, Cancel to OkCancel and No to YesNo.
TK_EXPORT Answer message_box(const std::string& text, const std::string& caption, Buttons buttons = Buttons::Ok,
                             Icon icon = Icon::None);

// Makes `prompt` current; nullptr returns to the default. The caller keeps it alive while set.
TK_EXPORT void set_prompt(Prompt* prompt);

// A file chooser, for the places where a user picks a file to open or to save to. The default
// chooses nothing.
class TK_EXPORT FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen path, or "" when the user cancelled.
  virtual std::string choose_file(const std::string& title, const std::string& filter) = 0;

  // The path to save to, or "" when the user cancelled; the user confirmed replacing an existing
  // file. `default_name` is offered first; `default_extension` ("*.dat") is added to a name
  // typed without one. By default nothing is chosen.
  virtual std::string choose_save_file(const std::string& default_name, const std::string& default_extension,
                                       const std::string& filter);
};

// `filter` pairs descriptions and patterns with '|': "Elf file (*.elf;*.axf)|*.elf;*.axf|All
// Files (*.*)|*.*||".
TK_EXPORT std::string choose_file(const std::string& title, const std::string& filter);
TK_EXPORT std::string choose_save_file(const std::string& default_name, const std::string& default_extension,
                                       const std::string& filter);
TK_EXPORT void set_file_chooser(FileChooser* chooser);

}  // namespace platform
