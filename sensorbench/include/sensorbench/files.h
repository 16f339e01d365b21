// The files SensorBench keeps: whole-file writes that never leave a partial file behind, and
// the enrolled flags file "FID.txt".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sensorbench {

// Writes `size` bytes to `path` through a temporary file beside it ("<path>.tmp") and a rename,
// so that `path` holds either its old content or all of the new. False (nothing changed at
// `path`, the temporary file removed) when any step fails.
bool write_whole_file(const std::string& path, const uint8_t* data, std::size_t size);

// The ten enrolled flags of "FID.txt": a file shorter than ten bytes reads its missing flags as
// 0; a byte other than 0 is a set flag. False when the file cannot be read or is no regular file.
bool read_flags(const std::string& path, std::array<uint8_t, 10>& flags);

}  // namespace sensorbench
