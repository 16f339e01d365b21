// One USB device opened through libusb-1.0 with its bulk interface claimed, shared by the
// interface handle and the pipe handles of it that are open in this process.
//
// Claiming: a kernel driver bound to the interface is detached for as long as it is claimed (and
// bound again when it is released). A claim that still fails because the interface is in use,
// by a kernel driver that cannot be detached or by another program, is told on the debug output
// ("in use by another driver or program") and fails with error 31.
//
// Transfers: each libusb transfer waits at most kBulkTimeoutMs, and a time-out ends a transfer
// only when no byte moved in it (libusb reports what moved before a time-out, which the device
// may cause by refusing packets for a while, as the module does while it writes its flash):
// - a write goes on from where a time-out stopped it, for as long as each kBulkTimeoutMs moves
//   some bytes and for kBulkWriteLimitMs in all (on the platform clock, looked at after each
//   time-out), and so moves all bytes or fails: a device that takes a few bytes a second would
//   otherwise hold a 64 KiB write for hours;
// - a read hands back what arrived before a time-out (fewer bytes than asked), as it hands back
//   the bytes of a transfer the device ends with a short packet;
// - a time-out with nothing moved, a packet longer than asked, a device that is gone and a
//   stall fail. A stalled endpoint has its halt cleared before the failure is reported, so
//   that the next transfer on it can run (a halt stays until it is cleared: closing and opening
//   the device again does not clear it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "usb_devices.h"

struct libusb_context;

namespace devices::linux_hw {

inline constexpr unsigned kBulkTimeoutMs = 1000;
// As long as a pass-through request may wait.
inline constexpr uint32_t kBulkWriteLimitMs = kPassThroughTimeoutMaxS * 1000;

// The Windows error number for a failed libusb open or claim.
uint32_t usb_open_error(int libusb_error);

// The libusb calls a session makes on its opened device (each returns a libusb result); the
// session owns it, and its end closes the device. Tests stand in for libusb with one of their own.
class UsbLink {
 public:
  virtual ~UsbLink() = default;
  virtual int set_auto_detach_kernel_driver(bool on) = 0;
  virtual int claim_interface(uint8_t number) = 0;
  virtual int release_interface(uint8_t number) = 0;
  virtual int bulk_transfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeout_ms) = 0;
  virtual int clear_halt(uint8_t endpoint) = 0;
};

class UsbSession {
 public:
  // Opens `device` through libusb and starts a session on it. None, with the Windows error
  // number in *error, when that fails: 2 when libusb does not find the device, 5 when access is
  // refused, 31 otherwise.
  static std::shared_ptr<UsbSession> open(libusb_context* context, const UsbDevice& device, uint32_t* error);
  // Claims the bulk interface of `device` on an opened link; none, with *error as above, when
  // the claim fails.
  static std::shared_ptr<UsbSession> start(std::unique_ptr<UsbLink> link, const UsbDevice& device, uint32_t* error);
  ~UsbSession();
  UsbSession(const UsbSession&) = delete;
  UsbSession& operator=(const UsbSession&) = delete;

  // One bulk transfer on `endpoint` as above; *done = the bytes moved.
  bool transfer(uint8_t endpoint, uint8_t* buffer, uint32_t n, uint32_t* done);

  const UsbDevice& device() const { return device_; }

 private:
  UsbSession(std::unique_ptr<UsbLink> link, UsbDevice device) : link_(std::move(link)), device_(std::move(device)) {}

  void clear_stall(uint8_t endpoint);

  std::unique_ptr<UsbLink> link_;
  UsbDevice device_;
};

}  // namespace devices::linux_hw
