#include "devices/hardware_backend.h"

#include "hardware_bus.h"

namespace devices {

Backend& hardware_backend() {
  static linux_hw::HardwareBus bus("/sys", "/dev");
  return bus;
}

}  // namespace devices
