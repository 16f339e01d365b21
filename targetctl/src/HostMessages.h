// Messages for the user from inside the library, shown through the platform's prompt, which a
// host may replace with its own. A host's prompt may call back into this library, or hand its
// work to another host thread that does and wait for it: so no message is shown while a thread
// holds a lock of this library. A thread that may raise one under a lock holds its messages
// (MessageHold), and the outermost hold passes them on when it ends: a debug connection's host
// call shows them as it leaves the library (Frame.h, DebuggerUse), a worker leaves them to the
// host call that waits for its run, or to the next one of its debugger (Debugger.h).
#pragma once

#include <string>
#include <vector>

#include "platform/prompt.h"

namespace tc {

struct Message {
  std::string text;
  std::string caption;
  platform::Buttons buttons = platform::Buttons::Ok;
};

// Shows `message` through the current prompt now, or keeps it while this thread holds its
// messages.
void RaiseMessage(Message message);

// Shows each message through the current prompt, in order; a prompt that throws ends only its
// own message.
void ShowMessages(const std::vector<Message>& messages);

// While a hold lives on a thread, the messages raised on it are kept. Holds nest: the outermost
// one keeps them, and its End gives them to its holder to pass on; an outermost hold that ends
// without End shows them (its holder has let go of every lock by then).
class MessageHold {
 public:
  MessageHold();
  MessageHold(MessageHold&& other) noexcept;
  MessageHold(const MessageHold&) = delete;
  MessageHold& operator=(const MessageHold&) = delete;
  MessageHold& operator=(MessageHold&&) = delete;
  ~MessageHold();

  // Ends the hold: the messages kept since the outermost hold began (none for an inner hold, or
  // for one that has ended).
  std::vector<Message> End();
  // The messages this thread's holds keep so far, taken from them; the holds go on.
  static std::vector<Message> TakeKept();

 private:
  bool active_ = true;
  bool outermost_ = false;
};

}  // namespace tc
