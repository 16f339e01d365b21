/*
 * Simulates two 32-pin GPIO ports whose pin levels are recomputed after every register write,
 * external drive change or reset. An output pin takes its level from the latch; any other pin
 * takes the board's drive, or its pull-up bit if the pin is undriven. Edges on pins configured for
 * edge interrupts latch status bits, and on_level is called once for each pin that changed.
 */
#include "qv03/gpio.h"

namespace qv03 {

void Gpio::reset() {
  for (auto& p : ports_) {
    const auto ext = p.ext;  // the board keeps driving its pins
    p = Port{};
    p.ext = ext;
    // All pull-ups are on after reset, so undriven input pins read high.
    p.pullup = 0xFFFFFFFFu;
  }
  update(0);
  update(1);
}

uint32_t Gpio::read(uint32_t offset) {
  const uint32_t port = offset / GPIO_PORT_STRIDE;
  const uint32_t reg = offset % GPIO_PORT_STRIDE;
  // Only ports 0 and 1 exist; other ports read 0 and ignore writes.
  if (port > 1) return 0;
  const Port& p = ports_[port];
  switch (reg) {
    case GPIO_USE0: case GPIO_USE0 + 4: case GPIO_USE0 + 8: case GPIO_USE0 + 12: return p.use[reg / 4];
    // This returns the computed pin levels, not the output latch.
    case GPIO_DATA: return p.level;
    case GPIO_INTSTAT: return p.intstat;
    case GPIO_PULLUP: return p.pullup;
    case GPIO_DRIVE0: return p.drive_strength[0];
    case GPIO_DRIVE0 + 4: return p.drive_strength[1];
    default: return 0;
  }
}

void Gpio::write(uint32_t offset, uint32_t value) {
  const uint32_t port = offset / GPIO_PORT_STRIDE;
  const uint32_t reg = offset % GPIO_PORT_STRIDE;
  if (port > 1) return;
  Port& p = ports_[port];
  switch (reg) {
    case GPIO_USE0: case GPIO_USE0 + 4: case GPIO_USE0 + 8: case GPIO_USE0 + 12: p.use[reg / 4] = value; break;
    case GPIO_DATA: p.latch = value; break;
    case GPIO_SET: p.latch |= value; break;
    case GPIO_CLR: p.latch &= ~value; break;
    case GPIO_TOG: p.latch ^= value; break;
    // The register is write-one-to-clear: each set bit clears the matching status bit.
    case GPIO_INTSTAT: p.intstat &= ~value; break;
    case GPIO_PULLUP: p.pullup = value; break;
    case GPIO_DRIVE0: p.drive_strength[0] = value; break;
    case GPIO_DRIVE0 + 4: p.drive_strength[1] = value; break;
    default: break;
  }
  update(port);
}

void Gpio::drive(uint32_t port, uint32_t pin, std::optional<bool> level) {
  ports_[port].ext[pin] = level;
  update(port);
}

void Gpio::update(uint32_t port) {
  Port& p = ports_[port];
  uint32_t level = 0;
  for (uint32_t pin = 0; pin < 32; ++pin) {
    const uint32_t fn = function(port, pin);
    bool v;
    if (fn == OUTPUT) {
      v = (p.latch >> pin) & 1u;
    } else if (p.ext[pin]) {
      v = *p.ext[pin];
    } else {
      v = (p.pullup >> pin) & 1u;
    }
    level |= static_cast<uint32_t>(v) << pin;
  }
  // For example, going from 0b0110 to 0b0011 changes pins 0 and 2.
  const uint32_t changed = level ^ p.level;
  for (uint32_t pin = 0; pin < 32; ++pin) {
    if (!((changed >> pin) & 1u)) continue;
    const bool v = (level >> pin) & 1u;
    const uint32_t fn = function(port, pin);
    // Only a changed pin whose function matches the edge's direction latches its status bit.
    if ((fn == INT_RISE_EDGE && v) || (fn == INT_FALL_EDGE && !v)) p.intstat |= 1u << pin;
  }
  p.level = level;
  // The callbacks run after p.level is stored, so they see the new levels.
  if (on_level) {
    for (uint32_t pin = 0; pin < 32; ++pin) {
      if ((changed >> pin) & 1u) on_level(port, pin, (level >> pin) & 1u);
    }
  }
}

}  // namespace qv03
