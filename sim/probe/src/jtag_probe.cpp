/*
 * Serves probe requests for both personalities through one path: a SCSI send phase, or a complete
 * command on the USB write stream, builds a ProbeCall. serve() takes the next script entry, or
 * passes the call to dispatch(), which checks the payload layout and calls one ProbeTarget
 * operation; serve() then builds the status block and journals the call. Over SCSI the reply stays
 * in scsi_reply_ for the status and data phases to fetch, as often as asked, until the next send
 * replaces it. Over USB the status block and data go onto the read stream, and each part cut short
 * records the stream offset where a read must stop.
 */
#include "sim/jtag_probe.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Fills the rest of the transfer after the reply data when pad_data_phase is set.
constexpr uint8_t kPadByte = 0xEE;
constexpr uint32_t kInquiryAnswerSize = 36;  // standard INQUIRY data
// The identity runs from byte PROBE_INQUIRY_KIND to the end of the 36-byte answer; the tests read
// it as 28 bytes from byte 8.
constexpr uint32_t kInquiryIdentitySize = kInquiryAnswerSize - PROBE_INQUIRY_KIND;

// The payload layouts: the exact length each opcode takes (UPDATE takes any).
std::optional<std::size_t> payload_size(uint8_t opcode, uint8_t param, const std::vector<uint8_t>& payload) {
  // nullopt accepts any length; 0 means the opcode takes no payload. dispatch refuses any payload
  // whose size differs from the value given here.
  switch (opcode) {
    case PROBE_OP_READ_MEM: return PROBE_MEM_HEAD_SIZE;
    case PROBE_OP_WRITE_MEM:
      // The count cannot be read from a payload shorter than the head. Answering the head size
      // makes dispatch refuse that payload before anything reads past its end.
      if (payload.size() < PROBE_MEM_HEAD_SIZE) return PROBE_MEM_HEAD_SIZE;
      // The head plus count data bytes. With a 6-byte head, a count of 5 needs 11 bytes, so the
      // 7-byte payload {0,0,0,0,5,0,1} is malformed.
      return PROBE_MEM_HEAD_SIZE + probe_get_u16(&payload[PROBE_MEM_COUNT]);
    case PROBE_OP_SET_SOFT_BP: return PROBE_SOFT_BP_ADDRESS_SIZE;
    case PROBE_OP_CLR_SOFT_BP:
      // The kind is the command's param byte: a nonzero kind carries the short saved value, kind 0
      // the long one.
      return PROBE_SOFT_BP_ADDRESS_SIZE + (param != 0 ? PROBE_SOFT_BP_SAVED_SHORT : PROBE_SOFT_BP_SAVED_LONG);
    case PROBE_OP_SET_HARD_BP: return PROBE_HARD_BP_PAYLOAD_SIZE;
    case PROBE_OP_UPDATE: return std::nullopt;
    // Also reached for opcodes out of range, but dispatch refuses those before it asks for a size.
    default: return 0;
  }
}

}  // namespace

JtagProbe::JtagProbe(std::shared_ptr<ProbeTarget> target) : target_(std::move(target)) {}

// Kept for byte 0 of the INQUIRY answer. shared_from_this requires the probe to be owned by a
// shared_ptr before either attach call.
void JtagProbe::attach_drive(devices::SimBus& bus, char letter, devices::DriveType type) {
  drive_type_ = type;
  bus.add_drive(letter, type, shared_from_this(), kDrive);
}

void JtagProbe::attach_usb(devices::SimBus& bus, const std::string& path) {
  auto self = shared_from_this();
  bus.add_interface(kProbeInterfaceClass, path, self, kInterface);
  // Each path is bound to its own endpoint number, and write and read refuse any endpoint but
  // their own.
  const std::string write_pipe = path + "\\" + PROBE_USB_WRITE_PIPE;
  bus.add_path(write_pipe, self, kWritePipe);
  bus.add_path(write_pipe + "\\" + PROBE_USB_READ_PIPE, self, kReadPipe);
}

// New entries queue behind earlier ones; times = 0 adds nothing.
void JtagProbe::script(const ScriptedReply& reply, uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) script_.push_back(reply);
}

void JtagProbe::script_target_answers(uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) script_.push_back(std::nullopt);
}

// Each call adds its own counter; take_phase_fault spends the first nonzero one with a matching
// cdb, so repeated calls for one cdb add up.
void JtagProbe::fail_phase(uint8_t cdb, uint32_t times) { phase_faults_.emplace_back(cdb, times); }

void JtagProbe::cut_phase(uint8_t cdb, uint32_t bytes) {
  // Only the three cdbs from PROBE_CDB_STATUS upward have a slot; any other cdb is ignored. A cut
  // stays in force until it is set again.
  if (cdb >= PROBE_CDB_STATUS && cdb - PROBE_CDB_STATUS < static_cast<int>(phase_cuts_.size())) {
    phase_cuts_[cdb - PROBE_CDB_STATUS] = bytes;
  }
}

uint32_t JtagProbe::cut(uint8_t cdb, uint32_t n) const {
  // Without a cut, n passes unchanged; a data cut of 5 turns 16 into 5. Callers pass only the
  // three phase cdbs, since the index is not checked here.
  return std::min(n, phase_cuts_[cdb - PROBE_CDB_STATUS].value_or(n));
}

bool JtagProbe::take_phase_fault(uint8_t cdb) {
  // Spent counters stay in the list and are skipped.
  for (auto& [code, times] : phase_faults_) {
    if (code == cdb && times > 0) {
      --times;
      return true;
    }
  }
  return false;
}

// ---- Serving one request ----

JtagProbe::Reply JtagProbe::serve(ProbeCall call) {
  // Comes before the script is consulted, so a target that runs code still advances when a
  // scripted reply answers.
  target_->before_exchange();
  Answer a;
  std::optional<uint16_t> announced;
  std::optional<ScriptedReply> scripted;
  // An entry from script_target_answers is consumed here but leaves scripted empty, so the target
  // answers this request.
  if (!script_.empty()) {
    scripted = std::move(script_.front());
    script_.pop_front();
  }
  // A scripted answer skips the length and layout checks, so even a malformed request gets it.
  if (scripted) {
    a = Answer{scripted->result, std::move(scripted->data)};
    announced = scripted->announced;
    call.scripted = true;
  } else if (call.payload.size() != call.length) {
    a.result = kProbeMalformed;  // the data-out phase did not carry what the word announced
  } else {
    a = dispatch(call.opcode, call.param, call.payload);
    // Keeps error replies free of data, whatever the target left in the buffer.
    if (a.result != PROBE_RESULT_DONE) a.data.clear();
  }
  Reply r;
  call.result = a.result;
  // The announced length is the data size unless the script names another; a scripted reply of 2
  // bytes announcing 9 gives length 9.
  call.announced = announced.value_or(static_cast<uint16_t>(a.data.size()));
  probe_make_status(r.block, call.opcode, call.result, call.announced);
  // The answer data are copied only while the journal is on, so a probe with the journal off keeps
  // nothing per request.
  if (journal_.on()) {
    call.data = a.data;
    journal_.add(std::move(call));
  }
  r.data = std::move(a.data);
  return r;
}

JtagProbe::Answer JtagProbe::dispatch(uint8_t opcode, uint8_t param, const std::vector<uint8_t>& p) {
  // Out-of-range opcodes are answered as unknown before the layout check, so 0x00 and 0x10 are
  // unknown rather than malformed.
  if (opcode < PROBE_OP_READ_MEM || opcode > PROBE_OP_TEST_SCAN_CHAIN) return {kProbeUnknownOpcode, {}};
  // After this check, each fixed-size payload is long enough for the offsets the cases below read.
  if (const auto size = payload_size(opcode, param, p); size && *size != p.size()) return {kProbeMalformed, {}};
  ProbeTarget& t = *target_;
  Answer a;
  switch (opcode) {
    case PROBE_OP_READ_MEM: {
      // The reply is sized to the requested count before the target fills it; if the target
      // reports an error, serve clears it.
      const uint16_t count = probe_get_u16(&p[PROBE_MEM_COUNT]);
      a.data.resize(count);
      a.result = t.read(param, probe_get_u32(&p[PROBE_MEM_ADDRESS]), a.data.data(), count);
      return a;
    }
    case PROBE_OP_WRITE_MEM:
      // The data bytes follow the head, and payload_size has already made their number equal to
      // the count.
      a.result = t.write(param, probe_get_u32(&p[PROBE_MEM_ADDRESS]), p.data() + PROBE_MEM_HEAD_SIZE,
                         probe_get_u16(&p[PROBE_MEM_COUNT]));
      return a;
    case PROBE_OP_STEP: return {t.step(param), {}};
    case PROBE_OP_RUN: return {t.run(), {}};
    case PROBE_OP_RUN_STATE: {
      uint32_t word = 0;
      a.result = t.run_state(&word);
      // Filled even when the target reports an error; serve drops it then.
      a.data.resize(PROBE_RUN_STATE_SIZE);
      probe_put_u32(a.data.data(), word);
      return a;
    }
    case PROBE_OP_STOP: return {t.stop(), {}};
    case PROBE_OP_RESET: return {t.reset(param), {}};
    case PROBE_OP_SET_SOFT_BP: {
      uint32_t replaced = 0;
      a.result = t.set_soft_bp(param, probe_get_u32(p.data()), &replaced);
      a.data.resize(PROBE_SOFT_BP_REPLY_SIZE);
      probe_put_u32(a.data.data(), replaced);
      return a;
    }
    case PROBE_OP_CLR_SOFT_BP: {
      const uint8_t* saved = p.data() + PROBE_SOFT_BP_ADDRESS_SIZE;
      // A nonzero kind passes the 16-bit saved value widened to 32 bits.
      return {t.clear_soft_bp(param, probe_get_u32(p.data()), param != 0 ? probe_get_u16(saved) : probe_get_u32(saved)),
              {}};
    }
    case PROBE_OP_SET_HARD_BP:
      // The three words sit at offsets 0, 4 and 8 of the 12-byte payload.
      return {t.set_hard_bp(param, {probe_get_u32(&p[0]), probe_get_u32(&p[4]), probe_get_u32(&p[8])}), {}};
    case PROBE_OP_CLR_HARD_BP: return {t.clear_hard_bp(param), {}};
    case PROBE_OP_READ_IDCODE:
      a.result = t.read_idcode(&a.data);
      return a;
    case PROBE_OP_READ_VERSION:
      a.result = t.read_version(&a.data);
      return a;
    case PROBE_OP_UPDATE: return {t.update(param, p), {}};
    // Any in-range opcode without a case above ends up here.
    default: return {t.test_scan_chain(), {}};
  }
}

// ---- SCSI personality ----

bool JtagProbe::inquiry(devices::ScsiPassThroughDirect& r) {
  // Only a data-in transfer that has a buffer gets an answer.
  if (r.DataIn != devices::kScsiDataIn || !r.DataBuffer) return false;
  uint8_t answer[kInquiryAnswerSize] = {};
  answer[0] = drive_type_ == devices::DriveType::CdRom ? 0x05 : 0x00;  // peripheral device type
  answer[1] = 0x80;                                                     // removable medium
  answer[2] = 0x02;
  answer[3] = 0x02;
  answer[4] = kInquiryAnswerSize - 5;  // additional length
  // Spaces first, then the identity copied over them and limited to the slot, so a short identity
  // is space-padded and a long one cut off.
  std::memset(answer + PROBE_INQUIRY_KIND, ' ', kInquiryIdentitySize);
  std::memcpy(answer + PROBE_INQUIRY_KIND, inquiry_identity.data(),
              std::min<std::size_t>(inquiry_identity.size(), kInquiryIdentitySize));
  // A 64-byte buffer receives 36 bytes and reports 36; a smaller buffer receives the start of the
  // answer.
  const uint32_t n = std::min(r.DataTransferLength, kInquiryAnswerSize);
  std::memcpy(r.DataBuffer, answer, n);
  r.DataTransferLength = n;
  return true;
}

bool JtagProbe::scsi(int endpoint, devices::ScsiPassThroughDirect& r) {
  // The endpoint is checked first, so a call on another endpoint spends no fault. A faulted phase
  // changes nothing, and any stored reply stays.
  if (endpoint != kDrive || take_phase_fault(r.Cdb[0])) return false;
  switch (r.Cdb[0]) {
    case PROBE_INQUIRY_OPCODE: return inquiry(r);
    case PROBE_CDB_SEND: {
      if (r.DataIn != devices::kScsiDataOut) return false;
      ProbeCall call;
      call.via = ProbeVia::Scsi;
      call.opcode = r.Cdb[PROBE_CDB_WORD + PROBE_COMMAND_OPCODE];
      call.param = r.Cdb[PROBE_CDB_WORD + PROBE_COMMAND_PARAM];
      call.length = probe_get_u16(&r.Cdb[PROBE_CDB_WORD + PROBE_COMMAND_LENGTH]);
      // The length actually taken is written back for the caller. The payload then falls short of
      // the announced length, and serve answers kProbeMalformed.
      r.DataTransferLength = cut(PROBE_CDB_SEND, r.DataTransferLength);
      if (r.DataBuffer) call.payload.assign(r.DataBuffer, r.DataBuffer + r.DataTransferLength);
      // Each send replaces the stored reply, so later status and data phases fetch this exchange.
      scsi_reply_ = serve(std::move(call));
      return true;
    }
    case PROBE_CDB_STATUS: {
      if (!scsi_reply_ || r.DataIn != devices::kScsiDataIn) return false;
      // Limited by both the buffer and the cut; with a cut of 3, the fourth byte of a 4-byte
      // buffer is left untouched.
      const uint32_t n = cut(PROBE_CDB_STATUS, std::min<uint32_t>(r.DataTransferLength, PROBE_STATUS_SIZE));
      std::memcpy(r.DataBuffer, scsi_reply_->block, n);
      r.DataTransferLength = n;
      return true;
    }
    case PROBE_CDB_DATA: {
      if (!scsi_reply_ || r.DataIn != devices::kScsiDataIn) return false;
      const auto& data = scsi_reply_->data;
      const uint32_t have = std::min<uint32_t>(r.DataTransferLength, static_cast<uint32_t>(data.size()));
      std::copy_n(data.begin(), have, r.DataBuffer);
      // Padding covers the whole requested length before the cut applies: 4 data bytes in an
      // 8-byte buffer give the 4 bytes, then four 0xEE, length 8.
      if (pad_data_phase) std::fill(r.DataBuffer + have, r.DataBuffer + r.DataTransferLength, kPadByte);
      r.DataTransferLength = cut(PROBE_CDB_DATA, pad_data_phase ? r.DataTransferLength : have);
      return true;
    }
    default:
      return false;
  }
}

// ---- USB personality: a byte stream on the two pipes ----

void JtagProbe::stream_in(const uint8_t* buffer, uint32_t n) {
  in_.insert(in_.end(), buffer, buffer + n);
  // Serves every whole command in the buffer, in order; a partial command stays in in_ for later
  // writes.
  while (in_.size() >= PROBE_COMMAND_SIZE) {
    const uint16_t length = probe_get_u16(&in_[PROBE_COMMAND_LENGTH]);
    // Waits for the whole payload the word announces: a 4-byte word plus 2 of 6 head bytes serves
    // nothing.
    if (in_.size() < PROBE_COMMAND_SIZE + std::size_t{length}) return;
    ProbeCall call;
    call.via = ProbeVia::Usb;
    call.opcode = in_[PROBE_COMMAND_OPCODE];
    call.param = in_[PROBE_COMMAND_PARAM];
    call.length = length;
    call.payload.assign(in_.begin() + PROBE_COMMAND_SIZE, in_.begin() + PROBE_COMMAND_SIZE + length);
    // Removed before serving, so unserved() never shows a command already served.
    in_.erase(in_.begin(), in_.begin() + PROBE_COMMAND_SIZE + length);
    const Reply reply = serve(std::move(call));
    stream_out(PROBE_CDB_STATUS, reply.block, PROBE_STATUS_SIZE);
    // A reply without data adds no data part and so no short packet for it.
    if (!reply.data.empty()) stream_out(PROBE_CDB_DATA, reply.data.data(), static_cast<uint32_t>(reply.data.size()));
  }
}

void JtagProbe::stream_out(uint8_t cdb, const uint8_t* bytes, uint32_t n) {
  const uint32_t sent = cut(cdb, n);
  out_.insert(out_.end(), bytes, bytes + sent);
  // The end is a stream offset counted from the first byte ever read. If 20 bytes were read and
  // nothing waits, a status block cut to 3 ends at 23.
  if (sent < n) short_packets_.push_back({out_taken_ + out_.size(), sent == 0});
}

bool JtagProbe::write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (endpoint != kWritePipe) return false;
  *done = cut(PROBE_CDB_SEND, n);
  stream_in(buffer, *done);
  return true;
}

bool JtagProbe::read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) {
  if (endpoint != kReadPipe) return false;
  *done = 0;
  // A zero-length packet at the read position ends this read with 0 bytes, yet the read succeeds.
  if (!short_packets_.empty() && short_packets_.front().empty && short_packets_.front().end == out_taken_) {
    short_packets_.pop_front();  // a zero-length packet ends this read with nothing
    return true;
  }
  // A read fails only when no bytes wait and no empty packet sits at its position.
  if (out_.empty()) return false;  // nothing to read: the driver times out
  uint64_t k = std::min<uint64_t>(n, out_.size());
  // A read never crosses the end of a cut part, so a cut status block and the data after it come
  // in separate reads.
  if (!short_packets_.empty()) k = std::min(k, short_packets_.front().end - out_taken_);
  std::copy_n(out_.begin(), k, buffer);
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(k));
  out_taken_ += k;
  // If an empty packet was queued at the same offset, it stays queued and ends the next read.
  if (!short_packets_.empty() && !short_packets_.front().empty && short_packets_.front().end == out_taken_) {
    short_packets_.pop_front();  // the short packet that ended this read
  }
  *done = static_cast<uint32_t>(k);
  return true;
}

}  // namespace sim
