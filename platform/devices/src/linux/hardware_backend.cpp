#include "devices/hardware_backend.h"

#include "hardware_bus.h"

namespace devices {
namespace {

// Made when this library is loaded, before the libraries built on it register their teardowns
// for the process's exit, so that it is destroyed after them: those teardowns still close their
// devices through it. A dlclose of this library takes it along, with its USB context.
linux_hw::HardwareBus bus("/sys", "/dev");

}  // namespace

Backend& hardware_backend() { return bus; }

}  // namespace devices
