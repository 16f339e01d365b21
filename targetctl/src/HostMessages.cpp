#include "HostMessages.h"

#include <utility>

namespace tc {

namespace {

// This thread's holds, and the messages the outermost one keeps (made when the first is raised,
// gone when that hold ends: trivial thread-locals, which leave the library free to unload).
thread_local int t_depth = 0;
thread_local std::vector<Message>* t_kept = nullptr;

}  // namespace

void RaiseMessage(Message message) {
  if (t_depth > 0) {
    if (!t_kept) t_kept = new std::vector<Message>;
    t_kept->push_back(std::move(message));
    return;
  }
  ShowMessages({std::move(message)});
}

void ShowMessages(const std::vector<Message>& messages) {
  for (const Message& m : messages) {
    try {
      platform::message_box(m.text, m.caption, m.buttons);
    } catch (...) {
    }
  }
}

MessageHold::MessageHold() : outermost_(t_depth++ == 0) {}

MessageHold::MessageHold(MessageHold&& other) noexcept : active_(other.active_), outermost_(other.outermost_) {
  other.active_ = false;
}

MessageHold::~MessageHold() { ShowMessages(End()); }

std::vector<Message> MessageHold::TakeKept() {
  if (!t_kept) return {};
  std::vector<Message> kept = std::move(*t_kept);
  delete t_kept;
  t_kept = nullptr;
  return kept;
}

std::vector<Message> MessageHold::End() {
  if (!active_) return {};
  active_ = false;
  --t_depth;
  if (!outermost_) return {};
  return TakeKept();
}

}  // namespace tc
