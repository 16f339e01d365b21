/*
 * Routes message boxes and file choices to a replaceable Prompt and FileChooser held in atomic
 * pointers. By default a message is only logged and answered with the choice that commits to
 * nothing, and every file choice comes back empty.
 */
#include "platform/prompt.h"

#include <atomic>

#include "platform/debug_output.h"

namespace platform {
namespace {

class UnattendedPrompt final : public Prompt {
 public:
  Answer show(const std::string& text, const std::string& caption, Buttons buttons) override {
    debug_output("[" + caption + "] " + text + "\n");
    switch (buttons) {
      case Buttons::Ok: return Answer::Ok;
      case Buttons::OkCancel: return Answer::Cancel;
      case Buttons::YesNo: return Answer::No;
    }
    // Reached only for a Buttons value outside the three cases, which also gets the cancelling
    // answer.
    return Answer::Cancel;
  }
};

class CancellingChooser final : public FileChooser {
 public:
  std::string choose_file(const std::string&, const std::string&) override { return {}; }
};

UnattendedPrompt unattended;
CancellingChooser cancelling;
std::atomic<Prompt*> current_prompt{&unattended};
std::atomic<FileChooser*> current_chooser{&cancelling};

}  // namespace

Answer Prompt::show(const std::string& text, const std::string& caption, Buttons buttons, Icon) {
  return show(text, caption, buttons);
}

// A chooser that does not override this cancels every save choice.
std::string FileChooser::choose_save_file(const std::string&, const std::string&, const std::string&) { return {}; }

Answer message_box(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) {
  return current_prompt.load()->show(text, caption, buttons, icon);
}

// The pointer is stored, not owned: the caller's object must outlive its use, and null brings back
// the unattended prompt.
void set_prompt(Prompt* prompt) { current_prompt = prompt ? prompt : &unattended; }

std::string choose_file(const std::string& title, const std::string& filter) {
  return current_chooser.load()->choose_file(title, filter);
}

std::string choose_save_file(const std::string& default_name, const std::string& default_extension,
                             const std::string& filter) {
  return current_chooser.load()->choose_save_file(default_name, default_extension, filter);
}

void set_file_chooser(FileChooser* chooser) { current_chooser = chooser ? chooser : &cancelling; }

}  // namespace platform
