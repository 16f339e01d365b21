// A prompt for TargetCtl's tests: records every message box (text, caption, buttons, icon) and
// gives the scripted answers in order, then Ok.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/prompt.h"

namespace tctest {

struct Shown {
  std::string text, caption;
  platform::Buttons buttons;
  platform::Icon icon;
  bool operator==(const Shown&) const = default;
};

class PromptRecorder : public platform::Prompt {
 public:
  PromptRecorder() { platform::set_prompt(this); }
  ~PromptRecorder() override { platform::set_prompt(nullptr); }
  PromptRecorder(const PromptRecorder&) = delete;
  PromptRecorder& operator=(const PromptRecorder&) = delete;

  platform::Answer show(const std::string& text, const std::string& caption, platform::Buttons buttons) override {
    return show(text, caption, buttons, platform::Icon::None);
  }
  platform::Answer show(const std::string& text, const std::string& caption, platform::Buttons buttons,
                        platform::Icon icon) override {
    shown.push_back({text, caption, buttons, icon});
    if (answers.empty()) return platform::Answer::Ok;
    const platform::Answer a = answers.front();
    answers.pop_front();
    return a;
  }

  std::vector<Shown> shown;
  std::deque<platform::Answer> answers;
};

}  // namespace tctest
