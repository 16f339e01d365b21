// The simulated ARC target behind the simulated JTAG probe: the probe's target interface, one
// operation per opcode, served by simarc::Target. Before each exchange a running core executes
// up to Target::burst() instructions.
//
// The step parameter and the reset mode are not looked at (one instruction; a core reset that
// keeps the memories). Breakpoint kinds are not looked at: SET writes BRK_S at address & ~1 and
// gives the 4 bytes found there, CLR puts back the low halfword of the saved word only, so that
// breakpoints two bytes apart come back correctly whatever the kind. UPDATE and TEST_SCAN_CHAIN
// are accepted and change nothing.
#pragma once

#include <string>

#include "sim/arc/target.h"
#include "sim/probe_target.h"

namespace simarc {

class ArcProbeTarget : public sim::ProbeTarget {
 public:
  // The probe firmware's version text that READ_VERSION gives.
  static constexpr const char* kVersion = "VeskJTAG 2.10";

  Target& target() { return target_; }

  void before_exchange() override;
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

 private:
  Target target_;
};

}  // namespace simarc
