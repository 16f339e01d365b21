// The Windows forms of device paths that the libraries build and compare, as this backend reads
// and writes them. Windows compares these paths without regard to case; so does this backend.
#pragma once

#include <optional>
#include <string>

#include "devices/device_bus.h"

namespace devices::linux_hw {

// "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}": a class in lower case, with its braces.
std::string guid_text(const Guid& guid);

// The letter of a drive path "\\.\E:" (upper case); none for any other path.
std::optional<char> drive_letter(const std::string& path);

// The number n of a serial port path "COMn" or "\\.\COMn" (n from 1 up); none for any other path.
std::optional<unsigned> com_port(const std::string& path);

// `path` in lower case (ASCII letters only).
std::string lower(const std::string& path);

}  // namespace devices::linux_hw
