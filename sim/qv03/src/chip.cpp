/*
 * Runs the simulated module. The constructor wires the board's pins between GPIO, the sensor, SPI0
 * and USB, loads the delivered flash image and resets every part. The firmware runs on its own
 * thread, and only one thread runs at a time: run_until hands the turn to the chip with
 * hand_to_chip, and the chip gives it back through yield once the deadline passes or the caller's
 * condition holds. Virtual time moves only in advance, which register accesses, spin loops and
 * wait-for-interrupt call; on the chip's thread advance also fires due events, checks for a
 * pending reset and enters interrupt handlers. Resets and power-off unwind the firmware by
 * throwing ChipReset or ChipStop, which thread_main catches. bus_read and bus_write route each
 * address to its part and record a wrong width or an unmapped address as a violation.
 */
#include "qv03/chip.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qv03 {
namespace {

// The one live chip, used by Chip::current. The constructor refuses a second chip while this is
// set, and the destructor clears it.
Chip* g_current = nullptr;

// Thrown on the chip's thread to restart the firmware, or to end the thread.
struct ChipReset {};
// Neither exception carries data, so thread_main tells them apart by type: ChipReset means reset
// the parts and boot again, and ChipStop means leave the loop.
struct ChipStop {};

// Turns of the firmware's count-down loop per millisecond at each clock selection: the chip's
// flash wait states make a turn slower at some clocks than at others.
constexpr uint32_t kLoopTurnsPerMs[4] = {368, 977, 1955, 3352};
// Cycles of one register access and of one loop turn on the slow clock.
constexpr uint32_t kAccessCycles = 4;
constexpr uint32_t kSlowTurnCycles = 4;

// Written as addr - base < size so that base + size is never computed and cannot overflow; an addr
// below base fails the first test before the subtraction could wrap.
bool in_range(uint32_t addr, uint32_t base, uint32_t size) { return addr >= base && addr - base < size; }

// Gives eight upper-case hex digits after 0x for violation texts; 16 bytes hold those 10
// characters and the terminator.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

std::array<uint8_t, QV03_CHIP_RECORD_SIZE> default_chip_record() {
  std::array<uint8_t, QV03_CHIP_RECORD_SIZE> r;
  r.fill(0xFF);
  const char text[] = "QV03-SN-HHN97918ABCD";  // bytes 0..19: a header, then lot, date, serial
  // Copies exactly 20 bytes, dropping the literal's terminator; every later byte keeps the 0xFF
  // fill, the same fill that delivered_flash uses for cells it does not set.
  for (size_t i = 0; i < 20; ++i) r[i] = static_cast<uint8_t>(text[i]);
  return r;
}

Chip::Chip(ChipConfig cfg, FirmwareImage firmware)
    : config(cfg),
      scm(*this),
      timers{Timer(*this, 0), Timer(*this, 1), Timer(*this, 2)},
      spi0(*this, 0),
      spi1(*this, 1),
      rom(*this),
      usb(*this),
      firmware_(firmware),
      sram_(QV03_SRAM_END_ASSUMED - QV03_SRAM_BASE) {
  // The check comes before g_current is set, so a refused construction leaves the existing chip
  // current.
  if (g_current) throw std::logic_error("one simulated QV03 at a time");
  g_current = this;

  // The board: the sensor's chip select on B11, its interrupt on A0, SPI0 on A7..A9; the bus's
  // resume signalling on B12; the boot jumper on B0.
  gpio.on_level = [this](uint32_t port, uint32_t pin, bool level) {
    // B11 is the sensor's chip select and is active low. SPI0 bytes whose shift has already ended
    // are completed first, so they reach the sensor before the select changes.
    if (port == GPIO_PORT_B && pin == 11) {
      spi0.catch_up();
      sensor.select(!level, now_);
    }
  };
  sensor.on_int = [this](bool level) { gpio.drive(GPIO_PORT_A, 0, level); };
  // During K state the board pulls B12 low; nullopt releases the pin so the board no longer drives
  // it.
  usb.on_k_state = [this](bool k) { gpio.drive(GPIO_PORT_B, 12, k ? std::optional<bool>(false) : std::nullopt); };
  spi0.exchange = [this](uint8_t out, Ns t, uint32_t sck) { return sensor.exchange(out, t, sck); };
  // SPI0 reaches the sensor only while A7, A8 and A9 all have FUNC1; a single pin on another
  // function cuts the link.
  spi0.routed = [this] {
    for (uint32_t pin : {7u, 8u, 9u}) {
      if (gpio.function(GPIO_PORT_A, pin) != FUNC1) return false;
    }
    return true;
  };
  // SPI1 has no device: it is never routed, and any byte exchanged comes back as 0xFF.
  spi1.exchange = [](uint8_t, Ns, uint32_t) -> uint8_t { return 0xFF; };
  spi1.routed = [] { return false; };

  // Clearing the erase and program logs after the load leaves in them only the operations done
  // from then on.
  flash.load(0, delivered_flash(config));
  flash.erases.clear();
  flash.programs.clear();

  // Passing true makes this a power-on reset, which also fills SRAM and powers the sensor.
  reset_parts(true);
}

std::vector<uint8_t> delivered_flash(const ChipConfig& config) {
  std::vector<uint8_t> cells(QV03_FLASH_SIZE, 0xFF);
  const auto put = [&](uint32_t offset, const uint8_t* bytes, size_t n) { std::copy_n(bytes, n, cells.begin() + offset); };
  // Each code byte is i*13+7 truncated to 8 bits. For example, byte 0 is 7, byte 1 is 20, and byte
  // 20 is 267 mod 256 = 11. Multi-byte fields below are stored little-endian, so a trim of 0x1234
  // lands as 0x34, 0x12.
  for (uint32_t i = 0; i < QV03_FLASH_CODE_LIMIT - QV03_FLASH_BASE; ++i) cells[i] = static_cast<uint8_t>(i * 13 + 7);
  const uint8_t flag[] = {0x5A, 0xA5, 0x5A, 0xA5};
  put(QV03_PROG_FLAG_OFFSET, flag, sizeof flag);
  put(QV03_CHIP_RECORD_OFFSET, config.chip_record.data(), config.chip_record.size());
  for (size_t g = 0; g < config.trim.size(); ++g) {
    const uint8_t trim[] = {static_cast<uint8_t>(config.trim[g]), static_cast<uint8_t>(config.trim[g] >> 8)};
    put(QV03_TRIM_OFFSET + 2 * static_cast<uint32_t>(g), trim, sizeof trim);
  }
  const uint32_t w = config.info_word;
  const uint8_t info[] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                          static_cast<uint8_t>(w >> 24)};
  put(QV03_INFO_WORD_OFFSET, info, sizeof info);
  return cells;
}

// power_off joins the chip's thread first, so g_current is cleared only after no firmware can
// still call into the chip.
Chip::~Chip() {
  power_off();
  g_current = nullptr;
}

Chip& Chip::current() {
  if (!g_current) throw std::logic_error("no simulated QV03");
  return *g_current;
}

void Chip::set_boot_pin_low(bool low) {
  boot_pin_low_ = low;
  gpio.drive(GPIO_PORT_B, 0, low ? std::optional<bool>(false) : std::nullopt);
}

uint32_t Chip::sram32(uint32_t addr) const {
  const uint32_t at = addr - QV03_SRAM_BASE;
  // Reads a little-endian word; addr must be an SRAM address with three more SRAM bytes after it.
  // The top byte is widened before the shift by 24 so the shift is not done in signed int.
  return sram_[at] | sram_[at + 1] << 8 | sram_[at + 2] << 16 | static_cast<uint32_t>(sram_[at + 3]) << 24;
}

// ---------------------------------------------------------------------------------------------
// Reset and power

void Chip::reset_parts(bool power_on) {
  if (power_on) {
    // SRAM comes up with whatever the cells hold.
    uint32_t x = 0x2545F491u;
    for (auto& b : sram_) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    sensor.power_on();
  }
  // The board's drives are applied after gpio.reset, so once the reset is done the pins carry the
  // sensor interrupt level and the boot jumper.
  scm.reset(config.socid, config.hfrosc_grade);
  gpio.reset();
  for (auto& t : timers) t.reset();
  spi0.reset();
  spi1.reset();
  efc.reset();
  usb.reset();
  primask_ = false;
  nvic_ = 0;
  scr_ = 0;
  in_isr_ = false;
  code_erased_ = false;
  reset_pending_ = false;
  halt_reason_.clear();
  // What the board drives.
  gpio.drive(GPIO_PORT_A, 0, sensor.int_pin(now_));
  // The boot jumper keeps its setting across resets.
  set_boot_pin_low(boot_pin_low_);
  usb.check_connection();
}

// The new thread waits in thread_main until the first hand_to_chip, so power_on itself runs no
// firmware.
void Chip::power_on() {
  if (powered()) return;
  stop_ = false;
  chip_turn_ = false;
  thread_done_ = false;
  error_ = nullptr;
  boot_state_ = BootState::Off;
  resets_.push_back({now_, ResetCause::PowerOn});
  thread_ = std::thread([this] { thread_main(); });
  chip_thread_id_ = thread_.get_id();
}

void Chip::power_off() {
  if (!powered()) return;
  // stop_ is set before the turn is handed over, so the chip's yield throws ChipStop and the
  // thread ends, which lets join return. The parts are then left as after a fresh power-on.
  stop_ = true;
  hand_to_chip();
  thread_.join();
  chip_thread_id_ = {};
  boot_state_ = BootState::Off;
  reset_parts(true);
}

void Chip::request_reset(ResetCause cause) {
  // On the chip's thread the reset only becomes pending. The next check_reset throws ChipReset,
  // unwinding the firmware to thread_main, which logs the cause and resets the parts.
  if (on_chip_thread()) {
    reset_pending_ = true;
    pending_cause_ = cause;
  } else {
    // Direct mode: there is no firmware to restart.
    resets_.push_back({now_, cause});
    reset_parts(false);
  }
}

void Chip::check_reset() {
  if (reset_pending_) throw ChipReset{};
}

// ---------------------------------------------------------------------------------------------
// The chip's thread and the turn

void Chip::hand_to_chip() {
  std::unique_lock<std::mutex> lock(mutex_);
  // If the thread has already ended this returns at once; otherwise it blocks until the chip
  // yields or its thread ends.
  if (thread_done_) return;
  chip_turn_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return !chip_turn_ || thread_done_; });
}

void Chip::yield() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    chip_turn_ = false;
    cv_.notify_all();
    cv_.wait(lock, [this] { return chip_turn_; });
  }
  // A stop requested while the caller had the turn ends the firmware here, as soon as the turn
  // returns.
  if (stop_) throw ChipStop{};
}

void Chip::thread_main() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits for the first turn before booting, so the firmware starts only once a caller runs the
    // chip.
    cv_.wait(lock, [this] { return chip_turn_; });
  }
  bool first = true;
  while (!stop_) {
    try {
      // Every pass after the first follows a caught ChipReset, so the cause set by request_reset
      // is logged before the parts are reset.
      if (!first) {
        resets_.push_back({now_, pending_cause_});
        reset_parts(false);
      }
      first = false;
      boot();
    } catch (const ChipReset&) {
      continue;
    } catch (const ChipStop&) {
      break;
    } catch (...) {
      // Any other exception ends the thread; run_until rethrows it on the caller's thread.
      error_ = std::current_exception();
      break;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Gives the turn back for good and wakes any hand_to_chip that is waiting.
  chip_turn_ = false;
  thread_done_ = true;
  cv_.notify_all();
}

void Chip::boot() {
  // Without the firmware start condition the core stays in download mode. It advances time until a
  // reset or stop unwinds it.
  if (!rom.starts_firmware()) {
    boot_state_ = BootState::Download;
    halt_forever();
  }
  boot_state_ = BootState::Running;
  if (!firmware_.vectors) port_halt("no firmware");
  // Entry 1 of the vector table is the reset handler.
  firmware_.vectors[1]();
  port_halt("Reset_Handler returned");
}

void Chip::port_halt(const std::string& reason) {
  // Off the chip's thread there is no core to park, so the halt becomes a logic_error.
  if (!on_chip_thread()) throw std::logic_error("core halted: " + reason);
  boot_state_ = BootState::Halted;
  halt_reason_ = reason;
  halt_forever();
}

void Chip::halt_forever() {
  in_isr_ = true;  // a core looping where it stands takes no interrupt here
  for (;;) advance(sec(1));
}

bool Chip::run_until(const std::function<bool()>& done, Ns timeout) {
  if (done && done()) return true;
  // The wait is capped at one hour of virtual time whatever the timeout, so kNever becomes
  // sec(3600).
  const Ns deadline = now_ + std::min<Ns>(timeout, sec(3600));
  // With no firmware running, the caller steps time itself from event to event. For example, with
  // events at 2 ms and 5 ms and a 3 ms deadline, now goes to 2 ms and fires, then stops at 3 ms.
  if (!powered() || thread_done_) {
    // Nothing runs; time passes.
    while (now_ < deadline) {
      const Ns ev = next_event();
      now_ = std::min(deadline, std::max(now_, ev));
      if (ev <= now_) fire_events();
      if (done && done()) return true;
    }
    return done ? done() : true;
  }
  // The chip thread reads until_ and deadline_ in advance and port_write, and yields when either
  // is met. Both are cleared afterwards, so later turns run without them.
  until_ = done;
  deadline_ = deadline;
  hand_to_chip();
  until_ = nullptr;
  deadline_ = kNever;
  if (error_) std::rethrow_exception(error_);
  return done ? done() : true;
}

// ---------------------------------------------------------------------------------------------
// Time

Ns Chip::next_event() const {
  // Gives the earliest pending time over the sensor, USB and timers.
  Ns ev = std::min(sensor.next_event(now_), usb.next_event());
  for (const auto& t : timers) ev = std::min(ev, t.next_event());
  return ev;
}

void Chip::fire_events() {
  for (auto& t : timers) t.fire(now_);
  sensor.fire(now_);
  usb.fire(now_);
}

void Chip::advance(Ns dt) {
  // Saturates at kNever instead of wrapping when now_ + dt would overflow.
  const Ns target = dt >= kNever - now_ ? kNever : now_ + dt;
  const bool chip = on_chip_thread();
  for (;;) {
    const Ns ev = next_event();
    // Time jumps straight to the first of the next event, the target and, on the chip's thread,
    // the caller's deadline. Time never moves backwards.
    Ns stop = std::min(target, ev);
    if (chip) stop = std::min(stop, deadline_);
    if (stop > now_) now_ = stop;
    if (ev <= now_) fire_events();
    if (chip) {
      check_reset();
      deliver_irqs();
      // The turn goes back in the middle of the advance. A reset requested while the caller ran is
      // checked again once the turn returns.
      if (now_ >= deadline_ || (until_ && until_())) {
        yield();
        check_reset();
      }
    }
    if (now_ >= target) return;
  }
}

void Chip::clock_changing() {
  for (auto& t : timers) t.rebase();
}

Ns Chip::access_ns() const { return cycles_ns(kAccessCycles, system_hz()); }

void Chip::port_spin(uint32_t turns) {
  Ns t;
  if (scm.sysclkctrl & SYSCLKCTRL_HFCLK) {
    // On the fast clock the time comes from the measured turns per millisecond; for example, 1000
    // turns at selection 1 take 1000*1000000/977 = 1023541 ns. On the slow clock each turn costs 4
    // cycles.
    t = static_cast<Ns>(turns) * 1000000u / kLoopTurnsPerMs[scm.selection()];
  } else {
    t = cycles_ns(static_cast<uint64_t>(turns) * kSlowTurnCycles, system_hz());
  }
  // With the code area erased, the core halts here and at every register access.
  if (on_chip_thread() && code_erased_) port_halt("instruction fetch from erased flash");
  advance(t);
}

void Chip::port_wfi() {
  ++wfi_count_;
  if (!on_chip_thread()) return;
  // Sleeps from event to event until an enabled line is raised. Each step also stops at the
  // caller's deadline, so the turn can go back during the wait.
  while ((irq_lines() & nvic_) == 0) {
    const Ns ev = next_event();
    const Ns stop = std::min(ev, deadline_);
    advance(stop > now_ ? stop - now_ : 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Interrupts

uint32_t Chip::irq_lines() const {
  uint32_t lines = 0;
  if (gpio.irq_line()) lines |= 1u << IRQ_GPIO;
  if (usb.irq_line()) lines |= 1u << IRQ_USB;
  return lines;
}

void Chip::deliver_irqs() {
  // Nothing is delivered while interrupts are masked, inside a handler or without a vector table,
  // so handlers never nest.
  if (primask_ || in_isr_ || !firmware_.vectors) return;
  for (;;) {
    const uint32_t pending = irq_lines() & nvic_;
    if (pending == 0 || primask_) return;
    // GPIO is served before USB when both are pending. The loop continues until nothing enabled is
    // pending or a handler leaves interrupts masked.
    const uint32_t n = (pending & (1u << IRQ_GPIO)) ? IRQ_GPIO : IRQ_USB;
    in_isr_ = true;
    try {
      // External interrupt n sits at vector 16 + n, after the 16 system vectors.
      firmware_.vectors[16 + n]();
    } catch (...) {
      // in_isr_ is cleared even when a handler unwinds by ChipReset or ChipStop.
      in_isr_ = false;
      throw;
    }
    in_isr_ = false;
  }
}

uint32_t Chip::port_irq_save() {
  // The previous mask is returned as 0 or 1, the value port_irq_restore expects.
  const uint32_t previous = primask_ ? 1u : 0u;
  primask_ = true;
  return previous;
}

void Chip::port_irq_restore(uint32_t primask) {
  primask_ = (primask & 1u) != 0;
  // Unmasking can let a pending interrupt run at once, before the firmware continues.
  if (on_chip_thread()) deliver_irqs();
}

void Chip::port_irq_enable(bool on) {
  primask_ = !on;
  if (on && on_chip_thread()) deliver_irqs();
}

void Chip::port_init_data() {
  if (firmware_.init_data) firmware_.init_data();
}

// ---------------------------------------------------------------------------------------------
// The bus

void Chip::violation(std::string what) {
  char stamp[32];
  // Each violation is prefixed with the virtual time, as in "[1500 ns] read of unmapped address
  // ...".
  std::snprintf(stamp, sizeof stamp, "[%llu ns] ", static_cast<unsigned long long>(now_));
  violations.push_back(stamp + what);
}

bool Chip::width(uint32_t addr, int size, int want) {
  if (size == want) return true;
  // For example, a 2-byte access to a 4-byte register logs "16-bit access to <addr>, a 32-bit
  // register".
  violation(std::to_string(size * 8) + "-bit access to " + hex(addr) + ", a " + std::to_string(want * 8) + "-bit register");
  return false;
}

Ns Chip::read_hint(uint32_t addr) {
  // Only SPI and USB polls stand for extra waiting time; other addresses add nothing.
  if (in_range(addr, SPI0_BASE, 0x100)) return spi0.wait_hint(addr - SPI0_BASE);
  if (in_range(addr, SPI1_BASE, 0x100)) return spi1.wait_hint(addr - SPI1_BASE);
  if (in_range(addr, USB_BASE, 0x100)) return usb.poll_hint(addr - USB_BASE);
  return 0;
}

void Chip::before_access(uint32_t addr, bool read) {
  if (on_chip_thread() && code_erased_) port_halt("instruction fetch from erased flash");
  advance(access_ns());
  if (read) {
    // A read that would find nothing new skips ahead by the hint, so a polling loop covers the
    // wait in one access.
    if (const Ns hint = read_hint(addr)) advance(hint);
  }
}

uint32_t Chip::port_read(uint32_t addr, int size) {
  before_access(addr, true);
  return bus_read(addr, size);
}

void Chip::port_write(uint32_t addr, uint32_t value, int size) {
  before_access(addr, false);
  bus_write(addr, value, size);
  // A write can request a reset or satisfy the caller's condition, so both are checked right after
  // it, not at the next access.
  if (on_chip_thread()) {
    check_reset();
    if (until_ && until_()) {
      yield();
      check_reset();
    }
  }
}

uint32_t Chip::bus_read(uint32_t addr, int size) {
  // Flash and SRAM accept any width, read little-endian. NVIC and SCR are matched by exact address
  // before the 32-bit width check, so any width reaches them too.
  if (in_range(addr, QV03_FLASH_BASE, QV03_FLASH_SIZE)) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(flash.read8(addr - QV03_FLASH_BASE + i)) << (8 * i);
    return v;
  }
  if (in_range(addr, QV03_SRAM_BASE, static_cast<uint32_t>(sram_.size()))) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(sram_[addr - QV03_SRAM_BASE + i]) << (8 * i);
    return v;
  }
  if (in_range(addr, USB_BASE, 0x100)) return width(addr, size, 1) ? usb.read(addr - USB_BASE) : 0;
  // ISER and ICER both read back the enable mask.
  if (addr == NVIC_ISER || addr == NVIC_ICER) return nvic_;
  if (addr == SCB_SCR) return scr_;
  if (!width(addr, size, 4)) return 0;
  if (in_range(addr, SCM_BASE, 0x1000)) return scm.read(addr - SCM_BASE);
  if (in_range(addr, GPIO_BASE, 0x1000)) return gpio.read(addr - GPIO_BASE);
  if (in_range(addr, T0_BASE, 0x100)) return timers[0].read(addr - T0_BASE);
  if (in_range(addr, T1_BASE, 0x100)) return timers[1].read(addr - T1_BASE);
  if (in_range(addr, T2_BASE, 0x100)) return timers[2].read(addr - T2_BASE);
  if (in_range(addr, SPI0_BASE, 0x100)) return spi0.read(addr - SPI0_BASE);
  if (in_range(addr, SPI1_BASE, 0x100)) return spi1.read(addr - SPI1_BASE);
  if (in_range(addr, EFC_BASE, 0x100)) return efc.read(addr - EFC_BASE);
  violation("read of unmapped address " + hex(addr));
  return 0;
}

void Chip::bus_write(uint32_t addr, uint32_t value, int size) {
  if (in_range(addr, QV03_FLASH_BASE, QV03_FLASH_SIZE)) {
    // Flash changes only through the EFC, so a store into flash is logged and changes nothing.
    violation("store into flash at " + hex(addr));
    return;
  }
  if (in_range(addr, QV03_SRAM_BASE, static_cast<uint32_t>(sram_.size()))) {
    for (int i = 0; i < size; ++i) sram_[addr - QV03_SRAM_BASE + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  if (in_range(addr, USB_BASE, 0x100)) {
    if (width(addr, size, 1)) usb.write(addr - USB_BASE, static_cast<uint8_t>(value));
    return;
  }
  // In the set-enable and clear-enable registers, ones set or clear the matching bits and zeros
  // leave them.
  if (addr == NVIC_ISER) {
    nvic_ |= value;
    return;
  }
  if (addr == NVIC_ICER) {
    nvic_ &= ~value;
    return;
  }
  if (addr == SCB_SCR) {
    scr_ = value;
    return;
  }
  if (!width(addr, size, 4)) return;
  if (in_range(addr, SCM_BASE, 0x1000)) return scm.write(addr - SCM_BASE, value);
  if (in_range(addr, GPIO_BASE, 0x1000)) {
    // GPIO writes are refused while the clock or reset control keeps the module off; reads are not
    // checked.
    if (!scm.module_on(ID_GPIO)) return violation("GPIO written while its module is stopped");
    return gpio.write(addr - GPIO_BASE, value);
  }
  if (in_range(addr, T0_BASE, 0x100)) return timers[0].write(addr - T0_BASE, value);
  if (in_range(addr, T1_BASE, 0x100)) return timers[1].write(addr - T1_BASE, value);
  if (in_range(addr, T2_BASE, 0x100)) return timers[2].write(addr - T2_BASE, value);
  if (in_range(addr, SPI0_BASE, 0x100)) return spi0.write(addr - SPI0_BASE, value);
  if (in_range(addr, SPI1_BASE, 0x100)) return spi1.write(addr - SPI1_BASE, value);
  if (in_range(addr, EFC_BASE, 0x100)) return efc.write(addr - EFC_BASE, value);
  violation("write of unmapped address " + hex(addr));
}

}  // namespace qv03
