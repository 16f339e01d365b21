#include "discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "commands.h"
#include "devices/device_bus.h"
#include "devlink/devlink.h"
#include "devlink/usb_bulk_if.h"
#include "iobridge/iobridge.h"
#include "module_protocol.h"
#include "trace.h"

namespace devlink {
namespace {

// ---- The module's USB bulk driver ----

constexpr uint32_t kMaxCountedInterfaces = 127;
constexpr std::size_t kPathCapacity = 255;  // characters of the interface path buffer
constexpr int kUsbOpenFailed = 255;

// One module interface of the USB driver. The pipe names are appended to the path in place, so
// the pipes are "<path>\PIPE01" and "<path>\PIPE01\PIPE00".
class UsbInterface {
 public:
  // The number of present interfaces (member indexes 0..126; an index that fails is skipped).
  static int count() {
    int n = 0;
    for (uint32_t i = 0; i < kMaxCountedInterfaces; ++i) {
      const auto r = devices::interface_path(kUsbBulkIfGuid, i, nullptr);
      if (r == devices::EnumResult::NoMoreItems) break;
      if (r == devices::EnumResult::Found) ++n;
    }
    return n;
  }

  // Takes `path` as the interface path; false when it cannot hold both pipe names.
  bool set_path(const std::string& path) {
    const std::size_t suffix = 2 + std::strlen(kWritePipeName) + std::strlen(kReadPipeName);
    if (path.size() + suffix > kPathCapacity) return false;
    path_ = path;
    return true;
  }

  // Opens the interface path itself (no name) or appends "\<name>" and opens that.
  intptr_t open(const char* name) {
    if (name) path_ += std::string("\\") + name;
    uint32_t error = 0;
    const devices::Handle h = devices::open(path_, &error);
    trace("[ZO600]: hDev = 0x%08X, DM=%s", static_cast<uint32_t>(h), path_.c_str());
    if (!devices::valid_handle(h)) trace("[ZO600]: LastErr=0x%08X", error);
    return h;
  }

 private:
  std::string path_;
};

UsbInterface usb_interface;  // one for the process, like the driver's path buffer

void close_if_valid(intptr_t h) {
  if (devices::valid_handle(h)) devices::close(h);
}

// Closes what a failed open made and frees the record.
void discard(std::unique_ptr<DevHandle> h) {
  close_if_valid(h->hWrite);
  close_if_valid(h->hRead);
  close_if_valid(h->hDev);
}

// Opens the interface at `path` with its two pipes and checks it with the device information.
int open_usb(const std::string& path, void** out) {
  if (!usb_interface.set_path(path)) {
    trace("[ZO600]: F32x_Open ERR.%d", kUsbOpenFailed);
    return 1;
  }
  auto h = std::make_unique<DevHandle>();
  h->mode = kModeUsb;
  h->hDev = usb_interface.open(nullptr);
  if (!devices::valid_handle(h->hDev)) {
    trace("[ZO600]: F32x_Open ERR.%d", kUsbOpenFailed);
    return 1;
  }
  h->hWrite = usb_interface.open(kWritePipeName);
  if (!devices::valid_handle(h->hWrite)) {
    trace("[ZO600]: hUSBWrite ERR.%d", 0);
    discard(std::move(h));
    return 1;
  }
  h->hRead = usb_interface.open(kReadPipeName);
  if (!devices::valid_handle(h->hRead)) {
    trace("[ZO600]: hUSBRead ERR.%d", 0);
    discard(std::move(h));
    return 1;
  }
  uint8_t info[TDEVINFO_SIZE] = {};
  if (get_dev_info(h.get(), info) != RT_OK) {
    discard(std::move(h));
    return 1;
  }
  set_chip_type(*h, &info[TDEVINFO_VER]);
  trace("[ZO600]: OpenUsb SUCCESS.%d", 0);
  *out = h.release();
  return 0;
}

// ---- Modules behind SCSI pass-through ----

constexpr int kSerialSlots = 10;
constexpr int kSerialSlotSize = 13;
constexpr int kSerialCompared = 8;

// The serials of the modules counted so far in one scan (first 8 bytes of each).
uint8_t serial_table[kSerialSlots][kSerialSlotSize];

int used_serial_slots() {
  int n = 0;
  while (n < kSerialSlots && serial_table[n][0] != 0) ++n;
  return n;
}

bool serial_known(const uint8_t* sn) {
  for (int i = 0; i < kSerialSlots; ++i) {
    if (serial_table[i][0] != 0 && std::memcmp(serial_table[i], sn, kSerialCompared) == 0) return true;
  }
  return false;
}

void record_serial(int slot, const uint8_t* sn) {
  if (slot < kSerialSlots) std::memcpy(serial_table[slot], sn, kSerialCompared);
}

// Opens `path` as a SCSI module and asks for its device information. On success the handle is
// open and `info` filled.
std::unique_ptr<DevHandle> open_scsi(const std::string& path, uint8_t* info) {
  auto h = std::make_unique<DevHandle>();
  h->mode = kModeScsi;
  h->hDev = devices::open(path);
  if (!devices::valid_handle(h->hDev)) return nullptr;
  if (get_dev_info(h.get(), info) != RT_OK) {
    discard(std::move(h));
    return nullptr;
  }
  return h;
}

// The SCSI scan's judgement of one answering device for module number k: true when taken.
bool take_for(int k, const uint8_t* info) {
  const uint8_t* sn = &info[TDEVINFO_SN];
  if (sn[0] == 0) return true;
  if (serial_known(sn)) return false;
  const int used = used_serial_slots();
  if (used == k) {
    record_serial(k, sn);
    return true;
  }
  record_serial(used, sn);
  return false;
}

// Tries one path for module number k; the handle when taken.
std::unique_ptr<DevHandle> try_scsi(const std::string& path, int k) {
  uint8_t info[TDEVINFO_SIZE] = {};
  auto h = open_scsi(path, info);
  if (!h) return nullptr;
  if (!take_for(k, info)) {
    discard(std::move(h));
    return nullptr;
  }
  set_chip_type(*h, &info[TDEVINFO_VER]);
  return h;
}

std::unique_ptr<DevHandle> scan_scsi(int k) {
  std::memset(serial_table, 0, sizeof serial_table);
  for (char letter = 'V'; letter >= 'D'; --letter) {
    const auto type = devices::drive_type(letter);
    if (type != devices::DriveType::Removable && type != devices::DriveType::CdRom) continue;
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    if (auto h = try_scsi(path, k)) return h;
  }
  for (uint32_t i = 0;; ++i) {
    std::string path;
    const auto r = devices::interface_path(devices::kGuidDevinterfaceCdrom, i, &path);
    if (r == devices::EnumResult::NoMoreItems) break;
    if (r != devices::EnumResult::Found) continue;
    if (auto h = try_scsi(path, k)) return h;
  }
  return nullptr;
}

// ---- The device list ----

struct ListedDevice {
  std::string path;
  std::string instance;
};

std::vector<ListedDevice> device_list;  // rebuilt by every list call

void add_listed(const std::string& path) {
  const std::string cut = path.substr(0, QV_FULL_NAME_SLOT - 1);
  device_list.push_back({cut, instance_part(cut)});
}

void build_device_list() {
  device_list.clear();
  for (uint32_t i = 0; i < QV_LIST_SLOTS; ++i) {
    std::string path;
    const auto r = devices::interface_path(kUsbBulkIfGuid, i, &path);
    if (r == devices::EnumResult::NoMoreItems) break;
    if (r == devices::EnumResult::Found) add_listed(path);
  }
  if (!device_list.empty()) return;
  for (uint32_t i = 0; device_list.size() < QV_LIST_SLOTS; ++i) {
    std::string path;
    if (devices::interface_path(devices::kGuidDevinterfaceCdrom, i, &path) != devices::EnumResult::Found) break;
    const devices::Handle h = devices::open(path);
    if (!devices::valid_handle(h)) continue;
    devices::close(h);
    if (path.find("ven_finger") != std::string::npos) add_listed(path);
  }
}

// Rebuilds the list and writes one field of each entry into the 16 slots of `slot` characters
// (cleared first; each text cut to slot - 1). The number of entries.
int fill_slots(char* buf, std::size_t slot, std::string ListedDevice::*field) {
  build_device_list();
  std::memset(buf, 0, slot * QV_LIST_SLOTS);
  for (std::size_t i = 0; i < device_list.size(); ++i) {
    const std::string& text = device_list[i].*field;
    std::memcpy(buf + i * slot, text.data(), std::min(text.size(), slot - 1));
  }
  return static_cast<int>(device_list.size());
}

}  // namespace

void set_chip_type(DevHandle& h, const uint8_t* ver) {
  const char c1 = static_cast<char>(ver[1]);
  const char c2 = static_cast<char>(ver[2]);
  const char c3 = static_cast<char>(ver[3]);
  auto set = [&](int type, int block) {
    h.chipType = type;
    h.blockSize = block;
  };
  if (c2 == '6') set(6, 0x5800);
  else if (c1 == 'T' && c2 == '5') set(5, 4096);
  else if (c1 == 'V' && c2 == '5') set(105, 4096);
  else if (c2 == '0' && c3 == '6') set(106, 4096);
  else if (c2 == '0' && c3 == '3') set(103, 8192);
  else if (c2 == '0' && c3 == '9') set(std::memcmp(ver, "QV09 V02", 8) == 0 ? 1092 : 109, 8192);
  else if (c2 == '0' && c3 == '4') set(104, 2048);
  else if (c2 == '0' && (c3 == '7' || c3 == '8')) set(c3 == '7' ? 107 : 108, 0x5800);
  else if (c2 == '7') set(7, 4096);
  else if (c2 == '3') set(3, 0x5800);
  else if (std::memcmp(ver, "QV11", 4) == 0) set(111, 0x4000);
}

std::string instance_part(const std::string& path) {
  const std::size_t first = path.find('#');
  const std::size_t last = path.rfind('#');
  if (first == std::string::npos || last == first) return {};
  const std::string middle = path.substr(first + 1, last - first);  // up to and including the last '#'
  const std::size_t a = middle.find('#');
  const std::size_t b = middle.rfind('#');
  if (a == b) return {};
  return middle.substr(a + 1, b - a - 1);
}

}  // namespace devlink

using namespace devlink;

extern "C" {

TK_EXPORT int TK_STDCALL QV_OpenDevice(int index, void** out) {
  trace("[ZO600]: QV_OpenDevice");
  const int n = UsbInterface::count();
  trace("[ZO600]: _DeviceNum = %d", n);
  if (!out || index < 0) return 1;
  if (index < n) {
    std::string path;
    if (devices::interface_path(kUsbBulkIfGuid, static_cast<uint32_t>(index), &path) != devices::EnumResult::Found) {
      trace("[ZO600]: F32x_Open ERR.%d", kUsbOpenFailed);
      return 1;
    }
    trace("[ZO600]: DevName=%s", path.c_str());
    return open_usb(path, out);
  }
  auto h = scan_scsi(index - n);
  if (!h) return 1;
  *out = h.release();
  return 0;
}

TK_EXPORT int TK_STDCALL QV_OpenDeviceExFull(const char* path, void** out) {
  if (!path || !out) return 1;
  const std::string text = path;
  if (text.find("cdrom") == std::string::npos) return open_usb(text, out);
  uint8_t info[TDEVINFO_SIZE] = {};
  auto h = open_scsi(text, info);
  if (!h) return 1;
  set_chip_type(*h, &info[TDEVINFO_VER]);
  *out = h.release();
  return 0;
}

TK_EXPORT int TK_STDCALL QV_OpenDeviceEx(const char* part, void** out) {
  if (!part || !out) return 1;
  build_device_list();
  for (const auto& d : device_list) {
    if (d.path.find(part) != std::string::npos) return QV_OpenDeviceExFull(d.path.c_str(), out);
  }
  return 1;
}

TK_EXPORT int TK_STDCALL QV_OpenDeviceDIY(void** out, void* hWrite, void* hRead) {
  trace("[ZO600]: QV_OpenDeviceDIY");
  if (!out) return 1;
  auto h = std::make_unique<DevHandle>();
  h->mode = kModeDiy;
  h->hWrite = reinterpret_cast<intptr_t>(hWrite);
  h->hRead = h->hDev = reinterpret_cast<intptr_t>(hRead);
  uint8_t info[TDEVINFO_SIZE] = {};
  if (get_dev_info(h.get(), info) != RT_OK) {
    trace("[ZO600]: OpenErr.");
    return 1;
  }
  set_chip_type(*h, &info[TDEVINFO_VER]);
  trace("[ZO600]: OpenOK. SN=%.16s,Ver=%.16s", reinterpret_cast<const char*>(&info[TDEVINFO_SN]),
        reinterpret_cast<const char*>(&info[TDEVINFO_VER]));
  *out = h.release();
  return 0;
}

TK_EXPORT int TK_STDCALL QV_CloseDevice(void* handle) {
  trace("[ZO600]: QV_CloseDevice");
  DevHandle* h = handle_of(handle);
  if (!h) return 0;
  if (h->mode == kModeDiy) {
    Vesk_CloseHandle(reinterpret_cast<void*>(h->hRead), reinterpret_cast<void*>(h->hWrite));
  } else if (h->mode == kModeCom) {
    close_if_valid(h->hDev);  // the port carries both directions: one close
  } else {
    close_if_valid(h->hWrite);
    close_if_valid(h->hRead);
    close_if_valid(h->hDev);
  }
  delete h;
  return 0;
}

TK_EXPORT int TK_STDCALL QV_GetDeviceListFullName(int* count, char* buf) {
  if (!count || !buf) return RT_PARAM_ERR;
  *count = fill_slots(buf, QV_FULL_NAME_SLOT, &ListedDevice::path);
  return *count > 0 ? 0 : 1;
}

TK_EXPORT int TK_STDCALL QV_GetDeviceList(int* count, char* buf) {
  if (!count || !buf) return RT_PARAM_ERR;
  *count = fill_slots(buf, QV_INSTANCE_SLOT, &ListedDevice::instance);
  return 0;
}

}  // extern "C"
