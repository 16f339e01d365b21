// The screenshot option: SensorBench on a bench of its own enrolls a synthetic finger, then draws
// its window (showing the last enrollment frame) into a folder.
#pragma once

#include <string>

namespace sensorbench {

// True when the image was written.
bool run_screenshot(const std::string& folder);

}  // namespace sensorbench
