/*
 * Finds, opens and drives the serial ports the bus offers as COM ports. serial_node maps a port
 * number to a node, and open_serial opens that node with the raw settings of line_settings.
 * set_line later applies a rate, through a termios constant or through serial_rate's custom rate,
 * and checks the rate the line actually runs at. serial_read and serial_write move bytes on the
 * non-blocking descriptor, using poll to wait up to a single deadline per call. The descriptor
 * belongs to the caller, who closes it.
 */
#include "serial_ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/debug_output.h"
#include "serial_rate.h"
#include "sysfs.h"

namespace devices::linux_hw {
namespace {

// Families are searched in this order, so every ttyUSB node comes before any ttyACM node.
constexpr const char* kFamilies[] = {"ttyUSB", "ttyACM"};

constexpr std::pair<uint32_t, speed_t> kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

// Accepts the family followed by 1 to 4 decimal digits: ttyUSB12 gives 12 and ttyUSB007 gives 7,
// while ttyUSB, ttyUSB12345 and ttyUSB1a give none. Four digits keep v far from overflow.
std::optional<unsigned> suffix_number(const std::string& name, const std::string& family) {
  if (!name.starts_with(family) || name.size() == family.size() || name.size() > family.size() + 4) {
    return std::nullopt;
  }
  unsigned v = 0;
  for (std::size_t i = family.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return v;
}

using Clock = std::chrono::steady_clock;

void say_refused(const std::filesystem::path& node, uint32_t baud, const std::string& why) {
  platform::debug_output("serial port " + node.string() + ": no rate of " + std::to_string(baud) + " baud (" + why +
                         ")\n");
}

// Waits for `events` on fd until `deadline`: 1 ready, 0 the time passed, -1 hang-up or error.
int wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so a poll interrupted by a signal waits only for
    // the rest; less than 1 ms left truncates to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // An error or hang-up flag fails even when the event asked for is also ready.
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    if (r > 0) return 1;
  }
}

}  // namespace

std::vector<std::string> serial_nodes(const std::filesystem::path& dev_root) {
  const auto names = entry_names(dev_root);
  std::vector<std::string> nodes;
  // Each family is sorted by number, not by name, so ttyUSB2 comes before ttyUSB10 although
  // entry_names lists ttyUSB10 first.
  for (const std::string family : kFamilies) {
    std::vector<std::pair<unsigned, std::string>> numbered;
    for (const auto& name : names) {
      if (const auto n = suffix_number(name, family)) numbered.emplace_back(*n, name);
    }
    std::sort(numbered.begin(), numbered.end());
    for (auto& [n, name] : numbered) nodes.push_back(std::move(name));
  }
  return nodes;
}

std::optional<std::filesystem::path> serial_node(const std::filesystem::path& dev_root, unsigned com) {
  const std::string setting = "TOOLKIT_COM" + std::to_string(com);
  // An empty setting counts as unset; a set one wins without any check that its node exists.
  if (const char* named = std::getenv(setting.c_str()); named && *named) return dev_root / named;
  const auto nodes = serial_nodes(dev_root);
  // With only ttyUSB0 and ttyACM0 present, COM1 is ttyUSB0, COM2 is ttyACM0, and COM0 and COM3
  // give none.
  if (com < 1 || com > nodes.size()) return std::nullopt;
  return dev_root / nodes[com - 1];
}

std::optional<speed_t> serial_speed(uint32_t baud) {
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  return std::nullopt;
}

// "Within 2%" is tested as apart * 50 <= asked: for 115200 up to 2304 apart is allowed, so 113000
// serves and 112000 does not. The 64-bit apart keeps the product from overflowing, and an asked
// rate of 0 never serves.
bool rate_serves(uint32_t asked, uint32_t actual) {
  const uint64_t apart = asked > actual ? asked - actual : actual - asked;
  return asked != 0 && apart * 50 <= asked;
}

bool line_settings(termios& t, uint32_t baud) {
  std::optional<speed_t> speed;
  // baud 0 leaves speed empty, so t keeps its speed; a rate without a constant fails before t is
  // touched.
  if (baud != 0 && !(speed = serial_speed(baud))) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With VMIN and VTIME both 0, read returns at once with whatever waits, which leaves all waiting
  // to poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (speed && (cfsetispeed(&t, *speed) != 0 || cfsetospeed(&t, *speed) != 0)) return false;
  return true;
}

int open_serial(const std::filesystem::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  // Each step runs only when the one before succeeded; errno is kept across the close so that the
  // caller maps the failing step's error.
  if (::ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &t) != 0 || !line_settings(t, 0) || tcsetattr(fd, TCSANOW, &t) != 0 ||
      tcflush(fd, TCIOFLUSH) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool set_line(int fd, uint32_t baud, const std::filesystem::path& node) {
  if (baud == 0) {
    say_refused(node, baud, "0 is no rate");
    return false;
  }
  // A rate without a constant first gets the raw settings with the old speed kept, then the custom
  // rate through termios2.
  const bool constant = serial_speed(baud).has_value();
  termios t{};
  if (tcgetattr(fd, &t) != 0 || !line_settings(t, constant ? baud : 0) || tcsetattr(fd, TCSANOW, &t) != 0) {
    say_refused(node, baud, std::strerror(errno));
    return false;
  }
  if (!constant && !set_custom_rate(fd, baud)) {
    say_refused(node, baud, std::string("the system refuses it: ") + std::strerror(errno));
    return false;
  }
  // In both cases the rate is read back, so a driver that rounds a rate far from the one asked is
  // caught here.
  const auto actual = line_rate(fd);
  if (!actual || !rate_serves(baud, *actual)) {
    say_refused(node, baud, actual ? "the line runs at " + std::to_string(*actual) + " baud" : "its rate cannot be read");
    return false;
  }
  return true;
}

bool serial_write(int fd, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  // One deadline covers the whole call: a partial write continues from the offset reached, and
  // each wait gets only the time left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSerialTimeoutMs);
  *done = 0;
  while (*done < n) {
    const ssize_t r = ::write(fd, buffer + *done, n - *done);
    if (r > 0) {
      *done += static_cast<uint32_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && errno != EAGAIN) {
      return false;
    } else if (wait_for(fd, POLLOUT, deadline) != 1) {
      return false;
    }
  }
  return true;
}

bool serial_read(int fd, uint8_t* buffer, uint32_t n, uint32_t* done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSerialTimeoutMs);
  *done = 0;
  while (*done < n) {
    const ssize_t r = ::read(fd, buffer + *done, n - *done);
    if (r > 0) {
      *done += static_cast<uint32_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) return false;
    // Nothing waiting (a raw line answers 0 or EAGAIN); a line that hung up shows in the wait.
    const int w = wait_for(fd, POLLIN, deadline);
    // For a read the time-out is no failure: it returns true, with *done holding the bytes so far,
    // possibly 0.
    if (w == 0) return true;
    if (w < 0) return false;
  }
  return true;
}

}  // namespace devices::linux_hw
