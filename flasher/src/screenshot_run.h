// The screenshot option: Flasher on a bench of its own burns a small program into the simulated
// chip and draws its form before, during and after the burn; or, given the command line's ELF
// file and chip, draws the form as they open it.
#pragma once

#include <string>
#include <vector>

namespace flasher {

// Without `args`: true when every image was written and the burn succeeded. With them: the form
// opened with them, as "Flasher.png"; true when it was written.
bool RunScreenshot(const std::string& folder, const std::vector<std::string>& args);

}  // namespace flasher
