/*
 * Implements the recording prompt: the constructor installs the object as the process's prompt and
 * file chooser, and the destructor removes it. Every member keeps its state under one mutex. A box
 * is handed to the on_show callback, recorded, then answered according to its buttons from the
 * answer queue. Each chooser call records its request string and pops the next queued path.
 */
#include "recording_prompt.h"

#include <ostream>
#include <utility>

namespace testsupport {
namespace {

// Pops the front of a queue, or returns `none` when it is empty; it takes no lock, so its callers
// hold mutex_.
template <typename T>
T next(std::deque<T>& queue, T none) {
  if (queue.empty()) return none;
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{\"" << s.text << "\", \"" << s.caption << "\", buttons " << static_cast<int>(s.buttons) << ", icon "
            << static_cast<int>(s.icon) << "}";
}

RecordingPrompt::RecordingPrompt() {
  platform::set_prompt(this);
  platform::set_file_chooser(this);
}

// Clearing both hooks means no later box or chooser reaches this object once it is gone.
RecordingPrompt::~RecordingPrompt() {
  platform::set_prompt(nullptr);
  platform::set_file_chooser(nullptr);
}

platform::Answer RecordingPrompt::show(const std::string& text, const std::string& caption, platform::Buttons buttons) {
  return show(text, caption, buttons, platform::Icon::None);
}

platform::Answer RecordingPrompt::show(const std::string& text, const std::string& caption, platform::Buttons buttons,
                                       platform::Icon icon) {
  const Shown s{text, caption, buttons, icon};
  // The callback is copied under the lock and called without it, so it may call shown() or other
  // locked members without deadlock. Because it runs before the push below, it never sees its own
  // box in shown().
  std::function<void(const Shown&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = on_show_;
  }
  if (callback) callback(s);
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back(s);
  // A box with only Ok takes nothing from the queue. Both kinds of question share one queue, so a
  // queued Yes also answers an Ok/Cancel box.
  switch (buttons) {
    case platform::Buttons::Ok: return platform::Answer::Ok;
    case platform::Buttons::OkCancel: return next(answers_, platform::Answer::Cancel);
    case platform::Buttons::YesNo: return next(answers_, platform::Answer::No);
  }
  return platform::Answer::Cancel;
}

std::string RecordingPrompt::choose_file(const std::string& title, const std::string& filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Fields are joined with '|', so "Open" and "Elf (*.elf)|*.elf||" record as "Open|Elf
  // (*.elf)|*.elf||", whether or not a path is queued.
  open_requests_.push_back(title + "|" + filter);
  return next(open_answers_, std::string());
}

std::string RecordingPrompt::choose_save_file(const std::string& name, const std::string& extension,
                                              const std::string& filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  save_requests_.push_back(name + "|" + extension + "|" + filter);
  return next(save_answers_, std::string());
}

void RecordingPrompt::answer(platform::Answer a) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(a);
}

void RecordingPrompt::answer_open(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_answers_.push_back(std::move(path));
}

void RecordingPrompt::answer_save(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  save_answers_.push_back(std::move(path));
}

void RecordingPrompt::on_show(std::function<void(const Shown&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_show_ = std::move(callback);
}

std::vector<Shown> RecordingPrompt::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

std::vector<Shown> RecordingPrompt::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Swapping in an empty vector returns and clears in a single locked step, so a box shown in
  // between is not lost.
  return std::exchange(shown_, {});
}

std::vector<std::string> RecordingPrompt::open_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_requests_;
}

std::vector<std::string> RecordingPrompt::save_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return save_requests_;
}

}  // namespace testsupport
