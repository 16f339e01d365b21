/*
 * Puts a journaling simulated probe on a removable drive and snapshots its target's core, aux and
 * state word. The returned check holds while the journal is empty and all three still match.
 */
#include "bench_probe.h"

#include "sim/jtag_probe.h"
#include "sim/probe_target.h"

namespace bench {

ProbeOnBench attach_probe(devices::SimBus& bus, char letter) {
  auto probe = std::make_shared<sim::JtagProbe>();
  probe->turn_journal_on();
  probe->attach_drive(bus, letter, devices::DriveType::Removable);
  auto& target = static_cast<sim::PlainTarget&>(probe->target());
  const auto core = target.core;
  const auto aux = target.aux;
  const uint32_t state_word = target.state_word;
  return {probe, [probe, &target, core, aux, state_word] {
            return probe->journal().empty() && target.core == core && target.aux == aux &&
                   target.state_word == state_word;
          }};
}

}  // namespace bench
