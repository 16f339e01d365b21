// A scripted fingerprint module for tests: it answers the module protocol as the module's
// firmware does (device information, 0x13 refused with status 2, the sub-commands of 0xFE with
// their reply layouts and the fail answer, the chunked calibration upload into its calibration
// area), through any of three personalities on the device bus or the bridge:
//   - a SCSI drive or CD-ROM interface taking the three pass-through phases (EF 01/02/03);
//   - an interface of the module's USB bulk driver with its write and read pipe paths;
//   - a pair of loopback IoBridge channels.
// Faults are scripted: replies replaced (status with data, short or over-long data), no reply, a
// short status phase, a drive that is not a module; failing pipes and opens come from the bus
// (SimBus::fail_*).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/sim_bus.h"
#include "iobridge/loopback_channel.h"
#include "module_protocol.h"

namespace sim {

// What the module was asked.
struct ModuleRequest {
  uint8_t cmd = 0;
  uint8_t param = 0;
  uint16_t len = 0;  // cLen as announced
  std::vector<uint8_t> payload;
};

// A reply that replaces the module's own answer to one request.
struct ScriptedReply {
  uint8_t sw = RT_OK;
  std::vector<uint8_t> data;
  std::optional<uint16_t> announced;  // cLen to announce when it differs from data.size()
  bool silent = false;                // no reply at all
};

// One call of a bridge hook.
struct BridgeCall {
  bool write = false;
  int len = 0;
  std::vector<uint8_t> data;  // bytes written, or bytes returned
};

class FpModule : public devices::SimDevice, public std::enable_shared_from_this<FpModule> {
 public:
  enum Endpoint : int { kDrive = 0, kInterface = 1, kWritePipe = 2, kReadPipe = 3 };

  FpModule();

  // ---- Personalities ----
  void attach_usb(devices::SimBus& bus, const std::string& interface_path);
  void attach_drive(devices::SimBus& bus, char letter, devices::DriveType type);
  void attach_cdrom(devices::SimBus& bus, const std::string& interface_path);
  // The bridge channel pair to hand to QV_OpenDeviceDIY(out, write_channel(), read_channel()).
  IoBridgeChannel* write_channel() { return &write_channel_; }
  IoBridgeChannel* read_channel() { return &read_channel_; }

  // ---- Identity and sensor ----
  void set_version(std::string_view text);  // at most 16 characters
  void set_serial(std::string_view sn);     // at most 12 bytes; "" leaves SN all zero

  // What the sensor delivers. A fresh module is one on the production station, its sensor the
  // synthetic sensor model's kSensorSeed (fingers::production_captures): the gain check reads
  // the empty sensor, the capture with extras the glue block lying on it, so the two pass
  // FpQuality's tests; scripts put a finger's frame into `frame` for plain captures.
  static constexpr uint64_t kSensorSeed = 7;
  static constexpr uint64_t kCaptureSeed = 1;
  std::vector<uint8_t> frame;                               // plain capture (0x01) and gain check (0xF6)
  std::array<uint16_t, MP_REG_SAMPLE_COUNT> samples{};      // register samples of 0xF6
  std::vector<uint8_t> ext_frame;                           // capture with extras (0xF8)
  std::array<uint16_t, MP_REG_SAMPLE_COUNT> ext_samples{};  // register samples of 0xF8
  std::array<uint8_t, MP_OTP_SIZE> otp{};                   // the sensor's OTP check bytes (0xF8)
  bool finger_arrives = true;                               // captures 0x01 and 0xF8 succeed
  uint8_t finger_byte = 0;                                  // 0xF6: 1 a finger is on the sensor

  // ---- Calibration area and thresholds ----
  std::vector<uint8_t> area;            // CALIB_AREA_SIZE bytes, 0xFF when erased
  std::array<uint8_t, 2> thresholds{};  // the finger-detect pair in use
  bool calibration_valid() const;
  void store_calibration(const std::vector<uint8_t>& record);  // a complete CalibRecord
  std::optional<uint8_t> boot_mode;     // the mode of the last 0x1A

  // ---- Faults ----
  void script_reply(ScriptedReply reply) { scripted_.push_back(std::move(reply)); }
  bool is_module = true;           // false: pass-through requests fail, like a plain disk
  std::optional<uint32_t> status_bytes;  // the SCSI status phase moves at most this many bytes
  uint32_t bridge_write_faults = 0;  // the next this many bridge writes fail
  uint32_t bridge_read_faults = 0;

  // ---- Observation ----
  const std::vector<ModuleRequest>& requests() const { return requests_; }
  const std::vector<BridgeCall>& bridge_calls() const { return bridge_calls_; }
  // Vesk_CloseHandle calls: (read channel, write channel).
  const std::vector<std::pair<IoBridgeChannel*, IoBridgeChannel*>>& bridge_closes() const { return closes_; }
  void clear_log();

  // ---- Device bus ----
  bool scsi(int endpoint, devices::ScsiPassThroughDirect& request) override;
  bool write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) override;
  bool read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) override;

 private:
  // The module's answer to one request.
  struct Answer {
    uint8_t sw = RT_OK;
    std::vector<uint8_t> data;
  };
  // The answer as it goes out: reply block and data.
  struct Reply {
    uint8_t block[TRESPOND_SIZE] = {};
    std::vector<uint8_t> data;
  };

  std::optional<Reply> answer(const ModuleRequest& request);
  Answer serve(const ModuleRequest& request);
  Answer serve_diy(const ModuleRequest& request);
  Answer write_calibration_chunk(const std::vector<uint8_t>& p);
  static std::vector<uint8_t> samples_be(const std::array<uint16_t, MP_REG_SAMPLE_COUNT>& samples);
  void stream_in(const uint8_t* buffer, uint32_t n);
  uint32_t stream_out(uint8_t* buffer, uint32_t n);

  static int bridge_write(void* context, const uint8_t* buf, int len, int* done);
  static int bridge_read(void* context, uint8_t* buf, int len, int* done);
  static int bridge_close(void* context, IoBridgeChannel* read, IoBridgeChannel* write);

  std::array<uint8_t, TDEVINFO_SIZE> dev_info_{};
  uint16_t chunk_size_ = 0;  // size set by chunk 0 of an upload
  uint16_t last_chunk_ = 0;  // index of its last chunk
  std::deque<ScriptedReply> scripted_;
  std::vector<ModuleRequest> requests_;
  std::vector<BridgeCall> bridge_calls_;
  std::vector<std::pair<IoBridgeChannel*, IoBridgeChannel*>> closes_;
  std::optional<Reply> scsi_reply_;  // the reply the status and data phases fetch
  std::vector<uint8_t> in_;          // request bytes written on the stream, not yet served
  std::deque<uint8_t> out_;          // reply bytes waiting to be read
  IoBridgeChannel write_channel_;
  IoBridgeChannel read_channel_;
};

}  // namespace sim
