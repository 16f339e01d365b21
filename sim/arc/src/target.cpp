// The simulated ARC target behind the probe (see target.h).

#include "sim/arc/target.h"

#include <algorithm>

namespace simarc {

// The core is constructed over this target's own memory, so what the probe reads and writes
// through memory_ is what the core fetches and executes.
Target::Target() : core_(memory_) {}

void Target::advance() {
  // Runs at most burst_ instructions per call and stops early once the core leaves the running
  // state; a burst_ of 0 executes nothing.
  for (unsigned i = 0; i < burst_ && core_.running(); ++i) core_.execute();
}

uint8_t Target::registers(Space space, uint32_t first, const uint8_t* in, uint8_t* out, std::size_t count) {
  const bool writing = in != nullptr;
  // A byte count is rounded up to whole 32-bit registers: count 6 covers two registers, the second
  // taking only 2 bytes; count 0 returns kDone without touching anything.
  const std::size_t regs = (count + 3) / 4;
  if (regs == 0) return kDone;
  // Check the whole run first: nothing is read or written unless every register is there.
  for (std::size_t k = 0; k < regs; ++k) {
    // Summed in 64 bits so a run starting near 0xFFFFFFFF is rejected instead of wrapping round to
    // register 0.
    const uint64_t n = uint64_t{first} + k;
    // Core registers above PCL do not exist, and PCL itself can be read but not written.
    if (space == Space::CoreReg && (n > kRegPcl || (writing && n == kRegPcl))) return kNotThere;
    if (space == Space::AuxReg && (n > 0xFFFFFFFFu || !core_.has_aux(static_cast<uint32_t>(n)))) return kNotThere;
  }
  for (std::size_t k = 0; k < regs; ++k) {
    const uint32_t n = first + static_cast<uint32_t>(k);
    // Bytes this register takes from the run: with count 6, k = 1 gives min(4, 2) = 2.
    const std::size_t take = std::min<std::size_t>(4, count - 4 * k);
    uint32_t value = 0;
    if (space == Space::CoreReg) {
      value = core_.reg(n);
    } else if (!writing || take < 4) {
      core_.read_aux(n, value);
    }
    for (std::size_t i = 0; i < take; ++i) {
      if (writing) {
        // Byte i of the buffer replaces bits 8i to 8i+7, least significant byte first.
        value = (value & ~(0xFFu << (8 * i))) | static_cast<uint32_t>(in[4 * k + i]) << (8 * i);
      } else {
        out[4 * k + i] = static_cast<uint8_t>(value >> (8 * i));
      }
    }
    if (writing && space == Space::CoreReg) core_.set_reg(n, value);
    if (writing && space == Space::AuxReg) core_.write_aux(n, value);
  }
  return kDone;
}

uint8_t Target::read(Space space, uint32_t addr, uint8_t* out, std::size_t count) {
  if (space == Space::Memory) return memory_.probe_read(addr, out, count) ? kDone : kNotThere;
  return registers(space, addr, nullptr, out, count);
}

uint8_t Target::write(Space space, uint32_t addr, const uint8_t* data, std::size_t count) {
  if (space == Space::Memory) return memory_.probe_write(addr, data, count) ? kDone : kNotThere;
  return registers(space, addr, data, nullptr, count);
}

uint8_t Target::step() {
  // A step is only accepted from a halted core.
  if (core_.running()) return kNotHalted;
  core_.single_step();
  return kDone;
}

uint8_t Target::run() {
  core_.run();
  return kDone;
}

uint8_t Target::stop() {
  core_.stop();
  return kDone;
}

uint8_t Target::reset() {
  core_.reset();
  return kDone;
}

uint8_t Target::set_soft_bp(uint32_t addr, uint32_t& saved) {
  // Breakpoints sit on halfword boundaries: 0x1003 becomes 0x1002.
  const uint32_t at = addr & ~1u;
  uint8_t found[4];
  if (!memory_.probe_read(at, found, sizeof found)) return kNotThere;
  const uint8_t brk[2] = {static_cast<uint8_t>(kBrkS & 0xFF), static_cast<uint8_t>(kBrkS >> 8)};
  if (!memory_.probe_write(at, brk, sizeof brk)) return kNotThere;
  // Built from the four bytes read before the BRK_S was written, least significant first, so saved
  // holds the original instruction bytes even though only two were overwritten.
  saved = static_cast<uint32_t>(found[0]) | static_cast<uint32_t>(found[1]) << 8 |
          static_cast<uint32_t>(found[2]) << 16 | static_cast<uint32_t>(found[3]) << 24;
  return kDone;
}

uint8_t Target::clear_soft_bp(uint32_t addr, uint32_t saved) {
  // Only the low 16 bits of saved go back, the two bytes set_soft_bp replaced.
  const uint8_t half[2] = {static_cast<uint8_t>(saved), static_cast<uint8_t>(saved >> 8)};
  return memory_.probe_write(addr & ~1u, half, sizeof half) ? kDone : kNotThere;
}

uint8_t Target::set_hard_bp(uint8_t number, const uint32_t words[3]) {
  // Setting a number that is already present replaces its three words.
  hard_bps_[number] = {words[0], words[1], words[2]};
  return kDone;
}

uint8_t Target::clear_hard_bp(uint8_t number) {
  // Clearing a number that was never set still reports kDone.
  hard_bps_.erase(number);
  return kDone;
}

}  // namespace simarc
