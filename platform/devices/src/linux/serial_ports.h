// Serial ports: "COMn" is the node that the setting TOOLKIT_COM<n> names: a path, such as a link
// of /dev/serial/by-id, which names one adapter whichever order the adapters were plugged in; a
// path that does not start with '/' is taken in the device folder. Without the setting, COMn is
// the n-th serial node under the device folder, counting from 1, in this order: ttyUSB0,
// ttyUSB1, ... by number, then ttyACM0, ttyACM1, ... by number. The kernel numbers the nodes in
// the order the adapters were plugged in, so with two adapters the count can swap them.
//
// Opening a port, in this order: open the node for reading and writing, without making it the
// controlling terminal and without waiting for modem lines; take it for this process alone
// (TIOCEXCL, as the system grants a port to one opener); read its settings; make them raw
// (no line editing, echo, signals or character translation), 8 data bits, no parity, one stop
// bit, receiver on, modem status lines and flow control off, the speed left as it was; apply
// them at once; discard what waits in both directions. Setting the line later applies the same
// settings with the speed asked.
//
// Rates: a rate with a termios speed constant is set through it; any other rate (14400, 56000,
// 128000, 256000, ...) is asked of the driver as a rate of its own (serial_rate.h). The rate the
// line runs at is then read back: a rate the system refuses, or one the driver sets more than 2%
// away from the rate asked (the kernel's own tolerance when it matches a rate to a constant;
// further apart, the two ends of a line lose bytes), fails and is told on the debug output, as
// is a rate of 0.
//
// Transfers wait at most kSerialTimeoutMs from the start of the call: a write moves all bytes or
// fails; a read returns the bytes that arrived by then (fewer than asked, or none, when the
// time-out passes), as a serial port with a total read time-out does. A port that hangs up or
// reports an error (the adapter was unplugged) fails.
#pragma once

#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace devices::linux_hw {

inline constexpr unsigned kSerialTimeoutMs = 1000;

// The serial node names under `dev_root`, in port order.
std::vector<std::string> serial_nodes(const std::filesystem::path& dev_root);

// The node of port `com` (1 for "COM1"); none when there is no such port.
std::optional<std::filesystem::path> serial_node(const std::filesystem::path& dev_root, unsigned com);

// The termios speed of `baud` bits per second; none for a rate the system has no constant for.
std::optional<speed_t> serial_speed(uint32_t baud);

// True when a line running at `actual` bits per second serves a rate of `asked` (within 2%).
bool rate_serves(uint32_t asked, uint32_t actual);

// Puts the line settings into `t`; `baud` 0 keeps t's speed. False for a rate without a constant.
bool line_settings(termios& t, uint32_t baud);

// Opens a node as above: a descriptor, or -1 with errno set.
int open_serial(const std::filesystem::path& node);

// Applies the line settings with `baud` to the open port `node`, saying on the debug output why
// a rate is refused.
bool set_line(int fd, uint32_t baud, const std::filesystem::path& node);

bool serial_write(int fd, const uint8_t* buffer, uint32_t n, uint32_t* done);
bool serial_read(int fd, uint8_t* buffer, uint32_t n, uint32_t* done);

}  // namespace devices::linux_hw
