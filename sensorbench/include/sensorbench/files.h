// The enrolled flags file "FID.txt" that SensorBench keeps (its files are written whole, through
// platform::write_whole_file).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sensorbench {

// The ten enrolled flags of "FID.txt": a file shorter than ten bytes reads its missing flags as
// 0; a byte other than 0 is a set flag. False when the file cannot be read or is no regular file.
bool read_flags(const std::string& path, std::array<uint8_t, 10>& flags);

}  // namespace sensorbench
