/*
 * Builds the simulated bench from Settings. The constructor says the settings' problems, then runs
 * each table entry's plug function in order. Each plug function holds its device's state files
 * through hold(), makes the device, points its memory at the held cells and attaches it to bus_. A
 * plug function that returns false leaves its pointers null, and a later entry checks them, as
 * plug_isp checks arc_. production_calibration_area makes the module's calibration area from
 * production captures that pass the quality judge.
 */
#include "bench/bench.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "QV03_Device.h"
#include "fingers/production.h"
#include "fpquality/fpquality.h"
#include "module_protocol.h"
#include "qv03/module.h"
#include "qv03/scheduled_frames.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/arc/devices.h"
#include "sim/arc/isp_chip.h"
#include "sim/jtag_probe.h"
#include "sim/security_key.h"

namespace bench {

// One device of the bench: its name in messages, and how it joins (false: it stays absent, and
// has said why). A device joins after those above it.
struct Bench::Entry {
  const char* name;
  // Returns false when the device stays absent. The constructor ignores the result, so a later
  // entry learns of it only through the Bench's null pointers.
  bool (*plug)(Bench& bench);
};

const std::vector<Bench::Entry>& Bench::table() {
  // The order of this list is the order in which devices join; plug_isp needs the arc_ that
  // plug_arc makes above it.
  static const std::vector<Entry> devices = {
      {"ARC chip", &Bench::plug_arc},
      {"fingerprint module", &Bench::plug_module},
      {"ARC chip's update mode", &Bench::plug_isp},
      {"security key", &Bench::plug_key},
  };
  return devices;
}

namespace {

// Reads MP_REG_SAMPLE_COUNT big-endian 16-bit values starting at MP_REG_SAMPLES_OFFSET, so the
// capture must reach MP_REG_SAMPLES_OFFSET + 2 * MP_REG_SAMPLE_COUNT bytes.
std::array<uint16_t, MP_REG_SAMPLE_COUNT> samples_of(const std::vector<uint8_t>& capture) {
  std::array<uint16_t, MP_REG_SAMPLE_COUNT> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = mp_get_u16be(&capture[MP_REG_SAMPLES_OFFSET + 2 * i]);
  return s;
}

}  // namespace

std::vector<uint8_t> production_calibration_area(uint64_t sensor_seed, uint64_t capture_seed) {
  const fingers::ProductionCaptures c = fingers::production_captures(sensor_seed, capture_seed);
  const auto samples0 = samples_of(c.adj_data0), samples1 = samples_of(c.adj_data1);
  uint16_t count = 0, lmt1 = 0;
  std::array<uint8_t, FPQ_DEFECT_LIST_BYTES> defects{};
  // The judge fills count, defects and lmt1 from both captures, their samples and the OTP bytes in
  // adj_data1. Only QJ_OK lets the area be built.
  const uint16_t judged = rud_finger_quality_judge(MP_FRAME_ROWS, MP_FRAME_COLS, c.adj_data0.data(),
                                                   c.adj_data1.data(), samples0.data(), samples1.data(), &count,
                                                   defects.data(), &lmt1, &c.adj_data1[MP_OTP_OFFSET]);
  if (judged != QJ_OK) return {};
  // Starts with every byte at 0xFF, the erased state, so any byte the record does not set reads as
  // erased flash.
  std::vector<uint8_t> area(CALIB_AREA_SIZE, 0xFF);
  area[CALIB_AREA_VALID_FLAG] = CALIB_AREA_FLAG0;
  area[CALIB_AREA_VALID_FLAG + 1] = CALIB_AREA_FLAG1;
  uint8_t* record = &area[CALIB_AREA_RECORD];
  // Only the first MP_ADJUST_IMAGE_SIZE bytes of the empty-sensor capture go into the record, and
  // only CALIB_RECORD_DEFECT_ENTRIES_SIZE bytes of the defect list.
  std::copy_n(c.adj_data0.begin(), MP_ADJUST_IMAGE_SIZE, record + CALIB_RECORD_ADJUST_IMAGE);
  mp_put_u16be(record + CALIB_RECORD_DEFECT_COUNT, count);
  std::copy_n(defects.begin(), CALIB_RECORD_DEFECT_ENTRIES_SIZE, record + CALIB_RECORD_DEFECT_ENTRIES);
  mp_put_u16be(record + CALIB_RECORD_THRESHOLD, lmt1);
  // The OTP bytes sit outside the record, at CALIB_AREA_OTP of the area itself.
  std::copy_n(&c.adj_data1[MP_OTP_OFFSET], MP_OTP_SIZE, &area[CALIB_AREA_OTP]);
  return area;
}

Bench::Bench(Settings settings) : settings_(std::move(settings)) {
  // Settings problems are said before any device plugs, so they come first in messages().
  for (const std::string& problem : settings_.problems) say_error("bench: " + problem);
  for (const Entry& e : table()) e.plug(*this);
}

Bench::~Bench() {
  // The module is unplugged before the bus is cleared. The members are destroyed after this body
  // in reverse order of declaration, so the devices go before files_ and their cells stay mapped
  // while they are torn down.
  if (module_) module_->unplug();
  bus_.clear();
}

simarc::Target* Bench::arc() { return arc_ ? &arc_->target() : nullptr; }

sim::SecurityKey* Bench::key() { return key_ ? &key_->key() : nullptr; }

void Bench::say_error(const std::string& text) {
  messages_.push_back(text);
  std::fprintf(stderr, "%s\n", text.c_str());
}

StateFile* Bench::hold(const std::string& device, const std::string& name, uint32_t size,
                       const std::function<void(uint8_t*)>& fill_new) {
  StateFile::Result r = StateFile::hold(settings_.folder, name, size, fill_new);
  if (r.outcome == StateFile::Outcome::Held) {
    files_.push_back(std::move(r.file));
    return files_.back().get();
  }
  // On any outcome but Held, the StateFile's message, which names the file, is said with the
  // device marked absent.
  say_error("bench: " + r.message + ": the " + device + " is absent");
  return nullptr;
}

bool Bench::plug_arc(Bench& b) {
  if (!b.settings_.probe) return false;
  // A new flash file starts erased, with every byte at 0xFF.
  const auto erased = [](uint32_t size) { return [size](uint8_t* cells) { std::fill_n(cells, size, 0xFF); }; };
  StateFile* flash = b.hold("ARC chip", "arc-flash", ARC_FLASH_SIZE, erased(ARC_FLASH_SIZE));
  if (!flash) return false;
  StateFile* sqi = b.hold("ARC chip", "arc-sqi", ARC_SQI_SIZE, erased(ARC_SQI_SIZE));
  if (!sqi) {
    // Dropping the StateFile taken just before releases arc-flash, so the ARC chip holds both of
    // its files or neither.
    b.files_.pop_back();  // the internal flash's file goes back
    return false;
  }
  b.arc_ = std::make_shared<simarc::ArcProbeTarget>();
  // The chip's flash and SQI regions then read and write the mapped cells directly, so each change
  // lands in the files.
  b.arc_->target().memory().keep_in(ARC_FLASH_BASE, flash->cells());
  b.arc_->target().memory().keep_in(ARC_SQI_BASE, sqi->cells());
  b.probe_ = std::make_shared<sim::JtagProbe>(b.arc_);
  if (*b.settings_.probe == ProbeVia::Scsi) {
    b.probe_->attach_drive(b.bus_, kProbeDrive, devices::DriveType::Removable);
  } else {
    b.probe_->attach_usb(b.bus_, kProbeInterfacePath);
  }
  return true;
}

bool Bench::plug_isp(Bench& b) {
  // The update mode works on the same Target as the probe, so it can only join after the ARC chip
  // and programs the flash the probe sees.
  if (!b.arc_ || !b.settings_.first_usb) return false;
  b.isp_ = std::make_shared<simarc::IspChip>(b.arc_->target(), b.arc_);
  // Its rank keeps it before or after the module among their driver's interfaces, also when the
  // module restarts and is listed again.
  b.isp_->attach_usb(b.bus_, kIspInterfacePath, *b.settings_.first_usb == FirstUsb::Arc ? -1 : 1);
  b.isp_->attach_serial(b.bus_, kIspSerialPort);
  b.isp_->attach_carrier_drive(b.bus_, kCarrierDrive);
  // The refused-open counts are set before power_up, which may start a pending carrier.
  b.isp_->carrier_boot_opens = b.settings_.carrier_boot_opens;
  b.isp_->update_boot_opens = b.settings_.update_boot_opens;
  b.isp_->power_up();  // a carrier left pending by an earlier process starts again
  return true;
}

bool Bench::plug_module(Bench& b) {
  // An empty optional means TOOLKIT_BENCH_MODULE had a value it does not take.
  if (!b.settings_.blank_module) return false;
  const bool blank = *b.settings_.blank_module;
  std::string refused;
  // The fill runs only for a new module-flash.bin, so calibration happens once and an existing
  // file keeps what the module wrote since.
  StateFile* flash = b.hold("fingerprint module", "module-flash", QV03_FLASH_SIZE, [&](uint8_t* cells) {
    const std::vector<uint8_t> delivered = qv03::delivered_flash({});
    std::copy(delivered.begin(), delivered.end(), cells);
    if (blank) return;
    const std::vector<uint8_t> area = production_calibration_area(kSensorSeed, kProductionCaptureSeed);
    // An empty area copies nothing, so the module keeps the delivered flash as if blank. The
    // message waits in refused until hold returns, so it follows any message from hold itself.
    if (area.empty()) {
      refused = "bench: the production captures of the module's sensor fail the quality judge: it is left blank";
    }
    std::copy(area.begin(), area.end(), cells + START_FLASH_ADD);
  });
  if (!refused.empty()) b.say_error(refused);
  if (!flash) return false;
  b.module_ = std::make_shared<qv03::Qv03Module>();
  b.module_->chip().flash.keep_in(flash->cells());
  // The sensor uses kSensorSeed, the same seed its calibration was made from, so the record fits
  // this sensor.
  b.sensor_ =
      qv03::use_synthetic_sensor(b.module_->chip().sensor, kSensorSeed, fingers::Schedule(b.settings_.schedule));
  // On a failed enumeration the module and sensor are dropped, while module-flash.bin stays in
  // files_.
  if (!b.module_->plug(b.bus_, kModuleInstance)) {
    b.say_error("bench: the fingerprint module did not enumerate: it is absent");
    b.module_->unplug();
    b.module_.reset();
    b.sensor_.reset();
    return false;
  }
  return true;
}

bool Bench::plug_key(Bench& b) {
  if (!b.settings_.key) return false;
  // A new SecurityKey is made each time, so the key keeps nothing between processes.
  b.key_ = sim::attach_key_drive(b.bus_, kKeyDrive, devices::DriveType::Removable, std::make_shared<sim::SecurityKey>());
  return true;
}

}  // namespace bench
