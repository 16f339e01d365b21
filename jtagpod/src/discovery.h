// Finding the probe: as a drive that answers INQUIRY as the probe, or as an interface of the
// probe's USB bulk driver.
#pragma once

#include <memory>

#include "probe_handle.h"

namespace jtagpod {

// The first drive that is a probe, removable drives from 'Z' down to 'D' first, then CD-ROM
// drives in the same order; opened, or null when there is none. Drives that are not probes are
// closed again.
std::unique_ptr<ProbeHandle> open_scsi_probe();

// The number of present interfaces of the probe driver's class (member indexes 0..126; a member
// that cannot be read is not counted).
int count_usb_probes();

// Opens interface member `index` with its write and read pipes. 0 opened; QV_OPEN_PIPE_FAILED a
// pipe did not open; QV_OPEN_INTERFACE_FAILED no such member or it did not open. On failure
// everything opened on the way is closed again.
int open_usb_probe(int index, std::unique_ptr<ProbeHandle>* out);

}  // namespace jtagpod
