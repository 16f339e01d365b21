/*
 * Presents the simulated module as a USB device on a simulated bus. The chip runs the module
 * firmware and the host side enumerates it. Only a device with the expected vendor and product IDs
 * and both bulk pipes gets listed, as one interface and two pipe paths. After the chip runs or any
 * bulk transfer, a device that has dropped off the host is removed and listed again, as after a
 * firmware restart.
 */
#include "qv03/module.h"

#include <cstdio>

#include "devlink/usb_bulk_if.h"

namespace qv03 {

namespace {

// Reads a little-endian 16-bit field; the caller must ensure that at + 1 is in range.
uint16_t u16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }

// The configuration has a bulk IN endpoint 0x81 and a bulk OUT endpoint 0x01.
bool has_bulk_pipes(const std::vector<uint8_t>& config) {
  bool in = false, out = false;
  // Each descriptor starts with its length and type. A length below 2 stops the walk so it cannot
  // loop in place.
  for (size_t i = 0; i + 2 < config.size() && config[i] >= 2; i += config[i]) {
    // Type 5 is an endpoint descriptor, and attribute bits 0-1 equal to 2 mark a bulk endpoint.
    if (config[i + 1] == 5 && i + 6 < config.size() && (config[i + 3] & 3) == 2) {
      in |= config[i + 2] == 0x81;
      out |= config[i + 2] == 0x01;
    }
  }
  return in && out;
}

}  // namespace

Qv03Module::Qv03Module(ChipConfig config) : chip_(config, fpfw_image()), host_(chip_) {}

Qv03Module::~Qv03Module() {
  leave_bus();
  chip_.power_off();
}

std::string Qv03Module::interface_path() const {
  const auto& d = host_.device_descriptor();
  char ids[32] = "vid_0000&pid_0000";
  // A device descriptor shorter than 12 bytes keeps the zero IDs.
  if (d.size() >= 12) std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", u16(d, 8), u16(d, 10));
  return std::string("\\\\?\\usb#") + ids + "#" + instance_ + "#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
}

bool Qv03Module::plug(devices::SimBus& bus, const std::string& instance) {
  bus_ = &bus;
  instance_ = instance;
  chip_.power_on();
  return list();
}

void Qv03Module::unplug() {
  leave_bus();
  chip_.power_off();
  bus_ = nullptr;
}

bool Qv03Module::list() {
  if (!bus_ || !host_.enumerate()) return false;
  const auto& d = host_.device_descriptor();
  // The vendor and product IDs sit at descriptor bytes 8 and 10.
  if (u16(d, 8) != 0x7A41 || u16(d, 10) != 0x0101 || !has_bulk_pipes(host_.config_descriptor())) return false;
  auto self = shared_from_this();
  const std::string path = interface_path();
  const std::string write_pipe = path + "\\" + devlink::kWritePipeName;
  bus_->add_interface(devlink::kUsbBulkIfGuid, path, self, kInterface);
  bus_->add_path(write_pipe, self, kWritePipe);
  bus_->add_path(write_pipe + "\\" + devlink::kReadPipeName, self, kReadPipe);
  listed_ = true;
  return true;
}

void Qv03Module::leave_bus() {
  if (listed_ && bus_) bus_->remove_device(this);
  listed_ = false;
}

void Qv03Module::follow_restart() {
  // Only a listed device that the host no longer sees is re-listed. If listing then fails, the
  // device stays off the bus.
  if (!listed_ || host_.still_connected()) return;
  leave_bus();
  list();
}

void Qv03Module::advance(Ns duration) {
  chip_.run_for(duration);
  follow_restart();
}

bool Qv03Module::power_cycle() {
  leave_bus();
  chip_.power_cycle();
  return list();
}

// While listed, any of the three registered endpoints can be opened.
bool Qv03Module::open(int endpoint) { return listed_ && endpoint >= kInterface && endpoint <= kReadPipe; }

bool Qv03Module::write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  *done = 0;
  if (endpoint != kWritePipe || !host_.configured()) return false;
  const UsbResult r = host_.bulk_out(buffer, n, write_timeout);
  // done stays 0 unless the whole transfer succeeded.
  if (r == UsbResult::Ok) *done = n;
  follow_restart();
  return r == UsbResult::Ok;
}

bool Qv03Module::read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) {
  *done = 0;
  if (endpoint != kReadPipe || !host_.configured()) return false;
  size_t got = 0;
  const UsbResult r = host_.bulk_in(buffer, n, &got, read_timeout);
  *done = static_cast<uint32_t>(got);
  follow_restart();
  return r == UsbResult::Ok;
}

}  // namespace qv03
