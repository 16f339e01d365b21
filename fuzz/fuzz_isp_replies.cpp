// DevLink's in-system programming (QV_UpDate, QV_WriteSQIData) against a chip on the USB pipes
// whose answers the input may spoil. The chip keeps real flash; each request's answer is honest,
// cut short (the reply block as the honest one, fewer data bytes; a write or erase acknowledged
// without being done) or made up by the input. A burn that reports success must have had every
// byte of every record read back from the chip as the image holds it.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/sim_bus.h"
#include "devlink/devlink.h"
#include "devlink/usb_bulk_if.h"
#include "formatted_dat.h"
#include "fuzz_support.h"
#include "isp_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One simulated flash region: `bytes[i]` is the cell at `base + i`.
struct Flash {
  uint32_t base;
  Bytes bytes;
  bool holds(uint32_t address, uint64_t length) const {
    // The test `address >= base` comes first, so `address - base` cannot wrap; adding the 64-bit
    // `length` keeps the sum from overflowing. With base 0x80000000 and 0x20000 bytes, address
    // 0x8001FFFF holds length 1 but not 2.
    return address >= base && address - base + length <= bytes.size();
  }
};

// A chip that gathers request frames from the write pipe, answers each complete one into `reply_`,
// and hands those answers out on the read pipe.
class SpoilingChip : public devices::SimDevice {
 public:
  // The endpoint numbers `main` registers each path under.
  enum Endpoint : int { kInterface, kWritePipe, kReadPipe };
  enum Answer : uint8_t { kHonest, kCut, kMadeUp, kAnswers };
  // Erases act on whole pages of this size.
  static constexpr uint32_t kPage = 0x1000;

  explicit SpoilingChip(fuzz::Input& in) : in_(in) {}

  // The last byte the chip sent back for each address it was asked to read.
  const std::map<uint32_t, uint8_t>& read_back() const { return read_back_; }

  bool open(int) override { return true; }
  bool write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) override {
    if (endpoint != kWritePipe) return false;
    request_.insert(request_.end(), buffer, buffer + n);
    if (done) *done = n;
    // Every complete frame buffered so far is answered, in order. A frame is the header plus the
    // little-endian length at `TPCCMD_CLEN`, and a partial frame waits for the next write.
    while (request_.size() >= TPCCMD_SIZE) {
      const std::size_t len = mp_get_u16le(&request_[TPCCMD_CLEN]);
      if (request_.size() < TPCCMD_SIZE + len) break;
      const Bytes payload(request_.begin() + TPCCMD_SIZE, request_.begin() + TPCCMD_SIZE + len);
      answer(request_[TPCCMD_CCMD], payload);
      request_.erase(request_.begin(), request_.begin() + TPCCMD_SIZE + len);
    }
    return true;
  }
  // Hands over what is waiting, fewer bytes than asked when fewer wait; nothing waiting fails.
  bool read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) override {
    // An empty queue fails instead of returning zero bytes.
    if (endpoint != kReadPipe || reply_.empty()) return false;
    const uint32_t moved = std::min<uint32_t>(n, static_cast<uint32_t>(reply_.size()));
    std::copy_n(reply_.begin(), moved, buffer);
    reply_.erase(reply_.begin(), reply_.begin() + moved);
    if (done) *done = moved;
    return true;
  }

 private:
  struct Reply {
    uint8_t sw = RT_OK;
    Bytes data;
  };

  // `code_` is tried before `sqi_`. The two regions do not overlap, so at most one can hold the
  // range.
  Flash* flash_of(uint32_t address, uint64_t length) {
    for (Flash* f : {&code_, &sqi_})
      if (f->holds(address, length)) return f;
    return nullptr;
  }

  // The honest answer; `act` false leaves the flash as it is.
  Reply serve(uint8_t cmd, const Bytes& p, bool act) {
    switch (cmd) {
      case CMD_GET_DEV_INFO: {
        Bytes info(TDEVINFO_SIZE);
        const std::string version = "QV04 ISP V1.00";  // chip type 104, blocks of 2048 bytes
        std::copy(version.begin(), version.end(), info.begin());
        return {RT_OK, info};
      }
      case ISP_CMD_GET_ADDR: {
        Bytes a(ISP_ADDR_SIZE);
        isp_put_u32(&a[ISP_ADDR_CODE_BASE], code_.base);
        isp_put_u32(&a[ISP_ADDR_CODE_SIZE], static_cast<uint32_t>(code_.bytes.size()));
        isp_put_u32(&a[ISP_ADDR_SQI_BASE], sqi_.base);
        isp_put_u32(&a[ISP_ADDR_SQI_SIZE], static_cast<uint32_t>(sqi_.bytes.size()));
        return {RT_OK, a};
      }
      case ISP_CMD_ERASE: case ISP_CMD_READ: {
        if (p.size() != ISP_RANGE_SIZE) return {RT_PARAM_ERR, {}};
        const uint32_t address = isp_get_u32(&p[ISP_ADDRESS]), length = isp_get_u32(&p[ISP_LENGTH]);
        Flash* f = flash_of(address, length);
        // A zero length is refused even inside a region.
        if (!f || length == 0) return {RT_PARAM_ERR, {}};
        const uint32_t at = address - f->base;
        if (cmd == ISP_CMD_READ) return {RT_OK, Bytes(f->bytes.begin() + at, f->bytes.begin() + at + length)};
        // Rounds out to whole pages, with the end clamped to the region. At 0x1800, length 0x100
        // erases from 0x1000 up to 0x2000.
        const uint32_t first = at / kPage * kPage;
        const uint32_t end = std::min<uint64_t>((uint64_t{at} + length + kPage - 1) / kPage * kPage, f->bytes.size());
        // Only an honest answer erases; a cut or made-up one acknowledges without erasing.
        if (act) std::fill(f->bytes.begin() + first, f->bytes.begin() + end, 0xFF);
        return {RT_OK, {}};
      }
      case ISP_CMD_WRITE: {
        // The payload must carry at least one data byte after its header.
        if (p.size() <= ISP_WRITE_DATA) return {RT_PARAM_ERR, {}};
        const uint32_t address = isp_get_u32(&p[ISP_ADDRESS]);
        Flash* f = flash_of(address, p.size() - ISP_WRITE_DATA);
        if (!f) return {RT_PARAM_ERR, {}};
        if (act) std::copy(p.begin() + ISP_WRITE_DATA, p.end(), f->bytes.begin() + (address - f->base));
        return {RT_OK, {}};
      }
      case ISP_CMD_RESTART:
        return {RT_OK, {}};
      default:
        return {RT_COMMAND_ERR, {}};
    }
  }

  void answer(uint8_t cmd, const Bytes& payload) {
    // Each answer draws one input byte to choose how it is spoiled.
    const auto how = static_cast<Answer>(in_.u8() % kAnswers);
    Reply r = serve(cmd, payload, how == kHonest);
    // A cut answer keeps the honest length in its reply block, so the block announces more bytes
    // than follow.
    uint16_t announced = static_cast<uint16_t>(r.data.size());
    if (how == kCut) {
      r.data.resize(std::min<std::size_t>(r.data.size(), in_.u16()));
    } else if (how == kMadeUp) {
      r.sw = in_.u8();
      announced = in_.u16();
      r.data = in_.bytes(in_.u16());
    }
    // Records what the chip actually sent, including made-up bytes, so the final check compares
    // against what DevLink was shown. If 16 bytes are asked for and the reply is cut to 10, only
    // 10 addresses are recorded; a later read of an address overwrites it.
    if (cmd == ISP_CMD_READ && payload.size() == ISP_RANGE_SIZE) {
      const uint32_t address = isp_get_u32(&payload[ISP_ADDRESS]);
      const std::size_t asked = isp_get_u32(&payload[ISP_LENGTH]);
      for (std::size_t i = 0; i < std::min(asked, r.data.size()); ++i)
        read_back_[address + static_cast<uint32_t>(i)] = r.data[i];
    }
    TRespond block;
    // The reply block comes first and the data follows it on the same queue.
    mp_make_reply(&block, cmd, r.sw, announced);
    reply_.insert(reply_.end(), block.bytes, block.bytes + TRESPOND_SIZE);
    reply_.insert(reply_.end(), r.data.begin(), r.data.end());
  }

  fuzz::Input& in_;
  // 128 KiB of code flash and 256 KiB of SQI flash, both starting erased to 0xFF.
  Flash code_{0x80000000, Bytes(0x20000, 0xFF)};
  Flash sqi_{0x88000000, Bytes(0x40000, 0xFF)};
  Bytes request_;
  std::deque<uint8_t> reply_;
  std::map<uint32_t, uint8_t> read_back_;
};

// The image the input describes: which flash, whether to run, and up to three records.
struct Burn {
  bool sqi = false;
  bool run = false;
  Bytes image;
};

Burn burn_of(fuzz::Input& in) {
  Burn b;
  const uint8_t flags = in.u8();
  b.sqi = flags & 1;
  b.run = flags & 2;
  // Code records start 0x400 into the code flash.
  const uint32_t base = b.sqi ? 0x88000000 : 0x80000400;
  std::vector<Bytes> data;
  std::vector<formatted_dat::RecordData> records;
  const int count = in.u8() % 4;
  for (int i = 0; i < count; ++i) {
    // Records land at even offsets up to 0x1FFFE from the base and hold 1 to 0x1400 bytes, so some
    // reach past the end of the code flash, which the chip refuses.
    const uint32_t address = base + 2u * in.u16();
    Bytes d(1 + in.u16() % 0x1400);
    const uint8_t fill = in.u8();
    // A fill of 0 gives all zeros; otherwise the bytes step by 7 modulo 256, so a fill of 1 gives
    // 1, 8, 15 and so on.
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = fill ? static_cast<uint8_t>(fill + 7 * k) : 0;
    data.push_back(std::move(d));
    records.push_back({address, {}});
  }
  for (std::size_t i = 0; i < records.size(); ++i) records[i].data = data[i];
  b.image = *formatted_dat::build_image(base, {}, records);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // The burn is read first, so the rest of the input drives the chip's answers.
  const Burn burn = burn_of(in);  // the answers follow

  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  auto chip = std::make_shared<SpoilingChip>(in);
  const std::string path = "\\\\?\\usb#vid_7a41&pid_0101#7&ab12&0&2#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}";
  // The interface and both pipe paths are registered on one chip, each under its own endpoint.
  bus.add_interface(devlink::kUsbBulkIfGuid, path, chip, SpoilingChip::kInterface);
  const std::string write_pipe = path + "\\" + devlink::kWritePipeName;
  bus.add_path(write_pipe, chip, SpoilingChip::kWritePipe);
  bus.add_path(write_pipe + "\\" + devlink::kReadPipeName, chip, SpoilingChip::kReadPipe);
  void* h = nullptr;
  if (QV_OpenDevice(0, &h) != 0) return 0;

  const auto size32 = static_cast<uint32_t>(burn.image.size());
  const int result = burn.sqi ? QV_WriteSQIData(h, burn.image.data(), size32)
                              : QV_UpDate(h, burn.run, burn.image.data(), size32);
  QV_CloseDevice(h);
  // Only a reported success is checked.
  if (result != RT_OK) return 0;

  // Every byte of every record must have been read back last as the image holds it at `data_offset
  // + i`.
  for (const formatted_dat::Record& r : formatted_dat::read(burn.image).image.records) {
    for (uint32_t i = 0; i < r.size; ++i) {
      const auto got = chip->read_back().find(r.address + i);
      fuzz::require(got != chip->read_back().end() && got->second == burn.image[r.data_offset + i],
                    "a burn reported success though the chip did not read back the image");
    }
  }
  return 0;
}
