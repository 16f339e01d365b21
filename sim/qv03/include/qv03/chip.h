// The simulated QV03 chip on the fingerprint module's board, running the module firmware's own
// sources in deterministic virtual time.
//
// Registers are reached through the firmware's port (qv03_port.h, host build): every access
// costs a few cycles of the system clock, delay loops cost their turns, waits on the SPI or on
// the USB host move time on to when something can change, and WFI sleeps until an interrupt is
// pending. The firmware runs on a thread of its own, but only while the caller has handed it the
// turn (run_until / run_for); the chip hands it back when the caller's condition holds or its
// time is up, so there is never more than one thread at work and runs are repeatable.
//
// A watchdog expiry or a power cycle resets the chip: the firmware's stack is unwound, the
// peripherals return to their reset values (flash keeps its contents) and the boot ROM decides
// again whether to start the firmware or stay in its download mode.
//
// Tests may also call firmware functions directly from their own thread while the chip is not
// running ("direct mode"): accesses then cost time but never hand over the turn.
//
// One chip exists at a time in a process: the firmware's globals are process globals.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QV03_Device.h"
#include "qv03/flash.h"
#include "qv03/gpio.h"
#include "qv03/ra5131a.h"
#include "qv03/scm.h"
#include "qv03/sim_time.h"
#include "qv03/spi.h"
#include "qv03/timer.h"
#include "qv03/usb_device.h"
#include "qv03_port.h"

namespace qv03 {

// The default chip record: lot "HHN979", date "18", serial "ABCD", no revision marker.
std::array<uint8_t, QV03_CHIP_RECORD_SIZE> default_chip_record();

struct ChipConfig {
  uint32_t socid = QV03_SOCID;
  char rom_revision = 'B';  // the boot ROM in this chip
  std::array<uint8_t, QV03_CHIP_RECORD_SIZE> chip_record = default_chip_record();
  std::array<uint16_t, 4> trim = {0x0A5B, 0x0A5B, 0x0A5B, 0x0A5B};  // per oscillator grade
  uint32_t hfrosc_grade = 2;
  uint32_t info_word = 0xFFFFFFFFu;
};

// The flash as a chip is delivered: the firmware image (its bytes do not matter here), the
// program flag, the chip record, trim words and info word; the calibration area erased.
std::vector<uint8_t> delivered_flash(const ChipConfig& config);

// What the chip needs of the firmware built for it.
struct FirmwareImage {
  const qv03_fn_t* vectors = nullptr;  // QV03_VECTOR_COUNT entries: [1] reset, [16 + n] interrupt n
  void (*init_data)() = nullptr;       // loads initialised data, clears zeroed data
};

enum class BootState { Off, Running, Download, Halted };
enum class ResetCause { PowerOn, Watchdog };

struct ResetEvent {
  Ns time;
  ResetCause cause;
};

class Chip {
 public:
  explicit Chip(ChipConfig config = {}, FirmwareImage firmware = {});
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // The chip that the firmware's port reaches.
  static Chip& current();

  // ---- the parts ----
  ChipConfig config;
  Scm scm;
  Gpio gpio;
  std::array<Timer, 3> timers;
  Spi spi0, spi1;
  Flash flash;
  Efc efc;
  BootRom rom;
  UsbDevice usb;
  Ra5131a sensor;

  // ---- board ----
  // The boot pin B0: held low by a jumper, or left to its pull-up.
  void set_boot_pin_low(bool low);

  // ---- time ----
  Ns now() const { return now_; }
  uint32_t system_hz() const { return scm.system_hz(); }

  // ---- power and running ----
  // Power on: the chip starts from reset when first given the turn.
  void power_on();
  // Power off: the firmware stops where it is; SRAM is lost, flash kept.
  void power_off();
  void power_cycle() {
    power_off();
    power_on();
  }
  bool powered() const { return thread_.joinable(); }
  // Lets the chip run until `done` holds (checked after each register write and each step of
  // time) or `timeout` of virtual time has passed. True when `done` holds at the end.
  bool run_until(const std::function<bool()>& done, Ns timeout);
  void run_for(Ns duration) { run_until(nullptr, duration); }

  BootState boot_state() const { return boot_state_; }
  const std::string& halt_reason() const { return halt_reason_; }
  const std::vector<ResetEvent>& resets() const { return resets_; }
  // Rules of the chip that the firmware broke (protected writes, missing keys, ...).
  std::vector<std::string> violations;

  // ---- core ----
  bool irq_masked() const { return primask_; }
  uint32_t nvic_enabled() const { return nvic_; }
  uint32_t scr() const { return scr_; }
  uint32_t wfi_count() const { return wfi_count_; }
  // The boot-ROM variables and function table live in SRAM.
  uint32_t sram32(uint32_t addr) const;

  // ---- used by the port and the models ----
  uint32_t port_read(uint32_t addr, int size);
  void port_write(uint32_t addr, uint32_t value, int size);
  void port_spin(uint32_t turns);
  void port_wfi();
  [[noreturn]] void port_halt(const std::string& reason);
  uint32_t port_irq_save();
  void port_irq_restore(uint32_t primask);
  void port_irq_enable(bool on);
  void port_init_data();
  qv03_fn_t rom_entry(uint32_t index, uint32_t word);
  // Rejects an access of the wrong width, naming it.
  bool width(uint32_t addr, int size, int want);

  void violation(std::string what);
  void request_reset(ResetCause cause);
  // Called before the system clock changes, so that counters keep their count.
  void clock_changing();
  void code_erased() { code_erased_ = true; }
  bool on_chip_thread() const { return std::this_thread::get_id() == chip_thread_id_; }

 private:
  void reset_parts(bool power_on);
  void thread_main();
  void boot();
  [[noreturn]] void halt_forever();
  void advance(Ns dt);
  Ns next_event() const;
  void fire_events();
  void deliver_irqs();
  uint32_t irq_lines() const;
  void before_access(uint32_t addr, bool read);
  Ns access_ns() const;
  Ns read_hint(uint32_t addr);
  uint32_t bus_read(uint32_t addr, int size);
  void bus_write(uint32_t addr, uint32_t value, int size);
  void yield();
  void hand_to_chip();
  void check_reset();

  FirmwareImage firmware_;
  Ns now_ = 0;
  std::vector<uint8_t> sram_;
  bool boot_pin_low_ = false;

  // core
  bool primask_ = false;
  uint32_t nvic_ = 0, scr_ = 0;
  bool in_isr_ = false;
  uint32_t wfi_count_ = 0;
  bool code_erased_ = false;

  // execution
  std::thread thread_;
  std::thread::id chip_thread_id_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool chip_turn_ = false;
  bool thread_done_ = false;
  bool stop_ = false;
  bool reset_pending_ = false;
  ResetCause pending_cause_ = ResetCause::Watchdog;
  std::function<bool()> until_;
  Ns deadline_ = kNever;
  std::exception_ptr error_;
  BootState boot_state_ = BootState::Off;
  std::string halt_reason_;
  std::vector<ResetEvent> resets_;
};

}  // namespace qv03
