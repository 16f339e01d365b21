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

class TK_EXPORT Prompt {
 public:
  virtual ~Prompt() = default;
  virtual Answer show(const std::string& text, const std::string& caption, Buttons buttons) = 0;
};

// Shows a message or asks a question through the current prompt. The default prompt answers Ok
// to Ok, Cancel to OkCancel and No to YesNo.
TK_EXPORT Answer message_box(const std::string& text, const std::string& caption, Buttons buttons = Buttons::Ok);

// Makes `prompt` current; nullptr returns to the default. The caller keeps it alive while set.
TK_EXPORT void set_prompt(Prompt* prompt);

// A file chooser, for the places where a user picks a file to open. The default chooses nothing.
class TK_EXPORT FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen path, or "" when the user cancelled.
  virtual std::string choose_file(const std::string& title, const std::string& filter) = 0;
};

TK_EXPORT std::string choose_file(const std::string& title, const std::string& filter);
TK_EXPORT void set_file_chooser(FileChooser* chooser);

}  // namespace platform
