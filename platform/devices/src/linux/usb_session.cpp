/*
 * Opens a device found by scan_usb_class through libusb, claims its bulk interface, and runs bulk
 * transfers on it. open finds the libusb device by bus and port path, opens it, and hands a
 * LibusbLink to start. start claims the interface and builds the session; the session's end
 * releases the interface before the link closes the device. transfer carries writes on across
 * time-outs and clears a stall before reporting the failure.
 */
#include "usb_session.h"

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/clock.h"
#include "platform/debug_output.h"

namespace devices::linux_hw {
namespace {

// The device of libusb's list on `bus` behind `ports`, referenced; null when none is.
libusb_device* find_device(libusb_context* context, const UsbDevice& wanted) {
  // libusb_get_port_numbers returns a negative error when the path is deeper than ports holds, and
  // such a depth never equals the wanted size. The depth is compared before std::equal, so
  // std::equal reads only entries libusb wrote.
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n && !found; ++i) {
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    if (libusb_get_bus_number(list[i]) == wanted.bus && depth == static_cast<int>(wanted.ports.size()) &&
        std::equal(wanted.ports.begin(), wanted.ports.end(), ports)) {
      // The found device gets its own reference, so it outlives the list freed below with unref;
      // the caller must unref it.
      found = libusb_ref_device(list[i]);
    }
  }
  // A negative count means no list was allocated.
  if (n >= 0) libusb_free_device_list(list, 1);
  return found;
}

// The link of a device libusb opened.
class LibusbLink final : public UsbLink {
 public:
  explicit LibusbLink(libusb_device_handle* handle) : handle_(handle) {}
  // Owns the handle: closing it here ends the libusb open.
  ~LibusbLink() override { libusb_close(handle_); }
  LibusbLink(const LibusbLink&) = delete;
  LibusbLink& operator=(const LibusbLink&) = delete;

  int set_auto_detach_kernel_driver(bool on) override { return libusb_set_auto_detach_kernel_driver(handle_, on); }
  int claim_interface(uint8_t number) override { return libusb_claim_interface(handle_, number); }
  int release_interface(uint8_t number) override { return libusb_release_interface(handle_, number); }
  int bulk_transfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeout_ms) override {
    return libusb_bulk_transfer(handle_, endpoint, data, length, transferred, timeout_ms);
  }
  int clear_halt(uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint); }

 private:
  libusb_device_handle* handle_;
};

// Every message is prefixed with the sysfs port name, as in "usb 1-2.4: ...".
void say(const UsbDevice& device, const std::string& text) { platform::debug_output("usb " + device.port + ": " + text + "\n"); }

std::string endpoint_text(uint8_t endpoint) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", endpoint);
  return text;
}

}  // namespace

uint32_t usb_open_error(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return kErrorFileNotFound;
    case LIBUSB_ERROR_ACCESS: return kErrorAccessDenied;
    default: return kErrorGenFailure;
  }
}

std::shared_ptr<UsbSession> UsbSession::open(libusb_context* context, const UsbDevice& device, uint32_t* error) {
  libusb_device* dev = find_device(context, device);
  if (!dev) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  libusb_device_handle* handle = nullptr;
  const int r = libusb_open(dev, &handle);
  // The open handle holds its own reference to the device, so the one from find_device is dropped
  // whether or not the open worked.
  libusb_unref_device(dev);
  if (r != LIBUSB_SUCCESS) {
    *error = usb_open_error(r);
    return nullptr;
  }
  return start(std::make_unique<LibusbLink>(handle), device, error);
}

std::shared_ptr<UsbSession> UsbSession::start(std::unique_ptr<UsbLink> link, const UsbDevice& device,
                                              uint32_t* error) {
  // Precondition: device.pipes is set, which scan_usb_class does only for a device with a bulk
  // interface.
  const uint8_t number = device.pipes->interface;
  // Systems without kernel drivers for USB devices refuse this; the claim tells what matters.
  link->set_auto_detach_kernel_driver(true);
  const int r = link->claim_interface(number);
  if (r != LIBUSB_SUCCESS) {
    if (r == LIBUSB_ERROR_BUSY) say(device, "interface " + std::to_string(number) + " is in use by another driver or program");
    *error = usb_open_error(r);
    return nullptr;
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<UsbSession>(new UsbSession(std::move(link), device));
}

// Runs before link_ is destroyed, so the interface is released on a still-open handle.
UsbSession::~UsbSession() { link_->release_interface(device_.pipes->interface); }

void UsbSession::clear_stall(uint8_t endpoint) {
  const int r = link_->clear_halt(endpoint);
  // Told on the debug output either way, as in "endpoint 0x81 stalled; its halt is cleared".
  say(device_, "endpoint " + endpoint_text(endpoint) + " stalled; " +
                   (r == LIBUSB_SUCCESS ? std::string("its halt is cleared")
                                        : std::string("clearing its halt failed (") + libusb_error_name(r) + ")"));
}

bool UsbSession::transfer(uint8_t endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) {
  // Bit 7 of the address marks an IN endpoint, as in 0x81.
  const bool reading = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
  const uint32_t start = platform::tick_ms();
  *done = 0;
  for (;;) {
    // libusb takes an int length, so one call asks for at most INT_MAX bytes; the rest of a larger
    // write goes in later passes.
    const int asked = static_cast<int>(std::min<uint32_t>(n - *done, INT_MAX));
    int moved = 0;
    const int r = link_->bulk_transfer(endpoint, buffer + *done, asked, &moved, kBulkTimeoutMs);
    // Clamping keeps *done within n, even if the link reports more than asked or a negative count.
    moved = std::clamp(moved, 0, asked);
    *done += static_cast<uint32_t>(moved);
    // A 100-byte write that times out after 40 bytes loops and asks for the remaining 60 from
    // buffer + 40; a read in the same case returns true with 40.
    if (r == LIBUSB_SUCCESS || (r == LIBUSB_ERROR_TIMEOUT && moved > 0)) {
      if (reading || *done == n) return true;
      // A write goes on while the device takes bytes, within its bound; one that libusb said
      // worked with nothing moved, or that trickles on past the bound, fails.
      if (moved > 0 && platform::tick_ms() - start < kBulkWriteLimitMs) continue;
    }
    // Only a stall clears the halt; time-outs, a success with nothing moved and other errors just
    // fail.
    if (r == LIBUSB_ERROR_PIPE) clear_stall(endpoint);
    return false;
  }
}

}  // namespace devices::linux_hw
