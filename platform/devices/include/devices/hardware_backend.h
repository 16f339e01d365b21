// The Linux hardware backend: drives through SCSI generic, USB bulk devices through libusb.
#pragma once

#include "devices/device_bus.h"
#include "platform/export.h"

namespace devices { TK_EXPORT Backend& hardware_backend(); }
