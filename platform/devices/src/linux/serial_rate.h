// The rate of a serial line in bits per second, through the kernel's termios2 requests: any
// rate the driver takes, also those without a termios speed constant. Apart from serial_ports.cpp
// because the kernel's termios2 header and the C library's termios.h cannot meet in one file.
#pragma once

#include <cstdint>
#include <optional>

namespace devices::linux_hw {

// Asks for `baud` in both directions; false, with errno set, when the system refuses it.
bool set_custom_rate(int fd, uint32_t baud);

// The output rate the line runs at now; none when it cannot be read.
std::optional<uint32_t> line_rate(int fd);

}  // namespace devices::linux_hw
