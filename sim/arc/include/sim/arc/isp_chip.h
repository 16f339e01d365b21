// The simulated ARC chip in its update mode: the in-system programming personality that DevLink's
// programming calls talk to (isp_protocol.h), on the device bus as an interface of the module's
// USB bulk driver with its two pipes, and as a serial port. It erases, programs and reads the
// same internal and SQI flash the JTAG probe sees (the target's memory map, where every change of
// internal flash is journalled as FlashWriter::Isp), and restarts the core after answering a
// restart request.
//
// It answers CMD_GET_DEV_INFO with kVersion, whose version text DevLink reads as chip type 6 with
// a block size of kBlockSize, and refuses packets of more than kBlockSize data bytes. Requests it
// does not know are answered RT_COMMAND_ERR. A restart resets the core and lets it run from the
// boot code once the reply has been read whole.
//
// The SQI carrier (carrier.h): a restart that finds the carrier in internal flash with its
// download pending starts the carrier instead of the core's program. The chip then leaves the bus
// as an update-mode device (its USB interface, pipes and serial port go) and comes back as a
// removable drive, at the letter given to attach_carrier_drive(), that answers the key protocol
// (key_protocol.h) as carrier_key(): CD-area block i is written raw at SQI flash offset 2048 x i
// (the carrier erases each 4 KB page before it first writes into it). The key's update command
// with the guard word clears the download flag (the marker's download word is programmed to 0)
// and, once its status has been read, restarts the chip in update mode: the drive goes, the
// interface, pipes and serial port come back. The core stays halted while the carrier runs and
// after it returns to update mode.
//
// The flasher protocol of VeskAPIEx (veskapi_protocol.h) is answered on both sides: on the USB
// interface in update mode and on the carrier's drive. Its flag block clears the download flag
// and restarts the chip in update mode once the answer has been read.
//
// Booting takes time: after each start of the carrier its drive refuses `carrier_boot_opens`
// opens, and after each return from the carrier the interface refuses `update_boot_opens` opens.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/sim_bus.h"
#include "platform/recording.h"
#include "sim/arc/carrier.h"
#include "sim/arc/target.h"

namespace sim {
class SecurityKey;
}

namespace simarc {

class CarrierDrive;

class IspChip : public devices::SimDevice, public std::enable_shared_from_this<IspChip> {
 public:
  enum Endpoint : int { kInterface = 0, kWritePipe = 1, kReadPipe = 2, kSerial = 3 };

  static constexpr const char* kVersion = "ZO600 ISP V1.00";
  static constexpr uint32_t kChipType = 6;
  static constexpr uint32_t kBlockSize = 0x5800;
  // The version text of the key the carrier answers as.
  static constexpr const char* kCarrierVersion = "ZO600 SQI V1.00";

  enum class Mode { kUpdate, kCarrier };

  // `target` is the chip whose memories this personality programs; `owner` keeps it alive.
  IspChip(Target& target, std::shared_ptr<void> owner = nullptr);
  ~IspChip() override;

  // ---- Personalities ----
  // An interface of the module driver's class at `path` with `rank` among its members
  // (SimBus::add_interface), its pipes "<path>\PIPE01" and "<path>\PIPE01\PIPE00".
  void attach_usb(devices::SimBus& bus, const std::string& path, int rank = 0);
  // The serial port "\\.\COM<port>".
  void attach_serial(devices::SimBus& bus, unsigned port);
  // The removable drive `letter` the chip becomes while it runs the carrier. Without one the
  // carrier runs with no drive.
  void attach_carrier_drive(devices::SimBus& bus, char letter);
  // Power on, once attached: the carrier starts when internal flash holds it with its download
  // pending; otherwise the chip stays in update mode.
  void power_up();

  // ---- Boot times ----
  unsigned carrier_boot_opens = 0;
  unsigned update_boot_opens = 0;

  // ---- Observation ----
  // The line rate of the last serial line setting (0: none yet).
  uint32_t serial_baud() const { return serial_baud_; }
  // Restarts made so far (into any mode).
  unsigned restarts() const { return restarts_; }
  Mode mode() const { return mode_; }
  // The key the carrier answers as: its requests, its scripted faults.
  sim::SecurityKey& carrier_key() { return *carrier_key_; }
  // The log of the requests served: off until turned on (a chip that serves a program keeps
  // none); then the first kLogLimit of each since the last clear_log().
  static constexpr std::size_t kLogLimit = 100000;
  void turn_log_on();
  // The command codes received, in order.
  const std::vector<uint8_t>& commands() const { return commands_.entries(); }
  // The data lengths of the write packets received, in order.
  const std::vector<uint32_t>& write_packets() const { return write_packets_.entries(); }
  // Empties the log and starts the count of write packets that refused_write goes by again.
  void clear_log();

  // ---- Faults ----
  // A worn cell: programming never changes the flash byte at this address, so what the flash
  // holds there differs from what was sent.
  std::optional<uint32_t> stuck_cell;
  // READ answered short: the reply block announces the whole range, but only this many of its
  // bytes follow, as from a chip whose transfer stops early.
  std::optional<uint16_t> read_reply_bytes;
  // WRITE refused: the write packet of this number (1 for the first since clear_log()) is
  // answered RT_WRITE_ERR and programs nothing; 0 refuses none.
  uint32_t refused_write = 0;

  // ---- Device bus ----
  bool open(int endpoint) override;
  bool write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) override;
  bool read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) override;
  bool set_serial_line(int endpoint, uint32_t baud) override;

 private:
  // One byte stream: the USB pipes or the serial port.
  struct Stream {
    std::vector<uint8_t> in;   // request bytes not yet served
    std::deque<uint8_t> out;   // reply bytes waiting to be read
    bool restart_after_reply = false;
  };
  struct Answer {
    unsigned sw;  // an RT_* code
    std::vector<uint8_t> data;
    std::optional<uint16_t> announced;  // cLen, when it is not data.size()
  };

  Stream& stream_of(int endpoint) { return endpoint == kSerial ? serial_ : usb_; }
  void take(Stream& s, const uint8_t* buffer, uint32_t n);
  Answer serve(uint8_t cmd, const std::vector<uint8_t>& payload, Stream& s);
  Answer erase(const std::vector<uint8_t>& payload);
  Answer program(const std::vector<uint8_t>& payload);
  Answer read_back(const std::vector<uint8_t>& payload);
  Answer flasher(const std::vector<uint8_t>& payload);
  void restart();

  // ---- The carrier ----
  friend class CarrierDrive;
  // Answers a VeskAPIEx request; `restart` set when the chip restarts once the answer is read.
  uint8_t serve_vesk(uint8_t cmd, const std::vector<uint8_t>& payload, bool& restart);
  carrier::Download download_state() const;
  bool clear_download_flag();
  uint8_t write_cd_block(std::size_t offset, const std::vector<uint8_t>& block);
  void enter_carrier();
  void leave_carrier();
  void attach_update_mode();

  Target& target_;
  std::shared_ptr<void> owner_;
  devices::SimBus* bus_ = nullptr;
  std::optional<std::string> usb_path_;
  int usb_rank_ = 0;
  std::optional<unsigned> serial_port_;
  std::optional<char> carrier_letter_;
  std::shared_ptr<sim::SecurityKey> carrier_key_;
  std::shared_ptr<CarrierDrive> carrier_drive_;
  std::vector<uint32_t> erased_pages_;  // SQI pages the running carrier has erased
  Mode mode_ = Mode::kUpdate;
  unsigned interface_refusals_ = 0;
  Stream usb_, serial_;
  uint32_t serial_baud_ = 0;
  unsigned restarts_ = 0;
  uint64_t write_packets_counted_ = 0;  // since clear_log(), for refused_write
  platform::Recording<uint8_t> commands_{kLogLimit};
  platform::Recording<uint32_t> write_packets_{kLogLimit};
};

// The serial port path of `port`: "\\.\COM<port>".
std::string serial_port_path(unsigned port);

}  // namespace simarc
