// The simulated ARC chip's update mode (see isp_chip.h).

#include "sim/arc/isp_chip.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "devlink/usb_bulk_if.h"
#include "isp_protocol.h"
#include "sim/arc/devices.h"

namespace simarc {

namespace {

constexpr const char* kSerialNumber = "ZO600ISP0001";

struct Area {
  uint32_t base, size;
};
constexpr Area kAreas[] = {{ARC_FLASH_BASE, ARC_FLASH_SIZE}, {ARC_SQI_BASE, ARC_SQI_SIZE}};

// True when [addr, addr + length) is not empty and lies in one of the two flashes.
bool inside_flash(uint32_t addr, uint32_t length) {
  if (length == 0) return false;
  return std::any_of(std::begin(kAreas), std::end(kAreas), [&](const Area& a) {
    return addr >= a.base && addr - a.base < a.size && length <= a.size - (addr - a.base);
  });
}

}  // namespace

std::string serial_port_path(unsigned port) {
  char path[24];
  std::snprintf(path, sizeof path, "\\\\.\\COM%u", port);
  return path;
}

IspChip::IspChip(Target& target, std::shared_ptr<void> owner) : target_(target), owner_(std::move(owner)) {}

void IspChip::attach_usb(devices::SimBus& bus, const std::string& path, int rank) {
  auto self = shared_from_this();
  bus.add_interface(devlink::kUsbBulkIfGuid, path, self, kInterface, rank);
  const std::string write_pipe = path + "\\" + devlink::kWritePipeName;
  bus.add_path(write_pipe, self, kWritePipe);
  bus.add_path(write_pipe + "\\" + devlink::kReadPipeName, self, kReadPipe);
}

void IspChip::attach_serial(devices::SimBus& bus, unsigned port) {
  bus.add_path(serial_port_path(port), shared_from_this(), kSerial);
}

void IspChip::clear_log() {
  commands_.clear();
  write_packets_.clear();
}

bool IspChip::set_serial_line(int endpoint, uint32_t baud) {
  if (endpoint != kSerial) return false;
  serial_baud_ = baud;
  return true;
}

bool IspChip::write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (endpoint != kWritePipe && endpoint != kSerial) return false;
  take(stream_of(endpoint), buffer, n);
  *done = n;
  return true;
}

bool IspChip::read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (endpoint != kReadPipe && endpoint != kSerial) return false;
  Stream& s = stream_of(endpoint);
  if (s.out.empty()) return false;  // nothing to read: the driver times out
  const uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(s.out.size()));
  std::copy_n(s.out.begin(), k, buffer);
  s.out.erase(s.out.begin(), s.out.begin() + k);
  *done = k;
  if (s.out.empty() && s.restart_after_reply) {
    s.restart_after_reply = false;
    restart();
  }
  return true;
}

void IspChip::take(Stream& s, const uint8_t* buffer, uint32_t n) {
  s.in.insert(s.in.end(), buffer, buffer + n);
  while (s.in.size() >= TPCCMD_SIZE) {
    if (s.in[0] != TPCCMD_HEAD0 || s.in[1] != TPCCMD_HEAD1) {
      s.in.clear();  // out of step: the chip drops what it has and answers nothing
      return;
    }
    const uint16_t len = mp_get_u16le(&s.in[TPCCMD_CLEN]);
    if (s.in.size() < TPCCMD_SIZE + len) return;
    const uint8_t cmd = s.in[TPCCMD_CCMD];
    const std::vector<uint8_t> payload(s.in.begin() + TPCCMD_SIZE, s.in.begin() + TPCCMD_SIZE + len);
    s.in.erase(s.in.begin(), s.in.begin() + TPCCMD_SIZE + len);
    commands_.push_back(cmd);
    const Answer a = serve(cmd, payload, s);
    TRespond block;
    mp_make_reply(&block, cmd, static_cast<uint8_t>(a.sw), static_cast<uint16_t>(a.data.size()));
    s.out.insert(s.out.end(), block.bytes, block.bytes + TRESPOND_SIZE);
    s.out.insert(s.out.end(), a.data.begin(), a.data.end());
  }
}

IspChip::Answer IspChip::serve(uint8_t cmd, const std::vector<uint8_t>& payload, Stream& s) {
  switch (cmd) {
    case CMD_GET_DEV_INFO: {
      std::vector<uint8_t> info(TDEVINFO_SIZE, 0);
      std::copy_n(kVersion, std::char_traits<char>::length(kVersion), info.begin() + TDEVINFO_VER);
      std::copy_n(kSerialNumber, SN_USE_LEN, info.begin() + TDEVINFO_SN);
      return {RT_OK, info};
    }
    case ISP_CMD_GET_ADDR: {
      std::vector<uint8_t> addr(ISP_ADDR_SIZE);
      isp_put_u32(&addr[ISP_ADDR_CODE_BASE], ARC_FLASH_BASE);
      isp_put_u32(&addr[ISP_ADDR_CODE_SIZE], ARC_FLASH_SIZE);
      isp_put_u32(&addr[ISP_ADDR_SQI_BASE], ARC_SQI_BASE);
      isp_put_u32(&addr[ISP_ADDR_SQI_SIZE], ARC_SQI_SIZE);
      return {RT_OK, addr};
    }
    case ISP_CMD_ERASE: return erase(payload);
    case ISP_CMD_WRITE: return program(payload);
    case ISP_CMD_READ: return read_back(payload);
    case ISP_CMD_RESTART:
      s.restart_after_reply = true;
      return {RT_OK, {}};
    default: return {RT_COMMAND_ERR, {}};
  }
}

IspChip::Answer IspChip::erase(const std::vector<uint8_t>& payload) {
  if (payload.size() != ISP_RANGE_SIZE) return {RT_PARAM_ERR, {}};
  const uint32_t addr = isp_get_u32(&payload[ISP_ADDRESS]);
  const uint32_t length = isp_get_u32(&payload[ISP_LENGTH]);
  if (!inside_flash(addr, length)) return {RT_PARAM_ERR, {}};
  return {target_.memory().isp_erase(addr, length) ? RT_OK : RT_WRITE_ERR, {}};
}

IspChip::Answer IspChip::program(const std::vector<uint8_t>& payload) {
  if (payload.size() <= ISP_WRITE_DATA || payload.size() - ISP_WRITE_DATA > kBlockSize) return {RT_PARAM_ERR, {}};
  const uint32_t addr = isp_get_u32(&payload[ISP_ADDRESS]);
  std::vector<uint8_t> data(payload.begin() + ISP_WRITE_DATA, payload.end());
  const uint32_t length = static_cast<uint32_t>(data.size());
  if (!inside_flash(addr, length)) return {RT_PARAM_ERR, {}};
  write_packets_.push_back(length);
  if (stuck_cell && *stuck_cell - addr < length) data[*stuck_cell - addr] = 0xFF;  // programs nothing there
  return {target_.memory().isp_program(addr, data.data(), length) ? RT_OK : RT_WRITE_ERR, {}};
}

IspChip::Answer IspChip::read_back(const std::vector<uint8_t>& payload) {
  if (payload.size() != ISP_RANGE_SIZE) return {RT_PARAM_ERR, {}};
  const uint32_t addr = isp_get_u32(&payload[ISP_ADDRESS]);
  const uint32_t length = isp_get_u32(&payload[ISP_LENGTH]);
  if (length > kBlockSize || !inside_flash(addr, length)) return {RT_PARAM_ERR, {}};
  std::vector<uint8_t> bytes(length);
  if (!target_.memory().probe_read(addr, bytes.data(), length)) return {RT_PARAM_ERR, {}};
  return {RT_OK, bytes};
}

void IspChip::restart() {
  ++restarts_;
  target_.reset();
  target_.run();
}

}  // namespace simarc
