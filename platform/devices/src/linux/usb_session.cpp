#include "usb_session.h"

#include <libusb.h>

#include <algorithm>
#include <climits>

namespace devices::linux_hw {
namespace {

// The device of libusb's list on `bus` behind `ports`, referenced; null when none is.
libusb_device* find_device(libusb_context* context, const UsbDevice& wanted) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n && !found; ++i) {
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    if (libusb_get_bus_number(list[i]) == wanted.bus && depth == static_cast<int>(wanted.ports.size()) &&
        std::equal(wanted.ports.begin(), wanted.ports.end(), ports)) {
      found = libusb_ref_device(list[i]);
    }
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  return found;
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
  int r = libusb_open(dev, &handle);
  libusb_unref_device(dev);
  if (r == LIBUSB_SUCCESS) {
    r = libusb_claim_interface(handle, device.pipes->interface);
    if (r != LIBUSB_SUCCESS) libusb_close(handle);
  }
  if (r != LIBUSB_SUCCESS) {
    *error = usb_open_error(r);
    return nullptr;
  }
  return std::shared_ptr<UsbSession>(new UsbSession(handle, device));
}

UsbSession::~UsbSession() {
  libusb_release_interface(handle_, device_.pipes->interface);
  libusb_close(handle_);
}

bool UsbSession::transfer(uint8_t endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) {
  int moved = 0;
  const int r = libusb_bulk_transfer(handle_, endpoint, buffer, static_cast<int>(std::min<uint32_t>(n, INT_MAX)),
                                     &moved, kBulkTimeoutMs);
  *done = static_cast<uint32_t>(moved);
  return r == LIBUSB_SUCCESS;
}

}  // namespace devices::linux_hw
