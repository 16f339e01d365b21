// One USB device opened through libusb-1.0 with its bulk interface claimed, shared by the
// interface handle and the pipe handles of it that are open in this process.
//
// Every bulk transfer waits at most kBulkTimeoutMs, as the module's bulk driver does: a write
// moves all bytes or fails; a read moves the bytes asked or fewer when the device ends the
// transfer with a short packet, and fails on a stall, on a packet longer than asked, on the
// time-out and when the device is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "usb_devices.h"

struct libusb_context;
struct libusb_device_handle;

namespace devices::linux_hw {

inline constexpr unsigned kBulkTimeoutMs = 1000;

// The Windows error number for a failed libusb open or claim.
uint32_t usb_open_error(int libusb_error);

class UsbSession {
 public:
  // Opens `device` and claims its bulk interface. None, with the Windows error number in
  // *error, when that fails: 2 when libusb does not find the device, 5 when access is refused.
  static std::shared_ptr<UsbSession> open(libusb_context* context, const UsbDevice& device, uint32_t* error);
  ~UsbSession();
  UsbSession(const UsbSession&) = delete;
  UsbSession& operator=(const UsbSession&) = delete;

  // One bulk transfer on `endpoint`; *done = the bytes moved.
  bool transfer(uint8_t endpoint, uint8_t* buffer, uint32_t n, uint32_t* done);

  const UsbDevice& device() const { return device_; }

 private:
  UsbSession(libusb_device_handle* handle, UsbDevice device) : handle_(handle), device_(std::move(device)) {}

  libusb_device_handle* handle_;
  UsbDevice device_;
};

}  // namespace devices::linux_hw
