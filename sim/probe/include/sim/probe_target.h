// The target behind the simulated JTAG probe, and a plain memory/register model of one.
//
// The probe decodes each command and calls one operation of its ProbeTarget per opcode. Every
// operation returns the result byte the probe answers: PROBE_RESULT_DONE, or an error byte
// (kTargetUnmapped for an address the target does not have, or any other value of the target's
// choosing other than the busy bytes 4 and 5, which belong to the probe's script). Reply data
// are filled only with PROBE_RESULT_DONE. The probe calls before_exchange() first in every
// exchange it serves (whatever its opcode, and also when a scripted reply replaces the answer):
// a target that runs code advances there, so polling the run state drives its progress.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "probe_protocol.h"

namespace sim {

// Result bytes of the simulated probe and its targets besides PROBE_RESULT_DONE.
inline constexpr uint8_t kProbeMalformed = 0x20;      // the payload does not fit the opcode
inline constexpr uint8_t kTargetUnmapped = 0x21;      // an address or register the target does not have
inline constexpr uint8_t kProbeUnknownOpcode = 0x22;  // no such opcode

class ProbeTarget {
 public:
  virtual ~ProbeTarget() = default;

  // Called first in every exchange.
  virtual void before_exchange() {}

  // READ_MEM, WRITE_MEM. `space` is PROBE_SPACE_MEMORY, _CORE_REG or _AUX_REG (any other value
  // is the target's to refuse). In the register spaces `address` is the first register number
  // and the bytes run on through the following registers, 4 little-endian bytes each, so byte i
  // is byte i % 4 of register address + i / 4.
  virtual uint8_t read(uint8_t space, uint32_t address, uint8_t* out, uint16_t count) = 0;
  virtual uint8_t write(uint8_t space, uint32_t address, const uint8_t* data, uint16_t count) = 0;

  // STEP (the parameter as the host gives it; 0 is one instruction), RUN, STOP, RESET (mode as
  // the host gives it; the debugger uses 0).
  virtual uint8_t step(uint8_t parameter) = 0;
  virtual uint8_t run() = 0;
  virtual uint8_t stop() = 0;
  virtual uint8_t reset(uint8_t mode) = 0;

  // RUN_STATE: the 32-bit state word. The debugger reads its lowest byte only:
  //   PROBE_STATE_RUNNING 0      the target runs
  //   PROBE_STATE_HALTED 1       halted: after STOP, after a reset, or by a fault
  //   PROBE_STATE_BREAKPOINT 2   halted at a software breakpoint
  //   PROBE_STATE_STEPPED 3      halted after STEP
  //   PROBE_STATE_SELF_HALTED 4  halted by the program itself
  // A lowest byte above 4 reads as "not known yet" to the debugger, which then polls on.
  virtual uint8_t run_state(uint32_t* word) = 0;

  // SET_SOFT_BP: plants a breakpoint at `address` and gives the 4 bytes found there before
  // (little-endian) in *replaced. kind 0 is meant for a 4-byte instruction, any other kind for a
  // 2-byte one. CLR_SOFT_BP puts back `saved`: its low 2 bytes when kind != 0, else all 4.
  virtual uint8_t set_soft_bp(uint8_t kind, uint32_t address, uint32_t* replaced) = 0;
  virtual uint8_t clear_soft_bp(uint8_t kind, uint32_t address, uint32_t saved) = 0;

  // SET_HARD_BP with the host's three words (their meaning is the target's), CLR_HARD_BP.
  virtual uint8_t set_hard_bp(uint8_t number, const std::array<uint32_t, PROBE_HARD_BP_WORDS>& words) = 0;
  virtual uint8_t clear_hard_bp(uint8_t number) = 0;

  // READ_IDCODE (at most 4 bytes for the host), READ_VERSION (at most 64), UPDATE (parameter and
  // the payload as they came: a whole image, or offset u32, size u16 and bytes per chunk),
  // TEST_SCAN_CHAIN.
  virtual uint8_t read_idcode(std::vector<uint8_t>* code) = 0;
  virtual uint8_t read_version(std::vector<uint8_t>* text) = 0;
  virtual uint8_t update(uint8_t parameter, const std::vector<uint8_t>& payload) = 0;
  virtual uint8_t test_scan_chain() = 0;
};

// The 16-bit ARCompact breakpoint instruction BRK_S that the plain model plants.
inline constexpr uint16_t kBrkS = 0x7FFF;

// A target without a core: memory that keeps what is written (unwritten bytes read 0), 64 core
// registers, any auxiliary register number, a state word the run operations set (RUN 0, STOP
// and RESET 1, STEP 3), soft breakpoints that plant BRK_S (any kind) and give back the replaced
// word, hard breakpoint words kept by number, and a fixed ID code and version text.
class PlainTarget : public ProbeTarget {
 public:
  static constexpr uint32_t kCoreRegisters = 64;

  uint8_t read(uint8_t space, uint32_t address, uint8_t* out, uint16_t count) override;
  uint8_t write(uint8_t space, uint32_t address, const uint8_t* data, uint16_t count) override;
  uint8_t step(uint8_t parameter) override;
  uint8_t run() override;
  uint8_t stop() override;
  uint8_t reset(uint8_t mode) override;
  uint8_t run_state(uint32_t* word) override;
  uint8_t set_soft_bp(uint8_t kind, uint32_t address, uint32_t* replaced) override;
  uint8_t clear_soft_bp(uint8_t kind, uint32_t address, uint32_t saved) override;
  uint8_t set_hard_bp(uint8_t number, const std::array<uint32_t, PROBE_HARD_BP_WORDS>& words) override;
  uint8_t clear_hard_bp(uint8_t number) override;
  uint8_t read_idcode(std::vector<uint8_t>* code) override;
  uint8_t read_version(std::vector<uint8_t>* text) override;
  uint8_t update(uint8_t parameter, const std::vector<uint8_t>& payload) override;
  uint8_t test_scan_chain() override;

  // Memory bytes, for setting up and checking.
  uint8_t byte_at(uint32_t address) const;
  void set_bytes(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> bytes_at(uint32_t address, uint32_t count) const;

  std::array<uint32_t, kCoreRegisters> core{};
  std::map<uint32_t, uint32_t> aux;
  uint32_t state_word = PROBE_STATE_HALTED;
  std::map<uint8_t, std::array<uint32_t, PROBE_HARD_BP_WORDS>> hard_bps;
  std::vector<uint8_t> idcode{0x31, 0x40, 0x00, 0x20};  // little-endian 0x20004031
  std::string version = "VeskJTAG 2.10";  // answered padded to PROBE_VERSION_SIZE
  int last_reset_mode = -1;
  uint32_t steps = 0;

 private:
  uint32_t* register_cell(uint8_t space, uint32_t reg);
  std::map<uint32_t, uint8_t> memory_;
};

}  // namespace sim
