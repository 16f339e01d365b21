// GPIO ports A and B (GpioRegs) with the board's pins: a pin reads its output latch when it is an
// output, else what the board drives on it, else its pull-up. Pins set to INT_RISE_EDGE or
// INT_FALL_EDGE latch their edge in the interrupt status word; the GPIO interrupt is pending
// while any status bit is set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "QV03_Device.h"

namespace qv03 {

class Gpio {
 public:
  void reset();
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);

  // The board drives a pin (nullopt: leaves it floating).
  void drive(uint32_t port, uint32_t pin, std::optional<bool> level);
  bool level(uint32_t port, uint32_t pin) const { return (ports_[port].level >> pin) & 1u; }
  uint32_t function(uint32_t port, uint32_t pin) const { return (ports_[port].use[pin / 8] >> (4 * (pin % 8))) & 0xFu; }
  bool pullup(uint32_t port, uint32_t pin) const { return (ports_[port].pullup >> pin) & 1u; }
  uint32_t intstat(uint32_t port) const { return ports_[port].intstat; }
  bool irq_line() const { return (ports_[0].intstat | ports_[1].intstat) != 0; }

  // Called on every change of a pin's level: (port, pin, level).
  std::function<void(uint32_t, uint32_t, bool)> on_level;

 private:
  struct Port {
    std::array<uint32_t, 4> use{};
    uint32_t latch = 0, intstat = 0, pullup = 0, level = 0;
    std::array<uint32_t, 2> drive_strength{};
    std::array<std::optional<bool>, 32> ext{};
  };
  void update(uint32_t port);
  std::array<Port, 2> ports_{};
};

}  // namespace qv03
