// The in-system programming calls: a chip in update mode opened on a serial port, its type and
// flash addresses, and burn-data images programmed into its internal and SQI flash
// (isp_protocol.h).

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "commands.h"
#include "devices/device_bus.h"
#include "devlink/devlink.h"
#include "discovery.h"
#include "formatted_dat.h"
#include "isp_protocol.h"
#include "trace.h"
#include "transport.h"

namespace devlink {
namespace {

struct Flashes {
  uint32_t code_base = 0, code_size = 0;
  uint32_t sqi_base = 0, sqi_size = 0;
};

// One run of bytes to program at one address: the head record or a record's data.
struct Piece {
  uint32_t address;
  std::span<const uint8_t> bytes;
};

int ask_flashes(DevHandle* h, Flashes& f) {
  uint8_t reply[ISP_ADDR_SIZE] = {};
  int len = 0;
  if (const int r = exchange(h, ISP_CMD_GET_ADDR, 0, nullptr, reply, sizeof reply, &len); r != RT_OK) return r;
  if (len != static_cast<int>(ISP_ADDR_SIZE)) return RT_PACKAGE_ERR;
  f.code_base = isp_get_u32(&reply[ISP_ADDR_CODE_BASE]);
  f.code_size = isp_get_u32(&reply[ISP_ADDR_CODE_SIZE]);
  f.sqi_base = isp_get_u32(&reply[ISP_ADDR_SQI_BASE]);
  f.sqi_size = isp_get_u32(&reply[ISP_ADDR_SQI_SIZE]);
  return RT_OK;
}

// A command whose answer carries no data that the caller wants: the chip's status.
int command(DevHandle* h, uint8_t cmd, const std::vector<uint8_t>& payload) {
  return exchange(h, cmd, static_cast<int>(payload.size()), payload.data(), nullptr, 0, nullptr);
}

std::vector<uint8_t> range_payload(uint32_t address, uint32_t length) {
  std::vector<uint8_t> p(ISP_RANGE_SIZE);
  isp_put_u32(&p[ISP_ADDRESS], address);
  isp_put_u32(&p[ISP_LENGTH], length);
  return p;
}

int erase(DevHandle* h, uint32_t address, uint32_t length) {
  return command(h, ISP_CMD_ERASE, range_payload(address, length));
}

// Data bytes of one packet: the chip's block size (never more than a packet can carry).
uint32_t packet_size(const DevHandle& h) {
  return std::min<uint32_t>(static_cast<uint32_t>(h.blockSize), ISP_MAX_PACKET_DATA);
}

int program(DevHandle* h, const Piece& piece) {
  const uint32_t packet = packet_size(*h);
  for (std::size_t at = 0; at < piece.bytes.size(); at += packet) {
    const std::size_t n = std::min<std::size_t>(packet, piece.bytes.size() - at);
    std::vector<uint8_t> payload(ISP_WRITE_DATA + n);
    isp_put_u32(&payload[ISP_ADDRESS], piece.address + static_cast<uint32_t>(at));
    std::copy_n(piece.bytes.begin() + at, n, payload.begin() + ISP_WRITE_DATA);
    if (const int r = command(h, ISP_CMD_WRITE, payload); r != RT_OK) return r;
  }
  return RT_OK;
}

// Reads the piece's range back from the chip: RT_ECC_ERR when it differs.
int verify(DevHandle* h, const Piece& piece) {
  const uint32_t packet = packet_size(*h);
  std::vector<uint8_t> got(packet);
  for (std::size_t at = 0; at < piece.bytes.size(); at += packet) {
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(packet, piece.bytes.size() - at));
    const auto payload = range_payload(piece.address + static_cast<uint32_t>(at), n);
    int len = 0;
    if (const int r = exchange(h, ISP_CMD_READ, ISP_RANGE_SIZE, payload.data(), got.data(), packet, &len); r != RT_OK) {
      return r;
    }
    if (len != static_cast<int>(n)) return RT_PACKAGE_ERR;
    if (!std::equal(got.begin(), got.begin() + n, piece.bytes.begin() + at)) {
      trace("[ZO600]: verify ERR at 0x%08X", piece.address + static_cast<uint32_t>(at));
      return RT_ECC_ERR;
    }
  }
  return RT_OK;
}

int program_and_verify(DevHandle* h, const std::vector<Piece>& pieces) {
  for (const Piece& p : pieces) {
    if (const int r = program(h, p); r != RT_OK) return r;
  }
  for (const Piece& p : pieces) {
    if (const int r = verify(h, p); r != RT_OK) return r;
  }
  return RT_OK;
}

// True when [address, address + length) lies in [base, base + size).
bool within(uint32_t address, uint64_t length, uint64_t base, uint64_t size) {
  return address >= base && address + length <= base + size;
}

// The handle of a programming call: a chip with a block size, or null.
DevHandle* chip_of(void* handle) {
  DevHandle* h = handle_of(handle);
  if (h && h->blockSize <= 0) {
    trace("[ZO600]: no block size: chip type %d is not programmed", h->chipType);
    return nullptr;
  }
  return h;
}

// Reads an image whole; false (said) when it is not a whole burn-data file.
bool read_image(const char* call, const uint8_t* image, uint32_t size, formatted_dat::ReadResult& out) {
  if (!image) return false;
  out = formatted_dat::read(std::span<const uint8_t>(image, size));
  if (!out.ok()) trace("[ZO600]: %s: image refused, %s", call, out.fault->text.c_str());
  return out.ok();
}

std::vector<Piece> record_pieces(const uint8_t* image, const formatted_dat::Image& parsed) {
  std::vector<Piece> pieces;
  for (const auto& r : parsed.records) pieces.push_back({r.address, {image + r.data_offset, r.size}});
  return pieces;
}

bool is_clear_command(const uint8_t* image, uint32_t size) {
  return image && size == ISP_CLEAR_IMAGE_SIZE && std::all_of(image, image + size, [](uint8_t b) { return b == 0; });
}

}  // namespace
}  // namespace devlink

using namespace devlink;

extern "C" {

TK_EXPORT int TK_STDCALL QV_OpenCom(int port, int baud, void** out) {
  trace("[ZO600]: QV_OpenCom COM%d, %d", port, baud);
  if (!out || port < 1 || baud <= 0) return 1;
  char path[24];
  std::snprintf(path, sizeof path, "\\\\.\\COM%d", port);
  uint32_t error = 0;
  const devices::Handle p = devices::open(path, &error);
  if (!devices::valid_handle(p)) {
    trace("[ZO600]: LastErr=0x%08X", error);
    return 1;
  }
  if (!devices::set_serial_line(p, static_cast<uint32_t>(baud))) {
    trace("[ZO600]: %s takes no rate of %d", path, baud);
    devices::close(p);
    return 1;
  }
  auto h = std::make_unique<DevHandle>();
  h->mode = kModeCom;
  h->hDev = h->hWrite = h->hRead = p;
  uint8_t info[TDEVINFO_SIZE] = {};
  if (get_dev_info(h.get(), info) != RT_OK) {
    devices::close(p);
    return 1;
  }
  set_chip_type(*h, &info[TDEVINFO_VER]);
  *out = h.release();
  return 0;
}

TK_EXPORT int TK_STDCALL QV_VfyVeskType(void* handle, int chipType) {
  const DevHandle* h = handle_of(handle);
  if (!h) return RT_PARAM_ERR;
  return h->chipType != 0 && h->chipType == chipType ? RT_OK : RT_FAIL;
}

TK_EXPORT int TK_STDCALL QV_GetCodeAddr(void* handle, uint32_t* codeBase, uint32_t* sqiBase, uint32_t* third) {
  (void)third;  // callers clear it and never read it
  DevHandle* h = handle_of(handle);
  if (!h || !codeBase || !sqiBase) return RT_PARAM_ERR;
  Flashes f;
  if (const int r = ask_flashes(h, f); r != RT_OK) return r;
  *codeBase = f.code_base;
  *sqiBase = f.sqi_base;
  return RT_OK;
}

TK_EXPORT int TK_STDCALL QV_UpDate(void* handle, int runFlag, const uint8_t* image, uint32_t size) {
  trace("[ZO600]: QV_UpDate. size=%u, run=%d", size, runFlag);
  DevHandle* h = chip_of(handle);
  if (!h) return RT_PARAM_ERR;
  const bool clear = is_clear_command(image, size);
  formatted_dat::ReadResult parsed;
  if (!clear && !read_image("QV_UpDate", image, size, parsed)) return RT_PARAM_ERR;

  Flashes f;
  if (const int r = ask_flashes(h, f); r != RT_OK) return r;
  if (f.code_size == 0) return RT_PARAM_ERR;
  std::vector<Piece> heads, records;
  if (!clear) {
    const std::size_t head = parsed.image.records_offset;
    if (head > f.code_size) return RT_PARAM_ERR;
    heads.push_back({f.code_base, {image, head}});
    records = record_pieces(image, parsed.image);
    for (const Piece& p : records) {
      if (!within(p.address, p.bytes.size(), uint64_t{f.code_base} + head, f.code_size - head)) {
        trace("[ZO600]: QV_UpDate: the record for 0x%08X (%zu bytes) is outside the internal flash above its head",
              p.address, p.bytes.size());
        return RT_PARAM_ERR;
      }
    }
  }

  if (const int r = erase(h, f.code_base, f.code_size); r != RT_OK) return r;
  // The head record goes last, once every record is written and read back: a burn that fails on
  // the way leaves no magic word for the boot code to jump through into missing code.
  if (const int r = program_and_verify(h, records); r != RT_OK) return r;
  if (const int r = program_and_verify(h, heads); r != RT_OK) return r;
  return runFlag != 0 ? command(h, ISP_CMD_RESTART, {}) : RT_OK;
}

TK_EXPORT int TK_STDCALL QV_WriteSQIData(void* handle, const uint8_t* image, uint32_t size) {
  trace("[ZO600]: QV_WriteSQIData. size=%u", size);
  DevHandle* h = chip_of(handle);
  if (!h) return RT_PARAM_ERR;
  formatted_dat::ReadResult parsed;
  if (!read_image("QV_WriteSQIData", image, size, parsed)) return RT_PARAM_ERR;

  Flashes f;
  if (const int r = ask_flashes(h, f); r != RT_OK) return r;
  const std::vector<Piece> pieces = record_pieces(image, parsed.image);
  for (const Piece& p : pieces) {
    if (!within(p.address, p.bytes.size(), f.sqi_base, f.sqi_size)) {
      trace("[ZO600]: QV_WriteSQIData: the record for 0x%08X (%zu bytes) is outside the SQI flash", p.address,
            p.bytes.size());
      return RT_PARAM_ERR;
    }
  }
  // Every page is erased before any is programmed, so records that share a page keep each other.
  for (const Piece& p : pieces) {
    if (const int r = erase(h, p.address, static_cast<uint32_t>(p.bytes.size())); r != RT_OK) return r;
  }
  return program_and_verify(h, pieces);
}

}  // extern "C"
