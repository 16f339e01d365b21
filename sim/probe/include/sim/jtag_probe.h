// The simulated JTAG probe: the probe side of the probe protocol (probe_protocol.h) in front of
// a ProbeTarget (a PlainTarget unless another is set), through either personality on the device
// bus:
//   - a removable or CD-ROM drive that answers a standard INQUIRY with the probe's identity and
//     takes the three vendor commands (send 0x92, status 0x91, data 0x93);
//   - an interface of the probe's USB bulk driver with its write pipe "<path>\PIPE01" and read
//     pipe "<path>\PIPE01\PIPE00", carrying the same bytes as a stream.
// For a test that turns it on, a journal records every request it serves with the answer it
// gave (a probe that serves a program keeps none). Faults are scripted here
// (replies replaced: busy, error bytes, short or over-long data; failing SCSI phases; phases cut
// short on either personality; a data phase that fills the whole transfer) or on the bus
// (SimBus::fail_open, fail_calls, fail_until for failing opens, pass-throughs and pipe calls).
//
// A request that does not fit its opcode's layout is answered with kProbeMalformed, an unknown
// opcode with kProbeUnknownOpcode; a status or data phase with no request before it fails.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/sim_bus.h"
#include "platform/recording.h"
#include "probe_protocol.h"
#include "sim/probe_target.h"

namespace sim {

// The device interface class of the probe's USB bulk driver.
inline constexpr devices::Guid kProbeInterfaceClass{PROBE_USB_GUID_DATA1, PROBE_USB_GUID_DATA2,
                                                    PROBE_USB_GUID_DATA3, PROBE_USB_GUID_DATA4};

enum class ProbeVia { Scsi, Usb };

// One request as the probe served it, with its answer.
struct ProbeCall {
  ProbeVia via = ProbeVia::Scsi;
  uint8_t opcode = 0;
  uint8_t param = 0;
  uint16_t length = 0;  // as the command word announced it
  std::vector<uint8_t> payload;
  uint8_t result = 0;             // the status block's result byte
  uint16_t announced = 0;         // the status block's length
  std::vector<uint8_t> data;      // the data that followed
  bool scripted = false;          // the answer came from the script (the target was not asked)
};

// An answer that replaces the probe's own for one request; the target is not asked.
struct ScriptedReply {
  uint8_t result = PROBE_RESULT_DONE;
  std::vector<uint8_t> data;
  std::optional<uint16_t> announced;  // length to announce when it differs from data.size()
};

class JtagProbe : public devices::SimDevice, public std::enable_shared_from_this<JtagProbe> {
 public:
  enum Endpoint : int { kDrive = 0, kInterface = 1, kWritePipe = 2, kReadPipe = 3 };

  explicit JtagProbe(std::shared_ptr<ProbeTarget> target = std::make_shared<PlainTarget>());

  // ---- Personalities ----
  void attach_drive(devices::SimBus& bus, char letter, devices::DriveType type);
  void attach_usb(devices::SimBus& bus, const std::string& interface_path);

  // ---- Target ----
  ProbeTarget& target() { return *target_; }
  void set_target(std::shared_ptr<ProbeTarget> target) { target_ = std::move(target); }

  // ---- Identity: INQUIRY bytes 8 onwards (space-padded to 28 bytes); "JTAG" at 8 and the maker
  // word at 13 make the host take the drive for a probe ----
  std::string inquiry_identity = "JTAG Vesk ARC Probe";

  // ---- Faults ----
  // The next `times` requests are answered with `reply` (after those scripted before).
  void script(const ScriptedReply& reply, uint32_t times = 1);
  // The next `times` requests in the script are answered by the target as usual.
  void script_target_answers(uint32_t times = 1);
  // The next `times` pass-throughs with CDB byte 0 = `cdb` fail (0x12, 0x91, 0x92 or 0x93).
  void fail_phase(uint8_t cdb, uint32_t times = 1);
  // From now on every send, status or data phase (`cdb` 0x92, 0x91 or 0x93) moves at most `bytes`
  // bytes, on either personality. SCSI: its pass-through moves only that much (a send takes only
  // that much of its payload). USB: a pipe write takes only that much of what it is given; a
  // reply's status block, or its data, goes out cut to that much and ends in a short packet, so
  // the read that reaches its end ends there.
  void cut_phase(uint8_t cdb, uint32_t bytes);
  bool pad_data_phase = false;  // a data phase fills the whole transfer asked (0xEE after the data)

  // ---- Observation ----
  // The journal: off until turned on; then the first kJournalLimit requests since the last
  // clear, and a count of those after them.
  static constexpr std::size_t kJournalLimit = 250000;
  void turn_journal_on() { journal_.turn_on(); }
  const std::vector<ProbeCall>& journal() const { return journal_.entries(); }
  std::size_t journal_dropped() const { return journal_.dropped(); }
  void clear_journal() { journal_.clear(); }
  // USB: the bytes the write pipe took that no request served yet (a request not yet whole).
  const std::vector<uint8_t>& unserved() const { return in_; }

  // ---- Device bus ----
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& request) override;
  bool write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) override;
  bool read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) override;

 private:
  struct Answer {
    uint8_t result = PROBE_RESULT_DONE;
    std::vector<uint8_t> data;
  };
  struct Reply {
    uint8_t block[PROBE_STATUS_SIZE] = {};
    std::vector<uint8_t> data;
  };

  Reply serve(ProbeCall call);
  Answer dispatch(uint8_t opcode, uint8_t param, const std::vector<uint8_t>& payload);
  bool inquiry(devices::ScsiPassThroughDirect& r);
  bool take_phase_fault(uint8_t cdb);
  // `n` cut to what a phase of `cdb` moves.
  uint32_t cut(uint8_t cdb, uint32_t n) const;
  void stream_in(const uint8_t* buffer, uint32_t n);
  // Puts one part of a reply (status block or data) on the read stream, cut as its phase is.
  void stream_out(uint8_t cdb, const uint8_t* bytes, uint32_t n);

  std::shared_ptr<ProbeTarget> target_;
  devices::DriveType drive_type_ = devices::DriveType::Removable;
  std::deque<std::optional<ScriptedReply>> script_;  // nullopt: the target answers
  std::vector<std::pair<uint8_t, uint32_t>> phase_faults_;
  std::array<std::optional<uint32_t>, 3> phase_cuts_;  // by cdb - PROBE_CDB_STATUS
  platform::Recording<ProbeCall> journal_{kJournalLimit};
  std::optional<Reply> scsi_reply_;  // the reply the status and data phases fetch
  std::vector<uint8_t> in_;          // stream bytes written, not yet served
  std::deque<uint8_t> out_;          // stream bytes waiting to be read
  uint64_t out_taken_ = 0;           // stream bytes read so far
  struct ShortPacket {
    uint64_t end;  // the stream offset where a cut part ends
    bool empty;    // the part was cut to nothing: a zero-length packet
  };
  std::deque<ShortPacket> short_packets_;
};

}  // namespace sim
