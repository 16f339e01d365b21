/*
 * Simulates the chip's flash array, trim words, USB byte and register banks for the bus accesses
 * of either backend. read and write decode an address into flash, a register or a fault and append
 * each access to the trace; a write to a start address goes to start, which clears the failure
 * flags, arms the busy polls and performs the program, erase or verify at once. Flash-window
 * writes collect words in a burst buffer that the next program start applies. Tests preset flash,
 * registers and injected failures, then compare the trace, operations, faults and flash contents.
 */
#include "qv12_model.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

extern "C" {
#include "Device/qv12_keys.h"
}

namespace qv12 {

namespace {

// Program and erase address a page by clearing the low 9 bits of an offset.
constexpr uint32_t kPage = 512;
// required_chk1 indexes these by 4 KiB block, counted from offset 0x78000.
constexpr uint32_t kBlockKeys[QV12_BLOCK_KEY_COUNT] = QV12_BLOCK_KEYS;
constexpr uint8_t kUnlock[3] = {QV12_REGWP0_UNLOCK1, QV12_REGWP0_UNLOCK2, QV12_REGWP0_UNLOCK3};

// Register fields the model acts on.
constexpr uint32_t STS_Busy = 1u << 0, STS_Buf_empty = 1u << 1, STS_Key_en = 1u << 10;
constexpr uint32_t CTRL_EV = 1u << 24, CTRL_MAS1 = 1u << 29, CTRL_SMW_en = 1u << 30;
// ADDR_MSK keeps the low 21 bits of WEN and PEA as a flash offset.
constexpr uint32_t WEN_Wen = 1u << 31, ADDR_MSK = 0x1FFFFF;
constexpr uint32_t SMW_SME_Fail = 1u << 16, SMW_SMP_Fail = 1u << 17;
constexpr uint32_t HFROSC_Grade_Msk = 3u << 18;

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The subtraction form cannot overflow at base + size; a size of 0 matches nothing.
bool in(uint32_t addr, uint32_t base, uint32_t size) { return addr >= base && addr - base < size; }

}  // namespace

// A 16-bit write prints as "write16 <addr> = <value>"; a no-op prints only its kind.
std::ostream& operator<<(std::ostream& os, const BusEvent& e) {
  static const char* const kinds[] = {"read", "write", "nop"};
  os << kinds[static_cast<int>(e.kind)];
  if (e.kind != Access::Nop) os << e.size * 8 << " " << hex(e.addr) << " = " << hex(e.value);
  return os << (e.masked ? " (masked)" : "");
}

// Erased flash reads 0xFF; registers not set here read 0 through peek.
Qv12Model::Qv12Model() {
  flash_.fill(0xFF);
  regs_[reg::SYSCLKCTRL] = reset::SYSCLKCTRL;
  regs_[reg::HFROSCCTRL] = reset::HFROSCCTRL;
  regs_[reg::AMODENCTRL] = reset::AMODENCTRL;
  regs_[reg::DATA] = reset::EFC_DATA;
  regs_[reg::CACHE_CTRL] = reset::CACHE_CTRL;
}

void Qv12Model::fault(const std::string& what) { faults_.push_back(what); }

// STS is computed, not stored; unlike read_reg, peek consumes no busy poll.
uint32_t Qv12Model::peek(uint32_t addr) const {
  if (addr == reg::STS) return status();
  auto it = regs_.find(addr);
  return it == regs_.end() ? 0 : it->second;
}

void Qv12Model::poke(uint32_t addr, uint32_t value) { regs_[addr] = value; }

// Offsets below the low 28 bits of DATA form region 1; offsets from 0x80200 up get 0, which
// keys_right refuses.
uint32_t Qv12Model::required_chk0(uint32_t o) const {
  if (o < (peek(reg::DATA) & 0x0FFFFFFF)) return QV12_REGION_KEY1;
  if (o < 0x7F000) return QV12_REGION_KEY2;
  if (o < 0x80000) return QV12_REGION_KEY3;
  if (o < 0x80200) return QV12_REGION_KEY4;
  return 0;
}

// The extra key applies only with key_en set, from 0x78000 to below 0x7F000, and above region 1:
// offset 0x7A000 uses key (0x2000 >> 12) = 2.
uint32_t Qv12Model::required_chk1(uint32_t o) const {
  if (!key_en_ || o < 0x78000 || o >= 0x7F000 || o < (peek(reg::DATA) & 0x0FFFFFFF)) return 0;
  return kBlockKeys[(o - 0x78000) >> 12];
}

bool Qv12Model::keys_right(uint32_t o) const {
  const uint32_t chk0 = required_chk0(o), chk1 = required_chk1(o);
  return chk0 != 0 && peek(reg::CHK0) == chk0 && (chk1 == 0 || peek(reg::CHK1) == chk1);
}

uint32_t Qv12Model::read(uint32_t addr, unsigned size, bool masked) {
  uint32_t value = 0;
  // The window is shortened by size − 1 so a multi-byte read cannot run past the array; bytes are
  // assembled little-endian.
  if (in(addr, reg::FLASH, reg::FLASH_SIZE - size + 1)) {
    for (unsigned i = 0; i < size; ++i) value |= uint32_t{flash_[addr - reg::FLASH + i]} << (8 * i);
  } else if (in(addr, reg::TRIM_WORDS, 8) && size == 2 && addr % 2 == 0) {
    value = trim_words_[(addr - reg::TRIM_WORDS) / 2];
  } else if (addr == reg::USB_BYTE && size == 1) {
    value = usb_byte();
  } else if ((in(addr, reg::SCM, 0x4000) || in(addr, reg::EFC, 0x4000) || addr == reg::CACHE_CTRL) &&
             size == 4 && addr % 4 == 0) {
    value = read_reg(addr);
  } else {
    fault("read" + std::to_string(size * 8) + " of " + hex(addr));
  }
  // Faulting reads are traced too, with value 0.
  trace_.push_back({Access::Read, static_cast<uint8_t>(size), addr, value, masked});
  return value;
}

// Error count in bits 24–31 and burst word count in bits 2–5.
uint32_t Qv12Model::status() const {
  uint32_t sts = (err_num_ & 0xFF) << 24;
  if (busy_left_ > 0) sts |= STS_Busy;
  if (burst_.empty()) sts |= STS_Buf_empty;
  sts |= (burst_.size() & 0xF) << 2;
  if (key_en_) sts |= STS_Key_en;
  return sts;
}

// Each STS read counts down one busy poll: with 2 polls left, two reads show Busy and the third
// does not.
uint32_t Qv12Model::read_reg(uint32_t addr) {
  if (addr != reg::STS) return regs_[addr];
  const uint32_t sts = status();
  if (busy_left_ > 0) --busy_left_;
  return sts;
}

void Qv12Model::write(uint32_t addr, unsigned size, uint32_t value, bool masked) {
  // Traced before decoding, so refused writes appear in the trace as well.
  trace_.push_back({Access::Write, static_cast<uint8_t>(size), addr, value, masked});
  if (in(addr, reg::FLASH, reg::FLASH_SIZE)) {
    const uint32_t wen = peek(reg::WEN), o = addr - reg::FLASH;
    // With WEN = 0x80000000, page 0 is enabled and a store at offset 0x200, in page 1, is refused;
    // at most 16 words fit in a burst.
    if (size != 4 || o % 4 != 0 || !(wen & WEN_Wen) || o / kPage != (wen & ADDR_MSK) / kPage || burst_.size() >= 16) {
      fault("flash window write " + hex(addr) + " outside the write-enabled page's burst");
      return;
    }
    burst_.emplace_back(o, value);
  } else if (addr == QV12_CMD_PROGRAM_ADDR || addr == QV12_CMD_ERASE_ADDR || addr == QV12_CMD_VERIFY_ADDR) {
    // A start code stored with the wrong width is reported but still acted on.
    if (size != 2) fault("start code written with a " + std::to_string(size * 8) + "-bit store");
    start(addr, value, masked);
  } else if (addr == reg::USB_BYTE && size == 1) {
    set_usb_byte(static_cast<uint8_t>(value));
  } else if ((in(addr, reg::SCM, 0x4000) || in(addr, reg::EFC, 0x4000) || addr == reg::CACHE_CTRL) &&
             size == 4 && addr % 4 == 0) {
    write_reg(addr, value);
  } else {
    fault("write" + std::to_string(size * 8) + " of " + hex(addr));
  }
}

void Qv12Model::write_reg(uint32_t addr, uint32_t value) {
  if (addr == reg::STS) return;  // read-only
  if (addr == reg::REGWP0) {
    // The right next byte advances the sequence, an out-of-turn first byte restarts it at 1,
    // anything else resets it to 0; once complete, any further REGWP0 write leaves step 3 and
    // locks AMODENCTRL again.
    unlock_step_ = unlock_step_ < 3 && value == kUnlock[unlock_step_] ? unlock_step_ + 1
                   : value == kUnlock[0]                              ? 1
                                                                      : 0;
  } else if (addr == reg::AMODENCTRL && unlock_step_ != 3) {
    ++protected_refusals_;
    return;
  } else if (addr == reg::HFROSCCTRL && grade_write_misses > 0 &&
             ((value ^ regs_[addr]) & HFROSC_Grade_Msk) != 0) {
    --grade_write_misses;
    value = (value & ~HFROSC_Grade_Msk) | (regs_[addr] & HFROSC_Grade_Msk);
  }
  regs_[addr] = value;
}

void Qv12Model::start(uint32_t trigger, uint32_t code, bool masked) {
  // Flags and error count reflect only the latest start; busy is armed even for a code that starts
  // nothing.
  regs_[reg::SMW] &= ~(SMW_SME_Fail | SMW_SMP_Fail);
  err_num_ = 0;
  busy_left_ = busy_polls;
  if (trigger == QV12_CMD_PROGRAM_ADDR && code == QV12_CMD_PROGRAM_CODE) {
    start_program(masked);
  } else if (trigger == QV12_CMD_ERASE_ADDR && code == QV12_CMD_ERASE_CODE) {
    start_erase(masked);
  } else if (trigger == QV12_CMD_VERIFY_ADDR && code == QV12_CMD_VERIFY_CODE) {
    start_verify(masked);
  } else {
    fault("start code " + hex(code) + " at " + hex(trigger) + " starts nothing");
  }
}

void Qv12Model::start_program(bool masked) {
  const uint32_t wen = peek(reg::WEN), page = (wen & ADDR_MSK) & ~(kPage - 1);
  FlashOp op{OpKind::Program, page, 0, static_cast<uint32_t>(burst_.size()), peek(reg::CHK0), peek(reg::CHK1), masked};
  op.permitted = (wen & WEN_Wen) && (peek(reg::CTRL) & CTRL_SMW_en) && keys_right(page);
  // program_starts_ counts every start, refused ones included, so fail_program_bursts holds
  // zero-based start numbers; the burst is discarded either way.
  op.failed = !op.permitted || fail_program_bursts.count(program_starts_) != 0;
  ++program_starts_;
  if (op.failed) {
    regs_[reg::SMW] |= SMW_SMP_Fail;
  } else {
    // AND only clears bits: 0xF0 programmed with 0x3C becomes 0x30.
    for (auto [o, word] : burst_)
      for (unsigned i = 0; i < 4; ++i) flash_[o + i] &= static_cast<uint8_t>(word >> (8 * i));
  }
  burst_.clear();
  ops_.push_back(op);
}

// Each stuck word reads as four zero bytes after any erase that covers it.
void Qv12Model::erase_range(uint32_t offset, uint32_t size) {
  std::fill_n(flash_.begin() + offset, size, 0xFF);
  for (uint32_t o : stuck_words)
    if (o >= offset && o - offset < size) std::fill_n(flash_.begin() + o, 4, 0x00);
}

void Qv12Model::start_erase(bool masked) {
  const uint32_t wen = peek(reg::WEN), ctrl = peek(reg::CTRL), pea = peek(reg::PEA) & ADDR_MSK;
  FlashOp op{OpKind::Erase, pea, peek(reg::EVRF), 0, peek(reg::CHK0), peek(reg::CHK1), masked};
  // A chip erase needs only Wen and region key 1, and does not advance the page-erase count used
  // by fail_page_erases.
  if (ctrl & CTRL_MAS1) {
    op.kind = OpKind::ChipErase;
    op.permitted = (wen & WEN_Wen) && op.chk0 == QV12_REGION_KEY1;
    op.failed = !op.permitted;
    if (op.permitted) erase_range(0, reg::FLASH_SIZE);
  } else {
    const uint32_t page = pea & ~(kPage - 1);
    // The page named by WEN must be the page named by PEA.
    op.permitted = (wen & WEN_Wen) && (ctrl & CTRL_SMW_en) && (wen & ADDR_MSK) / kPage == page / kPage &&
                   page < reg::FLASH_SIZE && keys_right(page);
    op.failed = !op.permitted || fail_page_erases.count(page_erase_starts_) != 0;
    ++page_erase_starts_;
    if (!op.failed) erase_range(page, kPage);
  }
  if (op.failed) regs_[reg::SMW] |= SMW_SME_Fail;
  ops_.push_back(op);
}

void Qv12Model::start_verify(bool masked) {
  const uint32_t pea = peek(reg::PEA) & ADDR_MSK, evrf = peek(reg::EVRF);
  FlashOp op{OpKind::Verify, pea, evrf, 0, peek(reg::CHK0), peek(reg::CHK1), masked, true};
  if (peek(reg::CTRL) & CTRL_EV) fault("program verify (CTRL.EV) is not modelled");
  const uint32_t page = pea & ~(kPage - 1);
  // Checks words from PEA rounded down to a word through page + EVRF inclusive: PEA 0x204 with
  // EVRF 0x1FC covers 0x204 to 0x3FC.
  for (uint32_t o = pea & ~3u; o <= page + evrf && o < reg::FLASH_SIZE; o += 4) {
    uint32_t word;
    std::copy_n(flash_.begin() + o, 4, reinterpret_cast<uint8_t*>(&word));
    if (word != 0xFFFFFFFF) ++op.errors;
  }
  // Words past the end are reported, but those inside the array are still counted.
  if (page + evrf >= reg::FLASH_SIZE) fault("verify past the end of the array at " + hex(pea));
  // Clamped to the 8 bits STS has for the count.
  err_num_ = std::min<uint32_t>(op.errors, 0xFF);
  ops_.push_back(op);
}

void Qv12Model::nop(bool masked) { trace_.push_back({Access::Nop, 0, 0, 0, masked}); }

// Empty when both traces match; otherwise the first differing event, or the lengths when one trace
// is a prefix of the other.
std::string first_difference(const std::vector<BusEvent>& a, const std::vector<BusEvent>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!(a[i] == b[i])) {
      std::ostringstream os;
      os << "event " << i << ": " << a[i] << " vs " << b[i];
      return os.str();
    }
  }
  if (a.size() != b.size())
    return "lengths " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  return "";
}

}  // namespace qv12
