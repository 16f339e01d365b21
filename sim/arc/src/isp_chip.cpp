// The simulated ARC chip's update mode (see isp_chip.h).

#include "sim/arc/isp_chip.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "devlink/usb_bulk_if.h"
#include "isp_protocol.h"
#include "key_protocol.h"
#include "sim/arc/carrier.h"
#include "sim/arc/devices.h"
#include "sim/security_key.h"
#include "veskapi_protocol.h"

namespace simarc {

namespace {

// Serial number used both by the carrier key and in the device-info reply, where only SN_USE_LEN
// bytes are copied.
constexpr const char* kSerialNumber = "ZO600ISP0001";

struct Area {
  uint32_t base, size;
};
// These are the two programmable areas, internal flash and SQI flash. ISP erase, write and
// read-back, and carrier-disk writes, are all confined to them.
constexpr Area kAreas[] = {{ARC_FLASH_BASE, ARC_FLASH_SIZE}, {ARC_SQI_BASE, ARC_SQI_SIZE}};

constexpr uint32_t kPageSize = 0x1000;  // the flashes' erase unit
// Internal flash up to the end of the carrier's marker: what the start-up code looks at.
constexpr std::size_t kCarrierSpan = carrier::kMarkerAddress - ARC_FLASH_BASE + carrier::kMarkerSize;

// True when [addr, addr + length) is not empty and lies in one of the two flashes.
bool inside_flash(uint32_t addr, uint32_t length) {
  // An empty range is rejected, so no caller ever acts on a length of zero.
  if (length == 0) return false;
  return std::any_of(std::begin(kAreas), std::end(kAreas), [&](const Area& a) {
    // Uses subtraction so no sum can overflow. For example, with base 0x1000 and size 0x1000, addr
    // 0x1F00 and length 0x200 fail because 0x200 > 0x100.
    return addr >= a.base && addr - a.base < a.size && length <= a.size - (addr - a.base);
  });
}

}  // namespace

std::string serial_port_path(unsigned port) {
  char path[24];
  // Builds the Windows device path for a COM port; for example, port 12 gives \\.\COM12. The 24
  // characters hold any unsigned value plus the prefix and NUL.
  std::snprintf(path, sizeof path, "\\\\.\\COM%u", port);
  return path;
}

// The carrier's drive: the key protocol of the chip's carrier key, the VeskAPIEx phases, the opens
// it refuses while the carrier boots, and the restart into update mode once the answer that
// asked for it has been read.
class CarrierDrive : public sim::KeyDrive {
 public:
  // Holds the chip through a weak_ptr, so the drive does not keep the chip alive. Once the chip is
  // gone, VESK phases fail and no restart is done.
  CarrierDrive(std::shared_ptr<sim::SecurityKey> key, std::weak_ptr<IspChip> chip)
      : KeyDrive(std::move(key)), chip_(std::move(chip)) {}

  // Number of further opens to refuse. enter_carrier sets it to carrier_boot_opens, so a host sees
  // the drive fail that many opens before it answers.
  unsigned refusals = 0;
  // Set by the key's on_update callback or by a successful flasher command. It is consumed by the
  // next successful status read.
  bool restart_due = false;

  bool open(int endpoint) override {
    if (refusals > 0) {
      --refusals;
      return false;
    }
    return KeyDrive::open(endpoint);
  }

  // CDBs starting with VESK_CDB_HEAD go to vesk_phase and all others to the key protocol. The
  // restart waits for a successful status read, so the host has its answer before the drive goes
  // away.
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& r) override {
    const bool vesk = r.Cdb[0] == VESK_CDB_HEAD;
    const bool ok = vesk ? vesk_phase(r) : KeyDrive::scsi(endpoint, r);
    const bool status_read = r.Cdb[1] == (vesk ? VESK_CDB_STATUS : KEY_CDB_STATUS);
    if (ok && status_read && restart_due) {
      restart_due = false;
      if (auto chip = chip_.lock()) chip->leave_carrier();
    }
    return ok;
  }

 private:
  bool vesk_phase(devices::ScsiPassThroughDirect& r) {
    auto chip = chip_.lock();
    // A phase fails when the chip no longer exists or when present is false.
    if (!chip || !present) return false;
    if (r.Cdb[1] == VESK_CDB_SEND && r.DataIn == devices::kScsiDataOut) {
      const uint16_t len = mp_get_u16le(&r.Cdb[VESK_CDB_LEN]);
      std::vector<uint8_t> payload;
      if (r.DataBuffer) payload.assign(r.DataBuffer, r.DataBuffer + r.DataTransferLength);
      bool restart = false;
      // A payload whose length differs from the CDB's length field gets RT_PARAM_ERR without
      // reaching the chip.
      const uint8_t result =
          payload.size() == len ? chip->serve_vesk(r.Cdb[VESK_CDB_CMD], payload, restart) : uint8_t{RT_PARAM_ERR};
      // A later status read returns this once and then clears it. A second status read with no
      // send in between fails.
      status_ = {r.Cdb[VESK_CDB_CMD], result};
      restart_due = restart;
      return true;
    }
    if (r.Cdb[1] == VESK_CDB_STATUS && r.DataIn == devices::kScsiDataIn && status_) {
      // Copies at most VESK_STATUS_SIZE bytes and reports the count actually returned in
      // DataTransferLength.
      const uint32_t n = std::min<uint32_t>(r.DataTransferLength, VESK_STATUS_SIZE);
      std::copy_n(status_->begin(), n, r.DataBuffer);
      r.DataTransferLength = n;
      status_.reset();
      return true;
    }
    return false;
  }

  std::weak_ptr<IspChip> chip_;
  std::optional<std::array<uint8_t, VESK_STATUS_SIZE>> status_;
};

// Wires the carrier key to this chip: its disk writes land in SQI flash through write_cd_block,
// and its update callback clears the download flag and arms the drive's restart. Both lambdas
// capture this, so the destructor removes them.
IspChip::IspChip(Target& target, std::shared_ptr<void> owner)
    : target_(target), owner_(std::move(owner)), carrier_key_(std::make_shared<sim::SecurityKey>()) {
  carrier_key_->set_version(kCarrierVersion);
  carrier_key_->set_serial(kSerialNumber);
  // The key's disk capacity equals the SQI flash size, so disk offsets map one to one onto SQI
  // addresses.
  carrier_key_->cd_capacity = ARC_SQI_SIZE;
  carrier_key_->cd_writer = [this](std::size_t offset, const std::vector<uint8_t>& block) {
    return write_cd_block(offset, block);
  };
  carrier_key_->on_update = [this]() -> uint8_t {
    // When clearing fails, the drive is not armed and no restart follows.
    if (!clear_download_flag()) return RT_WRITE_ERR;
    if (carrier_drive_) carrier_drive_->restart_due = true;
    return RT_OK;
  };
}

IspChip::~IspChip() {
  // The key is shared with the drive and may outlive the chip. Dropping the callbacks stops them
  // from calling into a destroyed chip.
  carrier_key_->cd_writer = nullptr;
  carrier_key_->on_update = nullptr;
}

// Registers the bulk interface, with the write pipe as its child path and the read pipe under
// that. Path and rank are stored so attach_update_mode can register them again after carrier mode.
// shared_from_this requires the chip to be owned by a shared_ptr already.
void IspChip::attach_usb(devices::SimBus& bus, const std::string& path, int rank) {
  bus_ = &bus;
  usb_path_ = path;
  usb_rank_ = rank;
  auto self = shared_from_this();
  bus.add_interface(devlink::kUsbBulkIfGuid, path, self, kInterface, rank);
  const std::string write_pipe = path + "\\" + devlink::kWritePipeName;
  bus.add_path(write_pipe, self, kWritePipe);
  bus.add_path(write_pipe + "\\" + devlink::kReadPipeName, self, kReadPipe);
}

void IspChip::attach_serial(devices::SimBus& bus, unsigned port) {
  bus_ = &bus;
  serial_port_ = port;
  bus.add_path(serial_port_path(port), shared_from_this(), kSerial);
}

// Only creates the drive. It is put on the bus by enter_carrier, and only while a download is
// pending.
void IspChip::attach_carrier_drive(devices::SimBus& bus, char letter) {
  bus_ = &bus;
  carrier_letter_ = letter;
  carrier_drive_ = std::make_shared<CarrierDrive>(carrier_key_, weak_from_this());
}

carrier::Download IspChip::download_state() const {
  // Reads internal flash from its base to the end of the carrier marker; if that span cannot be
  // read, the state counts as no download.
  std::vector<uint8_t> head(kCarrierSpan);
  if (!target_.memory().probe_read(ARC_FLASH_BASE, head.data(), head.size())) return carrier::Download::kNone;
  return carrier::download_state(head.data(), head.size());
}

void IspChip::power_up() {
  if (download_state() == carrier::Download::kPending) enter_carrier();
}

// Re-registers whichever of USB and serial were attached before; without a bus, nothing was ever
// attached.
void IspChip::attach_update_mode() {
  if (!bus_) return;
  if (usb_path_) attach_usb(*bus_, *usb_path_, usb_rank_);
  if (serial_port_) attach_serial(*bus_, *serial_port_);
}

void IspChip::enter_carrier() {
  mode_ = Mode::kCarrier;
  // Drops both streams' pending input, output and restart flags. The erased-page list starts
  // empty, so carrier disk writes erase each page once again.
  usb_ = Stream{};
  serial_ = Stream{};
  erased_pages_.clear();
  carrier_key_->download_flag = true;
  if (!bus_) return;
  // Removing the chip takes all its USB and serial paths off the bus, which leaves the carrier
  // drive as the only way in.
  bus_->remove_device(this);
  if (carrier_letter_ && carrier_drive_) {
    carrier_drive_->refusals = carrier_boot_opens;
    bus_->add_drive(*carrier_letter_, devices::DriveType::Removable, carrier_drive_);
  }
}

void IspChip::leave_carrier() {
  // Reached from CarrierDrive::scsi after the status read. The interface then refuses
  // update_boot_opens opens before it answers.
  ++restarts_;
  target_.reset();
  mode_ = Mode::kUpdate;
  interface_refusals_ = update_boot_opens;
  if (!bus_) return;
  if (carrier_drive_) bus_->remove_device(carrier_drive_.get());
  attach_update_mode();
}

bool IspChip::clear_download_flag() {
  if (download_state() != carrier::Download::kPending) return true;
  const uint8_t cleared[4] = {};  // kDownloadCleared: programming clears the bits, no erase needed
  return target_.memory().isp_program(carrier::kMarkerAddress + carrier::kDownloadWordOffset, cleared,
                                      sizeof cleared);
}

// Maps a key-disk offset onto SQI flash. Each page the block touches is erased only the first time
// in this carrier session, so a later block in the same page does not wipe an earlier one.
uint8_t IspChip::write_cd_block(std::size_t offset, const std::vector<uint8_t>& block) {
  const uint32_t address = ARC_SQI_BASE + static_cast<uint32_t>(offset);
  const uint32_t length = static_cast<uint32_t>(block.size());
  if (!inside_flash(address, length)) return RT_DATA_FULL;
  // length is non-zero and the range lies inside a flash, so address + length - 1 neither
  // underflows nor wraps. For example, a 32-byte block at offset 0xFF0 touches two pages when the
  // SQI base is page-aligned.
  for (uint32_t page = address / kPageSize; page <= (address + length - 1) / kPageSize; ++page) {
    if (std::find(erased_pages_.begin(), erased_pages_.end(), page) != erased_pages_.end()) continue;
    if (!target_.memory().isp_erase(page * kPageSize, kPageSize)) return RT_WRITE_ERR;
    erased_pages_.push_back(page);
  }
  return target_.memory().isp_program(address, block.data(), length) ? RT_OK : RT_WRITE_ERR;
}

uint8_t IspChip::serve_vesk(uint8_t cmd, const std::vector<uint8_t>& payload, bool& restart) {
  restart = false;
  // HELLO carries no payload; a non-empty one is a parameter error.
  if (cmd == VESK_CMD_HELLO) return payload.empty() ? RT_OK : RT_PARAM_ERR;
  if (cmd != VESK_CMD_FLASHER) return RT_COMMAND_ERR;
  const Answer a = flasher(payload);
  // Only a successful flasher command asks for a restart.
  restart = a.sw == RT_OK;
  return static_cast<uint8_t>(a.sw);
}

IspChip::Answer IspChip::flasher(const std::vector<uint8_t>& payload) {
  // The only flasher request accepted is one that zeroes the download-flag block: exact size,
  // sector VESK_FLAG_SECTOR, offset 0 and all data bytes zero.
  const bool flag_block = payload.size() == VESK_FLASHER_DATA + VESK_FLAG_BLOCK_SIZE &&
                          static_cast<int32_t>(isp_get_u32(&payload[VESK_FLASHER_SECTOR])) == VESK_FLAG_SECTOR &&
                          isp_get_u32(&payload[VESK_FLASHER_OFFSET]) == 0 &&
                          std::all_of(payload.begin() + VESK_FLASHER_DATA, payload.end(), [](uint8_t b) { return b == 0; });
  if (!flag_block) return {RT_PARAM_ERR, {}};
  return {clear_download_flag() ? RT_OK : RT_WRITE_ERR, {}};
}

// Only the interface endpoint is ever refused, interface_refusals_ times after leave_carrier; the
// pipes and the serial port always open.
bool IspChip::open(int endpoint) {
  if (endpoint == kInterface && interface_refusals_ > 0) {
    --interface_refusals_;
    return false;
  }
  return true;
}

void IspChip::turn_log_on() {
  commands_.turn_on();
  write_packets_.turn_on();
}

void IspChip::clear_log() {
  commands_.clear();
  write_packets_.clear();
  write_packets_counted_ = 0;
}

bool IspChip::set_serial_line(int endpoint, uint32_t baud) {
  if (endpoint != kSerial) return false;
  serial_baud_ = baud;
  return true;
}

// A write is always taken in full. Replies are built at once by take and wait in the stream's
// output queue for read.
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
  // A pending restart happens only once the whole reply has been drained, so the host has read the
  // answer to the restart command first.
  if (s.out.empty() && s.restart_after_reply) {
    s.restart_after_reply = false;
    restart();
  }
  return true;
}

// Appends the bytes and serves every complete frame in the buffer: a TPCCMD_SIZE header with two
// head bytes, a command byte and a little-endian payload length, then the payload. One write may
// carry several frames.
void IspChip::take(Stream& s, const uint8_t* buffer, uint32_t n) {
  s.in.insert(s.in.end(), buffer, buffer + n);
  while (s.in.size() >= TPCCMD_SIZE) {
    if (s.in[0] != TPCCMD_HEAD0 || s.in[1] != TPCCMD_HEAD1) {
      s.in.clear();  // out of step: the chip drops what it has and answers nothing
      return;
    }
    const uint16_t len = mp_get_u16le(&s.in[TPCCMD_CLEN]);
    // The frame is incomplete, so it stays in the buffer until a later write supplies the rest.
    if (s.in.size() < TPCCMD_SIZE + len) return;
    const uint8_t cmd = s.in[TPCCMD_CCMD];
    const std::vector<uint8_t> payload(s.in.begin() + TPCCMD_SIZE, s.in.begin() + TPCCMD_SIZE + len);
    s.in.erase(s.in.begin(), s.in.begin() + TPCCMD_SIZE + len);
    commands_.add(cmd);
    const Answer a = serve(cmd, payload, s);
    TRespond block;
    // The header announces a.announced when it is set, otherwise the real data size; read_back
    // uses this to announce more than it sends.
    mp_make_reply(&block, cmd, static_cast<uint8_t>(a.sw), a.announced.value_or(static_cast<uint16_t>(a.data.size())));
    s.out.insert(s.out.end(), block.bytes, block.bytes + TRESPOND_SIZE);
    s.out.insert(s.out.end(), a.data.begin(), a.data.end());
  }
}

IspChip::Answer IspChip::serve(uint8_t cmd, const std::vector<uint8_t>& payload, Stream& s) {
  switch (cmd) {
    case CMD_GET_DEV_INFO: {
      std::vector<uint8_t> info(TDEVINFO_SIZE, 0);
      // info is zero-filled, so the version text copied without its NUL is still terminated when
      // it is shorter than the field.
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
      // The restart itself is deferred to read, after the reply has been drained.
      s.restart_after_reply = true;
      return {RT_OK, {}};
    case VESK_CMD_HELLO:
    case VESK_CMD_FLASHER: {
      bool restart = false;
      const uint8_t sw = serve_vesk(cmd, payload, restart);
      s.restart_after_reply = restart;
      return {sw, {}};
    }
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
  // The payload must hold the fixed header plus 1 to kBlockSize data bytes.
  if (payload.size() <= ISP_WRITE_DATA || payload.size() - ISP_WRITE_DATA > kBlockSize) return {RT_PARAM_ERR, {}};
  const uint32_t addr = isp_get_u32(&payload[ISP_ADDRESS]);
  std::vector<uint8_t> data(payload.begin() + ISP_WRITE_DATA, payload.end());
  const uint32_t length = static_cast<uint32_t>(data.size());
  if (!inside_flash(addr, length)) return {RT_PARAM_ERR, {}};
  write_packets_.add(length);
  // The refused_write-th packet counted since clear_log fails without touching flash, though it is
  // still logged.
  if (++write_packets_counted_ == refused_write) return {RT_WRITE_ERR, {}};
  // The subtraction is unsigned, so a stuck cell below addr wraps to a large value and fails the
  // test. 0xFF leaves that byte unchanged because programming only clears bits.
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
  // When read_reply_bytes is below the length, fewer bytes are sent while the header still
  // announces the full length.
  if (read_reply_bytes && *read_reply_bytes < length) {
    bytes.resize(*read_reply_bytes);
    return {RT_OK, bytes, static_cast<uint16_t>(length)};
  }
  return {RT_OK, bytes};
}

void IspChip::restart() {
  ++restarts_;
  target_.reset();
  // After the reset, the download marker in flash decides whether the chip goes back to carrier
  // mode, stays put, or starts the program.
  switch (download_state()) {
    case carrier::Download::kPending: enter_carrier(); break;
    case carrier::Download::kCleared: break;  // the carrier's start-up code stays in update mode
    case carrier::Download::kNone: target_.run(); break;
  }
}

}  // namespace simarc
