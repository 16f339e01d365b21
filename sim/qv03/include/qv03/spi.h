// SPI master (Spi0Regs, Spi1Regs): a 4-byte transmit FIFO and a 4-byte receive FIFO; each byte
// shifts for (bits / SCK) and is exchanged with the attached device when it completes. A byte
// reaches the device only while the controller's three pins are routed to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "QV03_Device.h"
#include "platform/recording.h"
#include "qv03/sim_time.h"

namespace qv03 {

class Chip;

class Spi {
 public:
  Spi(Chip& chip, int index) : chip_(chip), index_(index) {}
  void reset();
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);

  // Time until the byte in flight completes, when a read of STATUS would find nothing received.
  Ns wait_hint(uint32_t offset) const;
  // Completes the bytes whose shift has ended by now.
  void catch_up();
  uint32_t sck_hz() const;

  // The attached device: (byte out, completion time, SCK) -> byte in.
  std::function<uint8_t(uint8_t, Ns, uint32_t)> exchange;
  // True when the controller's pins are routed to the device.
  std::function<bool()> routed;

  bool never_receive = false;  // fault: bytes never complete
  uint32_t overruns = 0;
  // Transmit FIFO bytes after each data write, for a test that turns it on (the first
  // kLevelLimit since the last clear).
  static constexpr std::size_t kLevelLimit = 1000000;
  platform::Recording<uint8_t> tx_levels{kLevelLimit};

 private:
  Chip& chip_;
  int index_;
  uint32_t ctrl_ = 0, baud_ = 0, waitlmt_ = 0;
  std::deque<uint8_t> tx_, rx_;
  Ns shift_end_ = 0;  // completion time of the byte at the head of tx_
};

}  // namespace qv03
