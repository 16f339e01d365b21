// The simulated probe for the full bench, kept in its own translation unit: its header and the
// module's declare reply types of the same name.
#pragma once

#include <functional>
#include <memory>

#include "devices/sim_bus.h"

namespace bench {

struct ProbeOnBench {
  std::shared_ptr<devices::SimDevice> device;
  std::function<bool()> untouched;  // true while the probe served nothing and its target is as it was
};

// A simulated probe on drive `letter` (removable).
ProbeOnBench attach_probe(devices::SimBus& bus, char letter);

}  // namespace bench
