#include "devices/device_bus.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/bench_library.h"
#include "devices/hardware_backend.h"
#include "devices/sim_bus.h"

namespace devices {
namespace {

std::atomic<Backend*> current{nullptr};

// A process whose setting names no backend it can have: the bus has no devices. Made at load, as
// the hardware bus is, so that it outlives the teardowns of the libraries built on it.
SimBus none;

Backend& no_devices() { return none; }

// The folder this library was loaded from, with a trailing '/'.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&no_devices), &info) == 0 || !info.dli_fname) return {};
  const std::string file = info.dli_fname;
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Loads the simulated bench from beside this library; nullptr (said on stderr) when it cannot.
Backend* load_bench() {
  const std::string path = own_folder() + kBenchLibraryFile;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "toolkit: TOOLKIT_DEVICES=sim, but the simulated bench could not be loaded: %s\n",
                 dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<BenchEntry>(dlsym(library, kBenchEntryName));
  if (!entry) {
    std::fprintf(stderr, "toolkit: %s has no entry %s\n", path.c_str(), kBenchEntryName);
    return nullptr;
  }
  return entry();
}

Backend* choose_default() {
  const char* setting = std::getenv("TOOLKIT_DEVICES");
  const std::string_view value = setting ? setting : "";
  if (value.empty() || value == "hardware") return &hardware_backend();
  if (value == "sim") {
    Backend* bench = load_bench();
    return bench ? bench : &no_devices();
  }
  std::fprintf(stderr, "toolkit: TOOLKIT_DEVICES=\"%.*s\" is neither \"sim\" nor \"hardware\": no devices\n",
               static_cast<int>(value.size()), value.data());
  return &no_devices();
}

// The process's default backend, chosen at the first call.
Backend& default_backend() {
  static Backend* const chosen = choose_default();
  return *chosen;
}

}  // namespace

Backend& backend() {
  Backend* b = current.load();
  return b ? *b : default_backend();
}

void set_backend(Backend* b) { current = b; }

DriveType drive_type(char letter) { return backend().drive_type(letter); }

EnumResult interface_path(const Guid& cls, uint32_t index, std::string* path) {
  return backend().interface_path(cls, index, path);
}

Handle open(const std::string& path, uint32_t* error) {
  uint32_t ignored = 0;
  return backend().open(path, error ? error : &ignored);
}

bool close(Handle handle) { return backend().close(handle); }

bool scsi_pass_through(Handle handle, ScsiPassThroughDirect& request) {
  const uint32_t asked = request.DataTransferLength;
  if (!backend().scsi_pass_through(handle, request)) return false;
  return request.DataTransferLength <= asked;
}

bool read(Handle handle, uint8_t* buffer, uint32_t n, uint32_t* done) {
  uint32_t ignored = 0;
  return backend().read(handle, buffer, n, done ? done : &ignored);
}

bool write(Handle handle, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  uint32_t ignored = 0;
  return backend().write(handle, buffer, n, done ? done : &ignored);
}

std::size_t open_handle_count() { return backend().open_handle_count(); }

bool set_serial_line(Handle handle, uint32_t baud) { return backend().set_serial_line(handle, baud); }

}  // namespace devices
