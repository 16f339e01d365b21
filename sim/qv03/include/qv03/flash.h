// The QV03's flash and its controller: 1 KB pages, erase sets 0xFF, programming can only clear
// bits; erase and program are the boot ROM's primitives and need the write-permission key of
// their range in WREN. Pages can be made to fail: an erase that leaves the page non-blank, a
// program that leaves its bits as they were. The cells are the flash's own, or cells kept elsewhere
// (keep_in: a file that outlives the process).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QV03_Device.h"

namespace qv03 {

class Chip;

class Flash {
 public:
  Flash();

  Flash(const Flash&) = delete;
  Flash& operator=(const Flash&) = delete;

  uint8_t read8(uint32_t offset) const { return offset < QV03_FLASH_SIZE ? cells_[offset] : 0xFF; }
  uint32_t read32(uint32_t offset) const;
  // Direct access for tests and the initial image: no key, no fault, no counting.
  void load(uint32_t offset, const std::vector<uint8_t>& data);
  std::vector<uint8_t> dump(uint32_t offset, uint32_t len) const;
  std::vector<uint8_t> bytes() const { return dump(0, QV03_FLASH_SIZE); }

  // From now on the flash is `cells` (QV03_FLASH_SIZE bytes, outliving the chip): what they hold
  // is its contents, and every erase and program is made in them at once.
  void keep_in(uint8_t* cells) { cells_ = cells; }

  // The primitives' effect on the cells.
  void erase_page(uint32_t page);
  void program_word(uint32_t offset, uint32_t word);
  bool blank(uint32_t page) const;

  // Faults.
  std::set<uint32_t> stuck_erase;      // pages whose erase leaves them non-blank
  std::set<uint32_t> failing_program;  // pages whose program changes nothing

  // Counts per page.
  std::map<uint32_t, uint32_t> erases;
  std::map<uint32_t, uint32_t> programs;

 private:
  std::vector<uint8_t> own_;
  uint8_t* cells_;
};

// The flash controller's registers (EfcRegs).
class Efc {
 public:
  void reset();
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);

  uint32_t ctrl = 0;
  uint32_t wren = 0;
  uint32_t erase_start = 0;
  uint32_t erase_limit = 0;
  uint32_t tc0 = 0;
  uint32_t tc1 = 0;
};

// One call of the boot ROM's timing primitive.
struct TimingCall {
  uint32_t mode, tc1, tc0;
};

// The boot ROM: its two function tables, its primitives, and the start decision at reset.
class BootRom {
 public:
  explicit BootRom(Chip& chip) : chip_(chip) {}

  // Entry addresses of a revision ('A' or 'B'), in table order.
  static const std::array<uint32_t, ROM_FUNC_COUNT>& table(char revision);

  // At reset: true when the program flag is programmed and the firmware is started.
  bool starts_firmware() const;

  uint32_t set_sys_clk(uint32_t sel);
  uint32_t load_trim();
  uint32_t program(const uint32_t* src, uint32_t offset, uint32_t words);
  uint32_t is_erase_ok(uint32_t first_page, uint32_t last_page);
  uint32_t erase(uint32_t offset);
  uint32_t page_prog(uint32_t offset, const uint32_t* page);
  uint32_t config_timing(uint32_t mode, uint32_t tc1, uint32_t tc0);
  uint32_t chip_erase(uint32_t param);
  // A primitive this firmware never calls.
  uint32_t unexpected(const char* name);

  std::vector<TimingCall> timing_calls;
  std::vector<uint32_t> chip_erase_params;
  uint32_t erase_calls = 0;

 private:
  // True when WREN holds the key that opens the page at `offset`.
  bool permitted(uint32_t offset, const char* what);
  Chip& chip_;
};

}  // namespace qv03
