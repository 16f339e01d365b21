// Finding modules: the USB driver's interfaces, drive letters and CD-ROM interfaces answering the
// module protocol over SCSI pass-through, and the version text's chip type.
#pragma once

#include <cstdint>
#include <string>

#include "dev_handle.h"

namespace devlink {

// Sets chipType and blockSize from the 16-character version text of a TDevInfo; leaves them
// unchanged when the text names no known chip.
void set_chip_type(DevHandle& h, const uint8_t* version);

// The instance part of a device path: the field between the second-to-last and the last '#'
// of the text after the first '#' ("" when the path has fewer than three '#').
std::string instance_part(const std::string& path);

}  // namespace devlink
