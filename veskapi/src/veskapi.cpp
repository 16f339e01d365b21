// VeskAPIEx's three calls over the device bus (see veskapi.h and veskapi_protocol.h).

#include "veskapi/veskapi.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/device_bus.h"
#include "devices/hardware_backend.h"
#include "devlink/usb_bulk_if.h"
#include "veskapi_protocol.h"

namespace {

// The pass-through time-out the drive requests carry: seconds, as the request record counts
// them; the backend cuts what reaches the kernel to its own bound.
constexpr uint32_t kTimeoutS = 2000;

// Each handle given out is a pointer to one of these. The disk channel uses only dev, and the USB
// channel uses all three. Handles left unopened stay kInvalidHandle, so close_device can skip
// them.
struct Device {
  int channel = VESK_CHANNEL_USB;
  devices::Handle dev = devices::kInvalidHandle;    // the interface, or the drive
  devices::Handle write = devices::kInvalidHandle;  // USB only: the pipes
  devices::Handle read = devices::kInvalidHandle;
};

// Guards registry. Open inserts into it, and device_of and PSCloseDeviceEx look up or erase under
// this lock, so a closed handle is no longer found.
std::mutex registry_mutex;
std::set<Device*> registry;  // the handles this library opened and has not closed

// Closes read, then write, then dev, skipping any that are not valid, so it also undoes a partly
// opened USB device. It does not free the Device.
void close_device(Device& d) {
  for (devices::Handle h : {d.read, d.write, d.dev}) {
    if (devices::valid_handle(h)) devices::close(h);
  }
}

// Moves all n bytes through the pipe (write when `out`, else read); false when a transfer fails.
bool pipe_all(devices::Handle pipe, const uint8_t* out, uint8_t* in, uint32_t n) {
  // A transfer may move part of the rest, so the loop resumes at moved. A transfer that reports 0
  // bytes counts as a failure, since otherwise the loop would never end. For example, n = 10 can
  // go as 6 bytes and then 4.
  for (uint32_t moved = 0; moved < n;) {
    uint32_t done = 0;
    const bool ok = out ? devices::write(pipe, out + moved, n - moved, &done)
                        : devices::read(pipe, in + moved, n - moved, &done);
    if (!ok || done == 0) return false;
    moved += done;
  }
  return true;
}

// One request: the device's RT_* result, or -1 when a transfer failed.
int usb_request(const Device& d, uint8_t cmd, const std::vector<uint8_t>& payload) {
  // The header carries cmd and the payload length as 16 bits. PSFlasher's largest payload, 8 +
  // 4096 bytes, fits in that. Header and payload then go out in one pipe_all.
  std::vector<uint8_t> request(TPCCMD_SIZE);
  mp_make_request(reinterpret_cast<TPCCmd*>(request.data()), cmd, static_cast<uint16_t>(payload.size()));
  request.insert(request.end(), payload.begin(), payload.end());
  if (!pipe_all(d.write, request.data(), nullptr, static_cast<uint32_t>(request.size()))) return -1;
  uint8_t reply[TRESPOND_SIZE] = {};
  if (!pipe_all(d.read, nullptr, reply, TRESPOND_SIZE)) return -1;
  // These commands carry no reply data; a device that announces some is drained, then refused.
  std::vector<uint8_t> rest(mp_get_u16le(&reply[TRESPOND_CLEN]));
  // Announced reply data is read out so that no stray bytes stay in the pipe for the next request.
  // If draining fails, that counts as a failed transfer (-1).
  if (!rest.empty()) return pipe_all(d.read, nullptr, rest.data(), static_cast<uint32_t>(rest.size())) ? RT_PACKAGE_ERR : -1;
  // A reply that echoes another command is a package error, whatever its result byte.
  return reply[TRESPOND_CCMD] == cmd ? reply[TRESPOND_CSW] : RT_PACKAGE_ERR;
}

// Sends the payload in one phase, then fetches the status in a second phase. The status is asked
// only after the whole send phase has succeeded; either phase failing gives -1.
int disk_request(const Device& d, uint8_t cmd, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> data = payload;
  // An empty payload, as with HELLO, passes a null buffer of length 0.
  auto send = devices::drive_request(devices::kScsiDataOut, data.empty() ? nullptr : data.data(),
                                     static_cast<uint32_t>(data.size()), kTimeoutS);
  send.Cdb[0] = VESK_CDB_HEAD;
  send.Cdb[1] = VESK_CDB_SEND;
  send.Cdb[VESK_CDB_CMD] = cmd;
  mp_put_u16le(&send.Cdb[VESK_CDB_LEN], static_cast<uint16_t>(payload.size()));
  if (!devices::whole_phase(d.dev, send)) return -1;
  uint8_t status[VESK_STATUS_SIZE] = {};
  auto get = devices::drive_request(devices::kScsiDataIn, status, VESK_STATUS_SIZE, kTimeoutS);
  get.Cdb[0] = VESK_CDB_HEAD;
  get.Cdb[1] = VESK_CDB_STATUS;
  if (!devices::whole_phase(d.dev, get)) return -1;
  // The status's first byte must echo cmd; only then is its second byte the result.
  return status[VESK_STATUS_ECHO] == cmd ? status[VESK_STATUS_RESULT] : RT_PACKAGE_ERR;
}

// channel can only be USB or DISK here, because PSOpenDeviceEx refuses every other value.
int request(const Device& d, uint8_t cmd, const std::vector<uint8_t>& payload) {
  return d.channel == VESK_CHANNEL_USB ? usb_request(d, cmd, payload) : disk_request(d, cmd, payload);
}

// Keeps `d` when it answers the protocol; closes it otherwise.
std::unique_ptr<Device> if_answering(std::unique_ptr<Device> d) {
  // Any other answer, a failed transfer (-1) included, drops the device.
  if (request(*d, VESK_CMD_HELLO, {}) == RT_OK) return d;
  close_device(*d);
  return nullptr;
}

std::unique_ptr<Device> find_usb() {
  // Only NoMoreItems ends the search. An index that gives any other result besides Found is
  // skipped.
  for (uint32_t i = 0;; ++i) {
    std::string path;
    const devices::EnumResult r = devices::interface_path(devlink::kUsbBulkIfGuid, i, &path);
    if (r == devices::EnumResult::NoMoreItems) return nullptr;
    if (r != devices::EnumResult::Found) continue;
    auto d = std::make_unique<Device>();
    d->channel = VESK_CHANNEL_USB;
    // The read pipe's path lies under the write pipe's path. Each open is tried only when the one
    // before it succeeded, so a valid read handle means all three are open.
    const std::string write_pipe = path + "\\" + devlink::kWritePipeName;
    d->dev = devices::open(path);
    if (devices::valid_handle(d->dev)) d->write = devices::open(write_pipe);
    if (devices::valid_handle(d->write)) d->read = devices::open(write_pipe + "\\" + devlink::kReadPipeName);
    if (!devices::valid_handle(d->read)) {
      close_device(*d);
      continue;
    }
    if (auto found = if_answering(std::move(d))) return found;
  }
}

std::unique_ptr<Device> find_disk() {
  // The search runs from Z: down to C:, and only removable drives are probed. The first drive that
  // answers is kept.
  for (char letter = 'Z'; letter >= 'C'; --letter) {
    if (devices::drive_type(letter) != devices::DriveType::Removable) continue;
    auto d = std::make_unique<Device>();
    d->channel = VESK_CHANNEL_DISK;
    const std::string path = std::string("\\\\.\\") + letter + ":";
    d->dev = devices::open(path);
    if (!devices::valid_handle(d->dev)) continue;
    if (auto found = if_answering(std::move(d))) return found;
  }
  return nullptr;
}

// The registered device of `handle`, or null.
Device* device_of(void* handle) {
  std::lock_guard lock(registry_mutex);
  const auto it = registry.find(static_cast<Device*>(handle));
  return it == registry.end() ? nullptr : *it;
}

}  // namespace

extern "C" {

TK_EXPORT int TK_STDCALL PSOpenDeviceEx(void** handle, int channel, int mode1, int mode2, int mode3, void* reserved) {
  // *handle is cleared before any check, so every failure after this point leaves it null.
  if (!handle) return VESK_ERR_PARAM;
  *handle = nullptr;
  if ((channel != VESK_CHANNEL_USB && channel != VESK_CHANNEL_DISK) || mode1 != 1 || mode2 != 1 || mode3 != 2 ||
      reserved) {
    return VESK_ERR_PARAM;
  }
  // This check comes after the argument checks but before any search, so on the hardware backend
  // no request reaches a device.
  if (&devices::backend() == &devices::hardware_backend()) return VESK_ERR_NOT_AVAILABLE;
  std::unique_ptr<Device> d = channel == VESK_CHANNEL_USB ? find_usb() : find_disk();
  if (!d) return VESK_ERR_NO_DEVICE;
  // The lock is held only for the insert; the search itself runs without it.
  std::lock_guard lock(registry_mutex);
  registry.insert(d.get());
  *handle = d.release();
  return VESK_OK;
}

TK_EXPORT int TK_STDCALL PSFlasher(void* handle, int sector, int offset, const uint8_t* data, int length) {
  const Device* d = device_of(handle);
  // sector is not range-checked here. A sector of -1 is cast below and goes out as 0xFFFFFFFF.
  if (!d || !data || offset < 0 || length <= 0 || static_cast<uint32_t>(length) > VESK_FLASHER_MAX) {
    return VESK_ERR_PARAM;
  }
  std::vector<uint8_t> payload(VESK_FLASHER_DATA);
  isp_put_u32(&payload[VESK_FLASHER_SECTOR], static_cast<uint32_t>(sector));
  isp_put_u32(&payload[VESK_FLASHER_OFFSET], static_cast<uint32_t>(offset));
  payload.insert(payload.end(), data, data + length);
  const int r = request(*d, VESK_CMD_FLASHER, payload);
  // -1 means a transfer failed. Any other result besides RT_OK, RT_PACKAGE_ERR included, counts as
  // the device refusing.
  if (r < 0) return VESK_ERR_TRANSFER;
  return r == RT_OK ? VESK_OK : VESK_ERR_REFUSED;
}

// The handle is looked up and unregistered under the lock, then closed and freed outside it. A
// second close of the same handle finds nothing and gives VESK_ERR_PARAM.
TK_EXPORT int TK_STDCALL PSCloseDeviceEx(void* handle) {
  Device* d = nullptr;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = registry.find(static_cast<Device*>(handle));
    if (it == registry.end()) return VESK_ERR_PARAM;
    d = *it;
    registry.erase(it);
  }
  close_device(*d);
  delete d;
  return VESK_OK;
}

}  // extern "C"
