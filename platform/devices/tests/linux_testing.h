// Helpers for the hardware backend's tests: the committed sysfs sample tree and copies of it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch.h"

namespace linux_testing {

inline std::filesystem::path sample_sysfs() {
  const char* root = std::getenv("TOOLKIT_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "platform/devices/tests/linux_samples/sysfs";
}

// A copy of the sample tree (links kept) in `dir`, to change in a test.
inline std::filesystem::path copy_of_samples(const std::filesystem::path& dir) {
  const auto to = dir / "sysfs";
  std::filesystem::copy(sample_sysfs(), to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  return to;
}

}  // namespace linux_testing
