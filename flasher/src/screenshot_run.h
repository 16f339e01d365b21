// The screenshot option: Flasher on a bench of its own burns a small program into the simulated
// chip and draws its form before, during and after the burn.
#pragma once

#include <string>

namespace flasher {

// True when every image was written and the burn succeeded.
bool RunScreenshot(const std::string& folder);

}  // namespace flasher
