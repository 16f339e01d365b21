// Named manual-reset events. Every open of the same name in one process yields the same event;
// an event lives while any handle to it does.
#pragma once

#include "platform/export.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class TK_EXPORT ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initially_set) : set_(initially_set) {}
  void set();
  void reset();
  bool is_set();
  // Waits until the event is set. With a limit, false when it has not been set within
  // `timeout_ms` milliseconds of the current clock (platform::clock()).
  bool wait(std::optional<uint32_t> timeout_ms = std::nullopt);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

// Opens the event of `name`, creating it (in the state `initially_set`) when no handle to it is
// open. The state of an existing event is left as it is.
TK_EXPORT std::shared_ptr<ManualResetEvent> open_named_event(const std::string& name, bool initially_set = false);

}  // namespace platform
