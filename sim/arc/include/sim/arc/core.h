// The simulated ARCompact core: core and auxiliary registers, flags, run state, and the
// interpreter that executes one instruction at a time out of the memory map.
//
// Run states (the low byte of the probe's run-state word):
//   0 running            STATUS bit 0 clear
//   1 halted             after a stop, after a reset, or a forced halt
//   2 at a breakpoint    BRK_S ran (also in a delay slot): DEBUG bit 29, PC = its address + 2
//   3 stepped            after a single step: DEBUG bit 2
//   4 halted itself      FLAG with bit 0 set: DEBUG bit 30, PC = the next instruction
// A forced halt comes from an instruction the core does not execute, a program access outside
// the memory map, or a program store into internal flash or the boot ROM; the PC stays on the
// instruction and forced_halt() tells why.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/arc/decode.h"
#include "sim/arc/memory_map.h"

namespace simarc {

enum class RunState : uint8_t { Running = 0, Halted = 1, Break = 2, Stepped = 3, SelfHalted = 4 };

enum class HaltCause : uint8_t {
  None,
  NotExecuted,    // an instruction (or operand) the core does not execute
  Unmapped,       // a load, store or fetch outside the memory map, or at an odd address
  ReadOnlyStore,  // a program store into internal flash or the boot ROM
};

struct ForcedHalt {
  HaltCause cause = HaltCause::None;
  uint32_t pc = 0;       // the instruction
  uint32_t word = 0;     // its word (first halfword in bits 31-16 for 32-bit forms)
  uint32_t address = 0;  // the data address of a failed access, else the instruction's
};

// Auxiliary register numbers the core itself gives a meaning.
namespace aux {
inline constexpr uint32_t kStatus = 0x0, kLpStart = 0x2, kLpEnd = 0x3, kIdentity = 0x4, kDebug = 0x5,
                          kPc = 0x6, kStatus32 = 0xA, kIvic = 0x10, kDcCtrl = 0x48, kDcFlsh = 0x4B,
                          kBta = 0x412;
}

// DEBUG and STATUS bits.
inline constexpr uint32_t kDebugStepped = 1u << 2, kDebugBreak = 1u << 29, kDebugSelf = 1u << 30;
inline constexpr uint32_t kStatusHalted = 1u;
inline constexpr uint32_t kDcCtrlFlushing = 1u << 8;

class Core {
 public:
  static constexpr uint32_t kIdentityValue = 0x00000034;  // ARC700 family
  static constexpr unsigned kFlushPolls = 2;              // DC_CTRL reads while a flush runs

  explicit Core(MemoryMap& memory);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Halts the core (state 1), clears every register and the flush state, PC 0.
  void reset();

  RunState state() const { return state_; }
  bool running() const { return state_ == RunState::Running; }
  void run();   // a halted core runs on from its PC
  void stop();  // a running core halts (state 1); a halted one keeps its state

  // Executes one instruction of a halted or running core (a delayed branch with its delay slot
  // is one). A halt it causes sets the state; a halted core otherwise stays in its state.
  void execute();
  // One step of a halted core: as execute(), then state 3 unless the instruction halted it.
  void single_step();

  uint32_t pc() const { return pc_; }
  void set_pc(uint32_t pc);

  // Core registers 0-63 as the probe sees them: 63 reads PCL; 62 and 61 are plain storage.
  uint32_t reg(unsigned n) const;
  void set_reg(unsigned n, uint32_t value);
  // Auxiliary registers: false for a register the core does not have.
  bool has_aux(uint32_t n) const { return aux_.count(n) != 0; }
  bool read_aux(uint32_t n, uint32_t& value);
  bool write_aux(uint32_t n, uint32_t value);

  const ForcedHalt& forced_halt() const { return forced_; }

  // Fault knobs: BRK_S and FLAG 1 never halt the core; DC_CTRL's flush bit never clears.
  bool never_halt = false;
  bool flush_stuck = false;

  // Forgets decoded instructions overlapping [addr, addr + count).
  void invalidate(uint32_t addr, uint32_t count);

 private:
  struct Flags {
    bool z = false, n = false, c = false, v = false;
  };
  enum class Outcome : uint8_t { Continue, Break, SelfHalt, Forced };
  struct CacheEntry {
    bool valid = false;
    Insn insn;
  };
  // The branch of an instruction whose delay slot halted: taken up again when the core resumes
  // at the slot's address.
  struct PendingBranch {
    bool active = false;
    uint32_t slot = 0;
    bool taken = false;
    uint32_t target = 0;
  };

  const Insn& decoded(uint32_t addr);
  Outcome step_once();
  Outcome run_slot(uint32_t slot_addr, bool taken, uint32_t target);
  Outcome exec(const Insn& in, uint32_t& next);
  Outcome halt(HaltCause cause, const Insn& in, uint32_t address);
  bool condition(uint8_t cond) const;
  uint32_t value(const Operand& op, const Insn& in) const;
  void write(uint8_t reg, uint32_t value);
  uint32_t alu(const Insn& in, uint32_t b, uint32_t c);
  uint32_t loop_end(uint32_t next);
  void finish(Outcome outcome);
  uint32_t status32() const;

  MemoryMap& mem_;
  uint32_t regs_[64] = {};
  uint32_t pc_ = 0;
  Flags f_;
  bool loop_disabled_ = true;  // STATUS32.L
  RunState state_ = RunState::Halted;
  uint32_t debug_ = 0;         // DEBUG bits other than the halt reasons
  std::map<uint32_t, uint32_t> aux_;
  unsigned flush_polls_ = 0;
  ForcedHalt forced_;
  PendingBranch pending_;
  std::vector<CacheEntry> cache_;
};

}  // namespace simarc
