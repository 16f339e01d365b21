// A model of the parts of the QV12 chip that the flash algorithm drives: the embedded flash
// controller with its 512 KB array, the system control block (clock, oscillator, trim, register
// write protection), the flash cache, the factory trim words and the USB controller byte.
//
// Every bus access is recorded with the interrupt mask at that moment, so that the algorithm's
// host build and its real image (run under an emulator) can be compared access by access. The
// controller checks the write-permission keys and start codes of qv12_keys.h, counts busy polls,
// and takes injected failures. Accesses the chip would not answer are collected in faults().
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace qv12 {

enum class Access : uint8_t { Read, Write, Nop };

struct BusEvent {
  Access kind = Access::Read;
  uint8_t size = 0;  // bytes; 0 for a no-op instruction
  uint32_t addr = 0;
  uint32_t value = 0;
  bool masked = false;  // interrupts masked when it happened
  bool operator==(const BusEvent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const BusEvent& e);

enum class OpKind : uint8_t { Program, Erase, ChipErase, Verify };

// One operation started by a start code.
struct FlashOp {
  OpKind kind = OpKind::Program;
  uint32_t offset = 0;   // program: WEN page; erase and verify: PEA
  uint32_t evrf = 0;     // erase and verify
  uint32_t words = 0;    // program: words in the burst
  uint32_t chk0 = 0, chk1 = 0;
  bool masked = false;
  bool permitted = false;  // write enable and keys were right (always true for a verify)
  bool failed = false;     // fail flag raised (injected, or refused for want of permission)
  uint32_t errors = 0;     // verify: words found not erased
};

// Register addresses and values the model uses at reset.
namespace reg {
inline constexpr uint32_t SCM = 0x40000000, EFC = 0x40054000, CACHE = 0x4008C000;
inline constexpr uint32_t SYSCLKCTRL = SCM + 0x0C, HFROSCCTRL = SCM + 0x14, AMODENCTRL = SCM + 0x1C,
                          REGWP0 = SCM + 0x48, TRIM_CTRL = SCM + 0x80, TRIM_STD_MIN = SCM + 0x84,
                          TRIM_STD_MAX = SCM + 0x88, TRIM_THRESHOLD_MIN = SCM + 0x8C,
                          TRIM_THRESHOLD_MAX = SCM + 0x90;
inline constexpr uint32_t TC0 = EFC + 0x00, TC1 = EFC + 0x04, TC2 = EFC + 0x08, TC3 = EFC + 0x0C,
                          STS = EFC + 0x10, PEA = EFC + 0x14, CTRL = EFC + 0x18, WEN = EFC + 0x1C,
                          DATA = EFC + 0x20, CHK0 = EFC + 0x2C, CHK1 = EFC + 0x30, SMW = EFC + 0x3C,
                          EVRF = EFC + 0x40, WHV_ARRAY = EFC + 0x68, WMV_ARRAY = EFC + 0x6C;
inline constexpr uint32_t CACHE_CTRL = CACHE;
inline constexpr uint32_t FLASH = 0x10000000, FLASH_SIZE = 0x80000, INFO = 0x10080000, TRIM_WORDS = 0x10080020;
inline constexpr uint32_t USB_BYTE = 0x50040072;
}  // namespace reg

namespace reset {
inline constexpr uint32_t SYSCLKCTRL = 0x06000000;  // high-frequency oscillator, divider 0, USB clock 3
inline constexpr uint32_t HFROSCCTRL = 0x00020001;  // CRE on, trim 0x200, grade 0
inline constexpr uint32_t AMODENCTRL = 0x00000001;  // oscillator on, crystal off
inline constexpr uint32_t EFC_DATA = 0x00004000;    // region 1 ends at 16 KB
inline constexpr uint32_t CACHE_CTRL = 0x00000001;
}  // namespace reset

class Qv12Model {
 public:
  Qv12Model();

  // ---- the bus, as the code under test sees it
  uint32_t read(uint32_t addr, unsigned size, bool masked);
  void write(uint32_t addr, unsigned size, uint32_t value, bool masked);
  void nop(bool masked);

  // ---- set-up and inspection by tests (not recorded)
  uint32_t peek(uint32_t addr) const;  // a 32-bit register
  void poke(uint32_t addr, uint32_t value);
  uint8_t* flash() { return flash_.data(); }
  const uint8_t* flash() const { return flash_.data(); }
  void set_trim_word(unsigned grade, uint16_t word) { trim_words_.at(grade) = word; }
  void set_usb_byte(uint8_t v) { usb_page_[reg::USB_BYTE & 0xFFF] = v; }
  uint8_t usb_byte() const { return usb_page_[reg::USB_BYTE & 0xFFF]; }
  void set_key_en(bool on) { key_en_ = on; }

  // ---- failure injection
  std::set<unsigned> fail_program_bursts;  // by index of program start since reset, from 0
  std::set<unsigned> fail_page_erases;     // by index of page erase start since reset, from 0
  std::set<uint32_t> stuck_words;          // offsets of words that no erase clears
  unsigned grade_write_misses = 0;         // grade writes the oscillator ignores before one sticks
  unsigned busy_polls = 2;                 // STS reads that still show Busy after a start

  // ---- observations
  const std::vector<BusEvent>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  const std::vector<FlashOp>& ops() const { return ops_; }
  void clear_ops() { ops_.clear(); }
  const std::vector<std::string>& faults() const { return faults_; }
  unsigned protected_refusals() const { return protected_refusals_; }

  // The write-permission keys the controller wants for the page at offset o (CHK1 0: none).
  uint32_t required_chk0(uint32_t o) const;
  uint32_t required_chk1(uint32_t o) const;

 private:
  uint32_t status() const;  // STS as the next read would see it
  uint32_t read_reg(uint32_t addr);
  void write_reg(uint32_t addr, uint32_t value);
  void start(uint32_t trigger, uint32_t code, bool masked);
  void start_program(bool masked);
  void start_erase(bool masked);
  void start_verify(bool masked);
  void erase_range(uint32_t offset, uint32_t size);
  bool keys_right(uint32_t o) const;
  void fault(const std::string& what);

  std::array<uint8_t, reg::FLASH_SIZE> flash_{};
  std::array<uint16_t, 4> trim_words_{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  std::array<uint8_t, 0x1000> usb_page_{};
  std::map<uint32_t, uint32_t> regs_;
  std::vector<std::pair<uint32_t, uint32_t>> burst_;  // offset, word
  bool key_en_ = false;
  unsigned unlock_step_ = 0;  // REGWP0 sequence bytes seen; 3 = unlocked
  unsigned busy_left_ = 0;
  uint32_t err_num_ = 0;
  unsigned program_starts_ = 0, page_erase_starts_ = 0;
  unsigned protected_refusals_ = 0;
  std::vector<BusEvent> trace_;
  std::vector<FlashOp> ops_;
  std::vector<std::string> faults_;
};

// Index and description of the first difference between two traces, or "" when equal.
std::string first_difference(const std::vector<BusEvent>& a, const std::vector<BusEvent>& b);

}  // namespace qv12
