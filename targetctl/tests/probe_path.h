// The simulated probe's path on its USB personality (the probe's bulk driver interface), where
// every test attaches it.
#pragma once

namespace tctest {

inline constexpr const char* kProbePath =
    "\\\\?\\usb#vid_0b6a&pid_5346#5&1a2b3c&0&2#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}";

}  // namespace tctest
