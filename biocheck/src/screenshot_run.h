// The screenshot option: BioCheck on a bench of its own, with the simulated biometric service on
// the bench's module and a finger for the capture, runs its test and draws its window with the
// passing run's steps, then the two verdict boxes.
#pragma once

#include <string>

namespace biocheck {

// True when the test passed and every image was written.
bool run_screenshot(const std::string& folder);

}  // namespace biocheck
