// Stands in for the hardware backend until it is built: a backend with no devices.
#include "devices/hardware_backend.h"

#include "devices/sim_bus.h"

namespace devices {

Backend& hardware_backend() {
  static SimBus none;
  return none;
}

}  // namespace devices
