// The simulated ARC target's memory map: boot ROM, internal flash with its controller, SQI
// flash, RAM, SDRAM with its controller (addresses in sim/arc/devices.h).
//
// Programs running on the core reach every memory and the device registers; they cannot store
// into internal flash or the boot ROM (the flash controller programs flash). The probe reaches
// the memories only: boot ROM (read), internal flash (read, and write: the debug port patches
// code, which software breakpoints need), SQI flash, RAM and SDRAM. The chip's update mode (its
// in-system programming personality) erases and programs both flashes. For a test that turns it
// on, a journal records which path changed each range of internal flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/recording.h"

namespace simarc {

// Who changed internal flash, and how.
enum class FlashWriter : uint8_t { Controller, Probe, Isp };
enum class FlashChange : uint8_t { Erase, Program, Patch };

// One change of internal flash: bytes [start, end). Consecutive programs of one writer (the
// controller's words, the update mode's packets) are merged into one record.
struct FlashRecord {
  FlashWriter writer = FlashWriter::Controller;
  FlashChange change = FlashChange::Program;
  uint32_t start = 0, end = 0;
  bool operator==(const FlashRecord&) const = default;
};

// Fault knobs of the memories and devices.
struct MemoryFaults {
  bool erase_fails = false;    // every erase command ends with the error bit
  bool program_fails = false;  // every program command ends with the error bit
  bool stays_busy = false;     // the flash controller's busy bit never clears
  // Program stores into this word are dropped (a loader that halts without writing its status).
  std::optional<uint32_t> dropped_store;
};

// Outcome of a program access.
enum class Access : uint8_t { Ok, Unmapped, ReadOnly };

class MemoryMap {
 public:
  // Status polls until a command of the flash controller or the SDRAM set-up completes.
  static constexpr unsigned kEraseBusyPolls = 3;
  static constexpr unsigned kProgramBusyPolls = 1;
  static constexpr unsigned kSdramReadyPolls = 2;

  MemoryMap();
  ~MemoryMap();
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  // Program loads and stores of 1, 2 or 4 bytes, little-endian; device registers take words.
  Access load(uint32_t addr, unsigned size, uint32_t& value);
  Access store(uint32_t addr, unsigned size, uint32_t value);
  // One instruction halfword, from any memory (not from device registers).
  bool fetch(uint32_t addr, uint16_t& half) const;

  // Probe accesses: the whole range must lie in one memory; false otherwise (nothing is changed
  // or copied then).
  bool probe_read(uint32_t addr, uint8_t* out, std::size_t count) const;
  bool probe_write(uint32_t addr, const uint8_t* data, std::size_t count);

  // The update mode's flash operations, on internal flash (journalled as FlashWriter::Isp) or SQI
  // flash. isp_erase erases every 4 KB page that [addr, addr + count) touches; isp_program
  // programs the bytes, clearing bits only. False, with nothing changed, when the range is empty
  // or not inside one of the two flashes, or when the fault knobs fail the erase or the program.
  bool isp_erase(uint32_t addr, uint32_t count);
  bool isp_program(uint32_t addr, const uint8_t* data, uint32_t count);

  // From now on the internal flash (base ARC_FLASH_BASE) or the SQI flash (ARC_SQI_BASE) is the
  // `cells` given, of the memory's size, which outlive the map: what they hold is the memory's
  // contents, and every change is made in them at once. False for any other base.
  bool keep_in(uint32_t base, uint8_t* cells);

  // Called with (address, length) whenever bytes of a memory change, by any path.
  void set_write_listener(std::function<void(uint32_t, uint32_t)> listener);

  // A core reset: the flash controller's registers and state go back to idle; the memories keep
  // their contents and the SDRAM stays set up.
  void reset_devices();

  // The flash journal: off until turned on (a chip that serves a program keeps none); then the
  // first kFlashJournalLimit records since the last clear, and a count of those after them.
  static constexpr std::size_t kFlashJournalLimit = 100000;
  void turn_flash_journal_on() { journal_.turn_on(); }
  const std::vector<FlashRecord>& flash_journal() const { return journal_.entries(); }
  std::size_t flash_journal_dropped() const { return journal_.dropped(); }
  void clear_flash_journal() { journal_.clear(); }
  MemoryFaults& faults() { return faults_; }
  // The SDRAM controller's configuration word once a program has written it.
  std::optional<uint32_t> sdram_config() const { return sdram_config_; }

 private:
  class Region;
  Region* region_of(uint32_t addr, std::size_t count) const;
  Region* flash_region_of(uint32_t addr, uint32_t count) const;
  void record(FlashWriter writer, FlashChange change, uint32_t start, uint32_t end);
  void written(uint32_t addr, uint32_t count) const;
  Access device_load(uint32_t addr, uint32_t& value);
  Access device_store(uint32_t addr, uint32_t value);
  void flash_command(uint32_t command);

  std::unique_ptr<Region> rom_, flash_, sqi_, ram_, sdram_;
  platform::Recording<FlashRecord> journal_{kFlashJournalLimit};
  MemoryFaults faults_;
  std::function<void(uint32_t, uint32_t)> listener_;

  // Flash controller registers.
  uint32_t fc_addr_ = 0, fc_data_ = 0, fc_low_ = 0, fc_high_ = 0;
  unsigned fc_busy_ = 0;
  bool fc_error_ = false;
  // SDRAM controller.
  std::optional<uint32_t> sdram_config_;
  unsigned sdram_polls_ = 0;
};

// The boot stub's bytes at address 0 (tests/fixtures/arc/loaders/src/boot.S as built there).
const std::vector<uint8_t>& boot_rom();

}  // namespace simarc
