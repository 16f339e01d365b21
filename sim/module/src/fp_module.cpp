/*
 * Implements the scripted module. Every personality hands its request to answer(), which logs it
 * and takes the next queued scripted reply if there is one, or else the module's own answer from
 * serve() and serve_diy(), then builds the reply block. The SCSI personality keeps that reply in
 * scsi_reply_ until the status and data phases fetch it. The pipes and bridge channels cut
 * requests out of the byte stream in in_ and queue reply block and data in out_ for later reads.
 * The calibration area gets its record from store_calibration or chunk by chunk, and the valid
 * flag and thresholds are set only when the record is complete.
 */
#include "sim/fp_module.h"

#include <algorithm>
#include <cstring>

#include "devlink/usb_bulk_if.h"
#include "fingers/production.h"

namespace sim {

namespace {

// Splits a capture as the module sends it (frame, then big-endian register samples) into `frame`
// and `samples`.
void split_capture(const std::vector<uint8_t>& capture, std::vector<uint8_t>& frame,
                   std::array<uint16_t, MP_REG_SAMPLE_COUNT>& samples) {
  // Needs capture to hold the frame and every sample: sample i is read big-endian from
  // MP_REG_SAMPLES_OFFSET + 2i, so sample 9 comes from bytes +18 and +19.
  frame.assign(capture.begin(), capture.begin() + MP_FRAME_SIZE);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = mp_get_u16be(&capture[MP_REG_SAMPLES_OFFSET + 2 * i]);
}

}  // namespace

// Starts with an erased area (all 0xFF, so calibration_valid is false) and binds both bridge
// channels to this object: the write channel carries only the write hook, the read channel the
// read and close hooks.
FpModule::FpModule()
    : area(CALIB_AREA_SIZE, 0xFF),
      thresholds{0x27, 0x10},
      write_channel_{this, bridge_write, nullptr, nullptr},
      read_channel_{this, nullptr, bridge_read, bridge_close} {
  set_version("RE5131Z_OV0.09");
  set_serial("230615A00017");
  // adj_data0 feeds the plain frame and the 0xF6 samples; adj_data1 feeds the 0xF8 frame, samples
  // and OTP bytes, so those replies minus their last byte equal the captures.
  const fingers::ProductionCaptures captures = fingers::production_captures(kSensorSeed, kCaptureSeed);
  split_capture(captures.adj_data0, frame, samples);
  split_capture(captures.adj_data1, ext_frame, ext_samples);
  std::copy_n(captures.adj_data1.begin() + MP_OTP_OFFSET, otp.size(), otp.begin());
}

// shared_from_this needs the module to be owned by a std::shared_ptr before any attach call. The
// read pipe's path sits below the write pipe's path, which in turn sits below the interface path.
void FpModule::attach_usb(devices::SimBus& bus, const std::string& path) {
  auto self = shared_from_this();
  bus.add_interface(devlink::kUsbBulkIfGuid, path, self, kInterface);
  const std::string write_pipe = path + "\\" + devlink::kWritePipeName;
  bus.add_path(write_pipe, self, kWritePipe);
  bus.add_path(write_pipe + "\\" + devlink::kReadPipeName, self, kReadPipe);
}

void FpModule::attach_drive(devices::SimBus& bus, char letter, devices::DriveType type) {
  bus.add_drive(letter, type, shared_from_this(), kDrive);
}

// A CD-ROM interface reaches the same kDrive endpoint as a drive letter, so both take the SCSI
// phases.
void FpModule::attach_cdrom(devices::SimBus& bus, const std::string& path) {
  bus.add_interface(devices::kGuidDevinterfaceCdrom, path, shared_from_this(), kDrive);
}

// The field is zeroed first, so a shorter text is zero-padded and a longer one is cut at
// TDEVINFO_VER_LEN.
void FpModule::set_version(std::string_view text) {
  std::fill_n(dev_info_.begin() + TDEVINFO_VER, TDEVINFO_VER_LEN, 0);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), TDEVINFO_VER_LEN), dev_info_.begin() + TDEVINFO_VER);
}

// The field is cleared over TDEVINFO_SN_LEN but filled with at most SN_USE_LEN bytes, so anything
// past SN_USE_LEN stays zero.
void FpModule::set_serial(std::string_view sn) {
  std::fill_n(dev_info_.begin() + TDEVINFO_SN, TDEVINFO_SN_LEN, 0);
  std::copy_n(sn.begin(), std::min<std::size_t>(sn.size(), SN_USE_LEN), dev_info_.begin() + TDEVINFO_SN);
}

// Both flag bytes must hold their markers, so an erased area (0xFF) reads as invalid.
bool FpModule::calibration_valid() const {
  return area[CALIB_AREA_VALID_FLAG] == CALIB_AREA_FLAG0 && area[CALIB_AREA_VALID_FLAG + 1] == CALIB_AREA_FLAG1;
}

// A short record overwrites only the leading bytes and leaves the rest of the area as it was. The
// thresholds are then read back from the area itself.
void FpModule::store_calibration(const std::vector<uint8_t>& record) {
  std::copy_n(record.begin(), std::min<std::size_t>(record.size(), CALIB_RECORD_SIZE), area.begin() + CALIB_AREA_RECORD);
  area[CALIB_AREA_VALID_FLAG] = CALIB_AREA_FLAG0;
  area[CALIB_AREA_VALID_FLAG + 1] = CALIB_AREA_FLAG1;
  thresholds = {area[CALIB_AREA_THRESHOLD], area[CALIB_AREA_THRESHOLD + 1]};
}

// Only the logs are cleared; scripted replies, buffered stream bytes and the SCSI reply stay.
void FpModule::clear_log() {
  requests_.clear();
  bridge_calls_.clear();
  closes_.clear();
}

// Each sample goes high byte first: 0x1234 becomes 0x12, 0x34.
std::vector<uint8_t> FpModule::samples_be(const std::array<uint16_t, MP_REG_SAMPLE_COUNT>& samples) {
  std::vector<uint8_t> out(MP_REG_SAMPLES_SIZE);
  for (std::size_t i = 0; i < samples.size(); ++i) mp_put_u16be(&out[2 * i], samples[i]);
  return out;
}

// ---- Serving requests ----

namespace {

std::vector<uint8_t> one_byte(uint8_t b) { return {b}; }

}  // namespace

// Every request is logged, even one answered by a script or by silence. Scripted replies are used
// up one per request in queue order, whatever the command. A silent one yields nullopt, so the
// streams queue nothing and SCSI holds no reply. The announced cLen may differ from the data, for
// example 9 announced for three bytes.
std::optional<FpModule::Reply> FpModule::answer(const ModuleRequest& request) {
  requests_.push_back(request);
  Reply r;
  if (scripted_.empty()) {
    Answer a = serve(request);
    mp_make_reply(reinterpret_cast<TRespond*>(r.block), request.cmd, a.sw, static_cast<uint16_t>(a.data.size()));
    r.data = std::move(a.data);
    return r;
  }
  ScriptedReply s = std::move(scripted_.front());
  scripted_.pop_front();
  if (s.silent) return std::nullopt;
  mp_make_reply(reinterpret_cast<TRespond*>(r.block), request.cmd, s.sw,
                s.announced.value_or(static_cast<uint16_t>(s.data.size())));
  r.data = std::move(s.data);
  return r;
}

// Only device information and the DIY command are served; any other command gets RT_COMMAND_ERR
// with no data.
FpModule::Answer FpModule::serve(const ModuleRequest& request) {
  switch (request.cmd) {
    case CMD_GET_DEV_INFO: return Answer{RT_OK, {dev_info_.begin(), dev_info_.end()}};
    case CMD_DIY: return serve_diy(request);
    default: return Answer{RT_COMMAND_ERR, {}};
  }
}

FpModule::Answer FpModule::serve_diy(const ModuleRequest& request) {
  const std::vector<uint8_t>& p = request.payload;
  // An empty payload is treated as sub-command 0.
  const uint8_t sub = p.empty() ? 0 : p[0];
  const uint8_t rec_len = static_cast<uint8_t>(request.len & 0xFF);  // the firmware tests the low byte
  // Refusals still carry status RT_OK; the refusal is the single MP_ANSWER_FAIL data byte.
  const Answer fail{RT_OK, one_byte(MP_ANSWER_FAIL)};
  Answer a;
  switch (sub) {
    case MP_SUB_GET_IMAGE:
      // A capture needs cLen's low byte to be 1 (the sub-command alone) and a finger. A cLen of
      // 257 also passes, since its low byte is 1.
      if (rec_len != 1 || !finger_arrives) return fail;
      a.data = frame;
      a.data.push_back(0);
      return a;
    case MP_SUB_GET_IMAGE_EXT: {
      if (rec_len != 1 || !finger_arrives) return fail;
      a.data = ext_frame;
      // The 0xF8 reply is the frame, the big-endian samples, the OTP bytes and then a zero.
      const auto s = samples_be(ext_samples);
      a.data.insert(a.data.end(), s.begin(), s.end());
      a.data.insert(a.data.end(), otp.begin(), otp.end());
      a.data.push_back(0);
      return a;
    }
    // The gain check ignores finger_arrives and ends with finger_byte instead of a zero.
    case MP_SUB_GAIN_JUDGE: {
      if (rec_len != 1) return fail;
      a.data = frame;
      const auto s = samples_be(samples);
      a.data.insert(a.data.end(), s.begin(), s.end());
      a.data.push_back(finger_byte);
      return a;
    }
    case MP_SUB_READ_CALIB:
      if (rec_len != 1) return fail;
      // Without the valid flag the answer is MP_ANSWER_NO_CALIB. Otherwise it is the first
      // CALIB_RECORD_READ_SIZE record bytes plus a zero.
      if (!calibration_valid()) return Answer{RT_OK, one_byte(MP_ANSWER_NO_CALIB)};
      a.data.assign(area.begin() + CALIB_AREA_RECORD, area.begin() + CALIB_AREA_RECORD + CALIB_RECORD_READ_SIZE);
      a.data.push_back(0);
      return a;
    case MP_SUB_SET_THRESHOLD:
      // The cLen low byte and the payload size must both reach MP_SET_THRESHOLD_LEN. The pair
      // replaces thresholds without touching the area.
      if (rec_len != MP_SET_THRESHOLD_LEN || p.size() < MP_SET_THRESHOLD_LEN) return fail;
      thresholds = {p[1], p[2]};
      return Answer{RT_OK, one_byte(MP_ANSWER_OK)};
    case MP_SUB_WRITE_CALIB:
      return write_calibration_chunk(p);
    case MP_SUB_BOOT_CONTROL: {
      // A missing mode byte counts as mode 0, and every mode is recorded. An erase resets the
      // whole area, but only MP_BOOT_CLEAR_PROGRAM_FLAG is answered OK, so an erase is answered
      // MP_ANSWER_FAIL.
      const uint8_t mode = p.size() > 1 ? p[1] : 0;
      boot_mode = mode;
      if (mode == MP_BOOT_ERASE_CHIP) std::fill(area.begin(), area.end(), 0xFF);
      return Answer{RT_OK, one_byte(mode == MP_BOOT_CLEAR_PROGRAM_FLAG ? MP_ANSWER_OK : MP_ANSWER_FAIL)};
    }
    case MP_SUB_GET_DEV_INFO:
      return Answer{RT_OK, {dev_info_.begin(), dev_info_.end()}};
    default:
      return Answer{RT_COMMAND_ERR, {}};
  }
}

// The payload is the sub-command, the chunk index, a big-endian size, then size data bytes. Chunk
// 0 sets chunk_size_ and last_chunk_, and later chunks are checked against them.
FpModule::Answer FpModule::write_calibration_chunk(const std::vector<uint8_t>& p) {
  const Answer refused{RT_OK, one_byte(MP_ANSWER_FAIL)};
  if (p.size() < CALIB_CHUNK_DATA) return refused;
  const uint8_t index = p[CALIB_CHUNK_INDEX];
  const uint16_t size = mp_get_u16be(&p[CALIB_CHUNK_SIZE_HI]);
  if (index == 0) {
    if (size == 0) return refused;
    chunk_size_ = size;
    // The last index is ceil(record / size) - 1. For example, a 6936-byte record in 1024-byte
    // chunks gives 6936/1024 = 6 with remainder 792, so 6; a 2048-byte record gives 2 - 1 = 1.
    last_chunk_ = static_cast<uint16_t>(CALIB_RECORD_SIZE / size - (CALIB_RECORD_SIZE % size == 0 ? 1 : 0));
  }
  if (index > last_chunk_) return refused;
  // Every chunk must have the full size except the last, which may be shorter. With 1024-byte
  // chunks, a 512-byte chunk 3 is refused unless 3 is the last index.
  if (size != chunk_size_ && !(index == last_chunk_ && size < chunk_size_)) return refused;
  const std::size_t offset = static_cast<std::size_t>(index) * chunk_size_;
  // The chunk must end inside the record, and its data must actually be present in the payload.
  if (offset + size > CALIB_RECORD_SIZE || p.size() < CALIB_CHUNK_DATA + size) return refused;
  std::copy_n(p.begin() + CALIB_CHUNK_DATA, size,
              area.begin() + CALIB_AREA_RECORD + static_cast<std::ptrdiff_t>(offset));
  // No chunk other than the last is tracked. Writing the last index takes the threshold pair from
  // the area and sets the valid flag.
  if (index == last_chunk_) {
    thresholds = {area[CALIB_AREA_THRESHOLD], area[CALIB_AREA_THRESHOLD + 1]};
    area[CALIB_AREA_VALID_FLAG] = CALIB_AREA_FLAG0;
    area[CALIB_AREA_VALID_FLAG + 1] = CALIB_AREA_FLAG1;
  }
  return Answer{RT_OK, one_byte(MP_ANSWER_OK)};
}

// ---- SCSI personality: EF 01 carries the request, EF 02 and EF 03 fetch the reply ----

bool FpModule::scsi(int endpoint, devices::ScsiPassThroughDirect& r) {
  // Wrong endpoint, a non-module or a CDB that does not start with TPCCMD_HEAD0 all fail as on a
  // plain disk; Cdb[1] selects the phase.
  if (endpoint != kDrive || !is_module || r.Cdb[0] != TPCCMD_HEAD0) return false;
  switch (r.Cdb[1]) {
    case MP_CDB_SEND: {
      // cLen is read little-endian from the CDB, and a null data buffer gives an empty payload.
      // The new reply, or nullopt when silent, replaces any earlier one.
      ModuleRequest request{r.Cdb[TPCCMD_CCMD], r.Cdb[TPCCMD_CPARAM], mp_get_u16le(&r.Cdb[TPCCMD_CLEN]), {}};
      if (r.DataBuffer) request.payload.assign(r.DataBuffer, r.DataBuffer + r.DataTransferLength);
      scsi_reply_ = answer(request);
      return true;
    }
    case MP_CDB_STATUS: {
      // The status and data phases fail before any send or after a silent reply. They do not use
      // up the reply, so either phase can be repeated.
      if (!scsi_reply_) return false;
      // Moves the smallest of the caller's length, the block size and status_bytes; with
      // status_bytes set to 1, only the echoed command byte arrives.
      const uint32_t n = std::min({r.DataTransferLength, TRESPOND_SIZE, status_bytes.value_or(TRESPOND_SIZE)});
      std::memcpy(r.DataBuffer, scsi_reply_->block, n);
      r.DataTransferLength = n;
      return true;
    }
    case MP_CDB_DATA: {
      if (!scsi_reply_) return false;
      // Moves at most the reply's real data and reports the count, for example 32 bytes into a
      // 40-byte buffer.
      const uint32_t n = std::min<uint32_t>(r.DataTransferLength, static_cast<uint32_t>(scsi_reply_->data.size()));
      std::copy_n(scsi_reply_->data.begin(), n, r.DataBuffer);
      r.DataTransferLength = n;
      return true;
    }
    default:
      return false;
  }
}

// ---- Stream personalities: the USB pipes and the bridge channels ----

void FpModule::stream_in(const uint8_t* buffer, uint32_t n) {
  // Bytes build up across writes, so a header and its payload may arrive separately. The loop
  // serves every complete request already buffered.
  in_.insert(in_.end(), buffer, buffer + n);
  while (in_.size() >= TPCCMD_SIZE) {
    if (in_[0] != TPCCMD_HEAD0 || in_[1] != TPCCMD_HEAD1) {
      in_.clear();  // the firmware stalls its OUT endpoint and answers nothing
      return;
    }
    const uint16_t len = mp_get_u16le(&in_[TPCCMD_CLEN]);
    // A request that announces more payload than has arrived waits for later writes.
    if (in_.size() < TPCCMD_SIZE + len) return;
    ModuleRequest request{in_[TPCCMD_CCMD], in_[TPCCMD_CPARAM], len,
                          std::vector<uint8_t>(in_.begin() + TPCCMD_SIZE, in_.begin() + TPCCMD_SIZE + len)};
    in_.erase(in_.begin(), in_.begin() + TPCCMD_SIZE + len);
    // A silent reply queues nothing, so the next read finds out_ empty.
    if (auto reply = answer(request)) {
      out_.insert(out_.end(), reply->block, reply->block + TRESPOND_SIZE);
      out_.insert(out_.end(), reply->data.begin(), reply->data.end());
    }
  }
}

// Takes up to n queued bytes, so a reader can fetch the block and the data in separate reads.
uint32_t FpModule::stream_out(uint8_t* buffer, uint32_t n) {
  const uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(out_.size()));
  std::copy_n(out_.begin(), k, buffer);
  out_.erase(out_.begin(), out_.begin() + k);
  return k;
}

// Every byte counts as written, even when it only waits in in_ or is dropped after a bad header.
bool FpModule::write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (endpoint != kWritePipe) return false;
  stream_in(buffer, n);
  *done = n;
  return true;
}

bool FpModule::read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (endpoint != kReadPipe || out_.empty()) return false;  // nothing to read: the driver times out
  *done = stream_out(buffer, n);
  return true;
}

// Each call is logged with its bytes, including one that a scripted fault fails with 1; a failed
// write leaves the stream untouched. A negative len counts as zero bytes.
int FpModule::bridge_write(void* context, const uint8_t* buf, int len, int* done) {
  auto* m = static_cast<FpModule*>(context);
  m->bridge_calls_.push_back({true, len, std::vector<uint8_t>(buf, buf + std::max(len, 0))});
  if (m->bridge_write_faults > 0) {
    --m->bridge_write_faults;
    return 1;
  }
  m->stream_in(buf, static_cast<uint32_t>(std::max(len, 0)));
  // done may be null.
  if (done) *done = len;
  return 0;
}

int FpModule::bridge_read(void* context, uint8_t* buf, int len, int* done) {
  auto* m = static_cast<FpModule*>(context);
  // Fails with 1 and logs an empty call when a fault is pending or nothing is queued. Only a
  // pending fault is used up, so reading an empty stream costs no fault.
  if (m->bridge_read_faults > 0 || m->out_.empty()) {
    if (m->bridge_read_faults > 0) --m->bridge_read_faults;
    m->bridge_calls_.push_back({false, len, {}});
    return 1;
  }
  const uint32_t k = m->stream_out(buf, static_cast<uint32_t>(std::max(len, 0)));
  // The log keeps only the bytes actually returned, which can be fewer than len.
  m->bridge_calls_.push_back({false, len, std::vector<uint8_t>(buf, buf + k)});
  if (done) *done = static_cast<int>(k);
  return 0;
}

// Only records the channel pair; the module's state and channels stay as they are.
int FpModule::bridge_close(void* context, IoBridgeChannel* read, IoBridgeChannel* write) {
  static_cast<FpModule*>(context)->closes_.emplace_back(read, write);
  return 0;
}

}  // namespace sim
