#include "devices/device_bus.h"

#include <atomic>

#include "devices/sim_bus.h"

namespace devices {
namespace {

std::atomic<Backend*> current{nullptr};

}  // namespace

Backend& backend() {
  Backend* b = current.load();
  return b ? *b : simulator();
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
