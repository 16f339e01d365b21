// The simulated ARC target as the JTAG probe drives it: one operation per probe opcode, each
// answering the probe's result byte.
//
// The target runs only inside probe exchanges: before each exchange, a running core executes up
// to burst() instructions (advance()), so polling the run state drives the program on.
//
// Result bytes: 0 done; kNotThere (0x21) for an address outside the probe's memories (boot ROM
// read-only, internal flash, SQI flash, RAM, SDRAM; a range must lie in one of them), a core
// register above 63 or an auxiliary register the core does not have; kNotHalted (0x23) for a
// single step of a running core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "sim/arc/core.h"
#include "sim/arc/memory_map.h"

namespace simarc {

inline constexpr uint8_t kDone = 0x00;
inline constexpr uint8_t kNotThere = 0x21;
inline constexpr uint8_t kNotHalted = 0x23;

inline constexpr uint16_t kBrkS = 0x7FFF;  // the 16-bit BRK_S

enum class Space : uint8_t { Memory = 0, CoreReg = 1, AuxReg = 2 };

class Target {
 public:
  static constexpr uint32_t kIdCode = 0x20A4C0B1;
  static constexpr unsigned kDefaultBurst = 2000;

  Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // A running core executes up to burst() instructions; called before each probe exchange.
  void advance();
  unsigned burst() const { return burst_; }
  void set_burst(unsigned instructions) { burst_ = instructions == 0 ? 1 : instructions; }

  // READ_MEM / WRITE_MEM. In the register spaces the address is the register number and the
  // bytes run on through the following registers, 4 bytes each (a last partial register gives
  // or takes its low bytes). Nothing is read or written unless the whole range is there.
  uint8_t read(Space space, uint32_t addr, uint8_t* out, std::size_t count);
  uint8_t write(Space space, uint32_t addr, const uint8_t* data, std::size_t count);

  uint8_t step();   // one instruction of a halted core (a delayed branch with its slot)
  uint8_t run();    // a halted core runs on from its PC
  uint8_t stop();   // a running core halts (state 1)
  uint8_t reset();  // the core is reset and halted; the memories keep their contents
  uint32_t run_state() const { return static_cast<uint32_t>(core_.state()); }

  // SET_SOFT_BP (any kind): the 4 bytes at addr & ~1 into saved, then BRK_S written there.
  // CLR_SOFT_BP: the low halfword of saved written back at addr & ~1.
  uint8_t set_soft_bp(uint32_t addr, uint32_t& saved);
  uint8_t clear_soft_bp(uint32_t addr, uint32_t saved);
  // Hardware breakpoints are kept as given and never fire.
  uint8_t set_hard_bp(uint8_t number, const uint32_t words[3]);
  uint8_t clear_hard_bp(uint8_t number);
  const std::map<uint8_t, std::array<uint32_t, 3>>& hard_bps() const { return hard_bps_; }

  uint32_t idcode() const { return kIdCode; }

  Core& core() { return core_; }
  const Core& core() const { return core_; }
  MemoryMap& memory() { return memory_; }

 private:
  // Register runs: writes from `in` when it is given, else reads into `out`.
  uint8_t registers(Space space, uint32_t first, const uint8_t* in, uint8_t* out, std::size_t count);

  MemoryMap memory_;
  Core core_;
  unsigned burst_ = kDefaultBurst;
  std::map<uint8_t, std::array<uint32_t, 3>> hard_bps_;
};

}  // namespace simarc
