// A prompt and file chooser for tests: installs itself as the process's prompt and file chooser
// while it lives, records every box shown and every file asked for, and answers from scripted
// queues. Boxes may be shown from any thread.
#pragma once

#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "platform/prompt.h"

namespace testsupport {

// One box as it was shown.
struct Shown {
  std::string text, caption;
  platform::Buttons buttons = platform::Buttons::Ok;
  platform::Icon icon = platform::Icon::None;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s);

class RecordingPrompt final : public platform::Prompt, public platform::FileChooser {
 public:
  RecordingPrompt();
  ~RecordingPrompt() override;
  RecordingPrompt(const RecordingPrompt&) = delete;
  RecordingPrompt& operator=(const RecordingPrompt&) = delete;

  platform::Answer show(const std::string& text, const std::string& caption, platform::Buttons buttons) override;
  platform::Answer show(const std::string& text, const std::string& caption, platform::Buttons buttons,
                        platform::Icon icon) override;
  std::string choose_file(const std::string& title, const std::string& filter) override;
  std::string choose_save_file(const std::string& name, const std::string& extension, const std::string& filter) override;

  // The next question (Yes/No or Ok/Cancel) gets the first queued answer. With none queued a
  // Yes/No question is answered No and an Ok/Cancel one Cancel, as a user who declines; a box
  // with only Ok is answered Ok and takes nothing from the queue.
  void answer(platform::Answer a);
  // The next open or save chooser gets the first queued path; with none queued it is cancelled ("").
  void answer_open(std::string path);
  void answer_save(std::string path);
  // Called with each box as it is shown, on the showing thread, before it is answered.
  void on_show(std::function<void(const Shown&)> callback);

  // The boxes shown so far; take() also forgets them.
  std::vector<Shown> shown() const;
  std::vector<Shown> take();
  // Every chooser asked for, answered or not: "title|filter" and "name|extension|filter".
  std::vector<std::string> open_requests() const;
  std::vector<std::string> save_requests() const;

 private:
  mutable std::mutex mutex_;
  std::function<void(const Shown&)> on_show_;
  std::vector<Shown> shown_;
  std::deque<platform::Answer> answers_;
  std::deque<std::string> open_answers_, save_answers_;
  std::vector<std::string> open_requests_, save_requests_;
};

}  // namespace testsupport
