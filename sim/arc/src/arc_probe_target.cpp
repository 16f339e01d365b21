// The simulated ARC target behind the simulated JTAG probe (see arc_probe_target.h).

#include "sim/arc/arc_probe_target.h"

#include <cstring>

namespace simarc {

// The probe answers an unmapped access with its own constant. Target's kNotThere must equal it, so
// the result bytes from Target::read and Target::write pass through unchanged.
static_assert(kNotThere == sim::kTargetUnmapped, "the probe and the target agree on the unmapped result");

// Runs before each probe exchange. A running core executes up to burst() instructions here, so a
// host that only polls the run state still moves the program on.
void ArcProbeTarget::before_exchange() { target_.advance(); }

uint8_t ArcProbeTarget::read(uint8_t space, uint32_t address, uint8_t* out, uint16_t count) {
  // Only the memory, core-register and auxiliary-register spaces have a Space value. Any larger
  // space byte is answered kNotThere before the cast, so it never reaches Target.
  if (space > PROBE_SPACE_AUX_REG) return kNotThere;
  return target_.read(static_cast<Space>(space), address, out, count);
}

uint8_t ArcProbeTarget::write(uint8_t space, uint32_t address, const uint8_t* data, uint16_t count) {
  if (space > PROBE_SPACE_AUX_REG) return kNotThere;
  return target_.write(static_cast<Space>(space), address, data, count);
}

// The step kind and the reset kind are ignored. Each step executes one instruction, or a delayed
// branch with its slot, and each reset halts the core.
uint8_t ArcProbeTarget::step(uint8_t) { return target_.step(); }
uint8_t ArcProbeTarget::run() { return target_.run(); }
uint8_t ArcProbeTarget::stop() { return target_.stop(); }
uint8_t ArcProbeTarget::reset(uint8_t) { return target_.reset(); }

// Always succeeds. The word is the core's state number, for example 1 after stop().
uint8_t ArcProbeTarget::run_state(uint32_t* word) {
  *word = target_.run_state();
  return kDone;
}

uint8_t ArcProbeTarget::set_soft_bp(uint8_t, uint32_t address, uint32_t* replaced) {
  return target_.set_soft_bp(address, *replaced);
}

uint8_t ArcProbeTarget::clear_soft_bp(uint8_t, uint32_t address, uint32_t saved) {
  return target_.clear_soft_bp(address, saved);
}

uint8_t ArcProbeTarget::set_hard_bp(uint8_t number, const std::array<uint32_t, PROBE_HARD_BP_WORDS>& words) {
  return target_.set_hard_bp(number, words.data());
}

uint8_t ArcProbeTarget::clear_hard_bp(uint8_t number) { return target_.clear_hard_bp(number); }

uint8_t ArcProbeTarget::read_idcode(std::vector<uint8_t>* code) {
  code->resize(4);
  probe_put_u32(code->data(), target_.idcode());
  return kDone;
}

uint8_t ArcProbeTarget::read_version(std::vector<uint8_t>* text) {
  // The version text is copied without its terminator, then padded with zero bytes, or cut, to
  // exactly PROBE_VERSION_SIZE bytes.
  text->assign(kVersion, kVersion + std::strlen(kVersion));
  text->resize(PROBE_VERSION_SIZE);
  return kDone;
}

// Firmware update and the scan-chain test change nothing and report done.
uint8_t ArcProbeTarget::update(uint8_t, const std::vector<uint8_t>&) { return kDone; }
uint8_t ArcProbeTarget::test_scan_chain() { return kDone; }

}  // namespace simarc
