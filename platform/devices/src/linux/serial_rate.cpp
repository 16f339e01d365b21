/*
 * Sets and reads a line rate as a plain number: BOTHER, in place of the speed bits for output and
 * (shifted by IBSHIFT) input, makes the kernel use c_ospeed and c_ispeed as given.
 */
#include "serial_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace devices::linux_hw {

bool set_custom_rate(int fd, uint32_t baud) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = baud;
  t.c_ispeed = baud;
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

std::optional<uint32_t> line_rate(int fd) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
  return t.c_ospeed;
}

}  // namespace devices::linux_hw
