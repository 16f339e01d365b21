// The simulated target's memories and device registers (see memory_map.h).

#include "sim/arc/memory_map.h"

#include <algorithm>
#include <cstring>

#include "sim/arc/devices.h"

namespace simarc {

// One memory: pages allocated on first write; untouched bytes read as the fill byte (0xFF for
// flash, 0 for RAM). Or, once given cells of its own size (keep_in), those cells.
class MemoryMap::Region {
 public:
  // Allocation unit for a region's backing pages; the flash erase unit is FLASH_PAGE_SIZE, used
  // separately.
  static constexpr uint32_t kPage = 0x1000;

  // One null slot per page, rounded up; for example, a size of 0x2800 gives 3 slots.
  Region(uint32_t base, uint32_t size, uint8_t fill, bool probe_writable)
      : base_(base), size_(size), fill_(fill), probe_writable_(probe_writable), pages_((size + kPage - 1) / kPage) {}

  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  bool probe_writable() const { return probe_writable_; }
  bool contains(uint32_t addr, std::size_t count) const {
    // Uses subtraction so the range end is never summed; an address one past the end with count 0
    // still counts as inside.
    return addr >= base_ && addr - base_ <= size_ && count <= size_ - (addr - base_);
  }

  // From here on, reads and writes go straight to the given cells, which must hold size() bytes
  // and outlive the region. Page contents are dropped, not copied.
  void keep_in(uint8_t* cells) {
    cells_ = cells;
    pages_.clear();
  }

  // The range is not checked here, so callers check contains first. Unallocated pages read as the
  // fill byte without being allocated.
  void read(uint32_t addr, uint8_t* out, std::size_t count) const {
    uint32_t offset = addr - base_;
    if (cells_) {
      std::memcpy(out, cells_ + offset, count);
      return;
    }
    while (count > 0) {
      const uint32_t in_page = offset % kPage;
      // Splits the copy at page boundaries; for example, offset 0xFFE with count 4 reads 2 bytes
      // from page 0, then 2 from page 1.
      const std::size_t n = std::min<std::size_t>(count, kPage - in_page);
      const auto& page = pages_[offset / kPage];
      if (page) {
        std::memcpy(out, page.get() + in_page, n);
      } else {
        std::memset(out, fill_, n);
      }
      out += n;
      offset += static_cast<uint32_t>(n);
      count -= n;
    }
  }

  void write(uint32_t addr, const uint8_t* data, std::size_t count) {
    uint32_t offset = addr - base_;
    if (cells_) {
      std::memcpy(cells_ + offset, data, count);
      return;
    }
    while (count > 0) {
      const uint32_t in_page = offset % kPage;
      const std::size_t n = std::min<std::size_t>(count, kPage - in_page);
      // page() allocates on first write and pre-fills the page, so bytes around the written ones
      // still read as the fill byte.
      std::memcpy(page(offset) + in_page, data, n);
      data += n;
      offset += static_cast<uint32_t>(n);
      count -= n;
    }
  }

  // Flash programming: bits only go from 1 to 0.
  void clear_bits(uint32_t addr, uint32_t word) {
    const uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                          static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    clear_bits(addr, b, 4);
  }
  void clear_bits(uint32_t addr, const uint8_t* data, uint32_t count) {
    // Works in chunks of at most one page through a stack buffer, ANDing new data into old. For
    // example, old 0x0F with data 0xF3 gives 0x03.
    uint8_t now[kPage];
    while (count > 0) {
      const uint32_t n = std::min(count, kPage);
      read(addr, now, n);
      for (uint32_t k = 0; k < n; ++k) now[k] &= data[k];
      write(addr, now, n);
      addr += n;
      data += n;
      count -= n;
    }
  }

  // Back to the fill byte (an erase); whole pages are simply let go.
  void fill(uint32_t addr, uint32_t count) {
    uint32_t offset = addr - base_;
    if (cells_) {
      std::memset(cells_ + offset, fill_, count);
      return;
    }
    while (count > 0) {
      const uint32_t in_page = offset % kPage;
      const uint32_t n = std::min(count, kPage - in_page);
      auto& p = pages_[offset / kPage];
      // A whole-page fill frees the page, which then reads as fill again. A partial fill of an
      // unallocated page needs no work.
      if (n == kPage) {
        p.reset();
      } else if (p) {
        std::memset(p.get() + in_page, fill_, n);
      }
      offset += n;
      count -= n;
    }
  }

 private:
  uint8_t* page(uint32_t offset) {
    auto& p = pages_[offset / kPage];
    if (!p) {
      p = std::make_unique<uint8_t[]>(kPage);
      std::memset(p.get(), fill_, kPage);
    }
    return p.get();
  }

  uint32_t base_, size_;
  uint8_t fill_;
  bool probe_writable_;
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  uint8_t* cells_ = nullptr;
};

const std::vector<uint8_t>& boot_rom() {
  // ld r0,[0x80000000]; brne r0,0x12345678,1f; ld r0,[0x80000004]; j [r0]; 1: trap_s 0
  static const std::vector<uint8_t> bytes = {
      0x00, 0x16, 0x00, 0x70, 0x00, 0x80, 0x00, 0x00, 0x15, 0x08, 0x81, 0x0f, 0x34, 0x12, 0x78,
      0x56, 0x00, 0x16, 0x00, 0x70, 0x00, 0x80, 0x04, 0x00, 0x20, 0x20, 0x00, 0x00, 0x1e, 0x78};
  return bytes;
}

MemoryMap::MemoryMap()
    : rom_(std::make_unique<Region>(ARC_BOOT_ROM_BASE, ARC_BOOT_ROM_SIZE, 0, false)),
      flash_(std::make_unique<Region>(ARC_FLASH_BASE, ARC_FLASH_SIZE, 0xFF, true)),
      sqi_(std::make_unique<Region>(ARC_SQI_BASE, ARC_SQI_SIZE, 0xFF, true)),
      ram_(std::make_unique<Region>(ARC_RAM_BASE, ARC_RAM_SIZE, 0, true)),
      sdram_(std::make_unique<Region>(ARC_SDRAM_BASE, ARC_SDRAM_SIZE, 0, true)) {
  const auto& stub = boot_rom();
  // Region::write bypasses the ReadOnly refusal that store applies to ROM.
  rom_->write(ARC_BOOT_ROM_BASE, stub.data(), stub.size());
}

MemoryMap::~MemoryMap() = default;

MemoryMap::Region* MemoryMap::region_of(uint32_t addr, std::size_t count) const {
  // The first region holding the entire range wins; a range that crosses a region boundary matches
  // none.
  for (Region* r : {ram_.get(), flash_.get(), sdram_.get(), sqi_.get(), rom_.get()})
    if (r->contains(addr, count)) return r;
  return nullptr;
}

MemoryMap::Region* MemoryMap::flash_region_of(uint32_t addr, uint32_t count) const {
  // A zero count returns no region, so an ISP erase or program of nothing fails.
  if (count == 0) return nullptr;
  for (Region* r : {flash_.get(), sqi_.get()})
    if (r->contains(addr, count)) return r;
  return nullptr;
}

bool MemoryMap::isp_erase(uint32_t addr, uint32_t count) {
  Region* r = flash_region_of(addr, count);
  if (!r || faults_.erase_fails) return false;
  // The erase widens to whole FLASH_PAGE_SIZE pages, clipped at the region's end. With a page size
  // of 0x1000, addr 0x1800 and count 0x100 erase 0x1000 to 0x2000.
  const uint32_t start = addr & ~(FLASH_PAGE_SIZE - 1);
  const uint64_t last = uint64_t{addr} + count;
  const uint32_t end = static_cast<uint32_t>(
      std::min<uint64_t>((last + FLASH_PAGE_SIZE - 1) & ~uint64_t{FLASH_PAGE_SIZE - 1}, uint64_t{r->base()} + r->size()));
  r->fill(start, end - start);
  // Only internal flash is journaled; SQI changes only reach the write listener.
  if (r == flash_.get()) record(FlashWriter::Isp, FlashChange::Erase, start, end);
  written(start, end - start);
  return true;
}

bool MemoryMap::isp_program(uint32_t addr, const uint8_t* data, uint32_t count) {
  Region* r = flash_region_of(addr, count);
  if (!r || faults_.program_fails) return false;
  // Programming over data that is not erased leaves the AND of old and new bytes.
  r->clear_bits(addr, data, count);
  if (r == flash_.get()) record(FlashWriter::Isp, FlashChange::Program, addr, addr + count);
  written(addr, count);
  return true;
}

bool MemoryMap::keep_in(uint32_t base, uint8_t* cells) {
  Region* r = base == ARC_FLASH_BASE ? flash_.get() : base == ARC_SQI_BASE ? sqi_.get() : nullptr;
  if (!r || !cells) return false;
  r->keep_in(cells);
  // The listener hears the whole region as changed, since the new cells may hold anything.
  written(base, r->size());
  return true;
}

void MemoryMap::set_write_listener(std::function<void(uint32_t, uint32_t)> listener) {
  listener_ = std::move(listener);
}

void MemoryMap::written(uint32_t addr, uint32_t count) const {
  if (listener_) listener_(addr, count);
}

void MemoryMap::record(FlashWriter writer, FlashChange change, uint32_t start, uint32_t end) {
  if (FlashRecord* last = journal_.last()) {
    // A program by the same writer that starts exactly where the last program ended extends that
    // record. Erases and patches always get a record of their own.
    if (change == FlashChange::Program && last->writer == writer && last->change == change && last->end == start) {
      last->end = end;
      return;
    }
  }
  journal_.add(FlashRecord{writer, change, start, end});
}

Access MemoryMap::load(uint32_t addr, unsigned size, uint32_t& value) {
  if (Region* r = region_of(addr, size)) {
    // Zeroed so that a 1- or 2-byte load yields a zero-extended value.
    uint8_t b[4] = {0, 0, 0, 0};
    r->read(addr, b, size);
    value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 24;
    return Access::Ok;
  }
  // Outside the memories, only aligned 32-bit accesses reach the device registers.
  if (size != 4 || (addr & 3u) != 0) return Access::Unmapped;
  return device_load(addr, value);
}

Access MemoryMap::store(uint32_t addr, unsigned size, uint32_t value) {
  if (Region* r = region_of(addr, size)) {
    // CPU stores to internal flash and ROM are refused; internal flash changes only through the
    // controller, ISP or the probe.
    if (r == flash_.get() || r == rom_.get()) return Access::ReadOnly;
    // A store to the word named by the dropped_store fault reports Ok but changes nothing.
    if (faults_.dropped_store && (addr & ~3u) == *faults_.dropped_store) return Access::Ok;
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    r->write(addr, b, size);
    written(addr, size);
    return Access::Ok;
  }
  if (size != 4 || (addr & 3u) != 0) return Access::Unmapped;
  return device_store(addr, value);
}

bool MemoryMap::fetch(uint32_t addr, uint16_t& half) const {
  // Fetches from any region, flash and ROM included, and assembles the halfword little-endian.
  const Region* r = region_of(addr, 2);
  if (r == nullptr) return false;
  uint8_t b[2];
  r->read(addr, b, 2);
  half = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool MemoryMap::probe_read(uint32_t addr, uint8_t* out, std::size_t count) const {
  const Region* r = region_of(addr, count);
  if (r == nullptr) return false;
  r->read(addr, out, count);
  return true;
}

bool MemoryMap::probe_write(uint32_t addr, const uint8_t* data, std::size_t count) {
  Region* r = region_of(addr, count);
  if (r == nullptr || !r->probe_writable()) return false;
  // An empty write succeeds once the region check passes, with no journal entry or notification.
  if (count == 0) return true;
  r->write(addr, data, count);
  if (r == flash_.get()) record(FlashWriter::Probe, FlashChange::Patch, addr, addr + static_cast<uint32_t>(count));
  written(addr, static_cast<uint32_t>(count));
  return true;
}

void MemoryMap::reset_devices() {
  fc_addr_ = fc_data_ = fc_low_ = fc_high_ = 0;
  fc_busy_ = 0;
  fc_error_ = false;
}

Access MemoryMap::device_load(uint32_t addr, uint32_t& value) {
  switch (addr) {
    case FLASH_CTL_CMD: value = 0; return Access::Ok;
    case FLASH_CTL_STATUS:
      value = (fc_busy_ > 0 ? FLASH_STATUS_BUSY : 0u) | (fc_error_ ? FLASH_STATUS_ERROR : 0u);
      // Each status read while busy counts one poll down. The stays_busy fault freezes the count,
      // so BUSY never clears.
      if (fc_busy_ > 0 && !faults_.stays_busy) --fc_busy_;
      return Access::Ok;
    case FLASH_CTL_ADDR: value = fc_addr_; return Access::Ok;
    case FLASH_CTL_DATA: value = fc_data_; return Access::Ok;
    case FLASH_CTL_LOW: value = fc_low_; return Access::Ok;
    case FLASH_CTL_HIGH: value = fc_high_; return Access::Ok;
    case SDRAM_CTL_CONFIG: value = sdram_config_.value_or(0); return Access::Ok;
    case SDRAM_CTL_STATUS:
      // READY appears only after the config is written and kSdramReadyPolls status reads follow.
      // Writing the config restarts the count.
      value = sdram_config_ && sdram_polls_ >= kSdramReadyPolls ? SDRAM_STATUS_READY : 0u;
      if (sdram_config_ && sdram_polls_ < kSdramReadyPolls) ++sdram_polls_;
      return Access::Ok;
    default: return Access::Unmapped;
  }
}

Access MemoryMap::device_store(uint32_t addr, uint32_t value) {
  switch (addr) {
    case FLASH_CTL_CMD: flash_command(value); return Access::Ok;
    case FLASH_CTL_STATUS: return Access::Ok;  // read-only: the write is ignored
    case FLASH_CTL_ADDR: fc_addr_ = value; return Access::Ok;
    case FLASH_CTL_DATA: fc_data_ = value; return Access::Ok;
    case FLASH_CTL_LOW: fc_low_ = value; return Access::Ok;
    case FLASH_CTL_HIGH: fc_high_ = value; return Access::Ok;
    case SDRAM_CTL_CONFIG:
      sdram_config_ = value;
      sdram_polls_ = 0;
      return Access::Ok;
    case SDRAM_CTL_STATUS: return Access::Ok;
    default: return Access::Unmapped;
  }
}

void MemoryMap::flash_command(uint32_t command) {
  // A new command while busy sets the error and leaves the running command's busy count alone.
  if (fc_busy_ > 0) {
    // A command while the previous one runs is refused.
    fc_error_ = true;
    return;
  }
  fc_error_ = false;
  if (command == FLASH_CMD_ERASE) {
    // The busy count is set even when the command then fails, so the driver sees BUSY for the
    // usual polls before it sees the error.
    fc_busy_ = kEraseBusyPolls;
    // The range [low, high) must be non-empty and inside internal flash before it is widened to
    // pages.
    const bool inside = fc_low_ < fc_high_ && flash_->contains(fc_low_, fc_high_ - fc_low_);
    if (faults_.erase_fails || !inside) {
      fc_error_ = true;
      return;
    }
    const uint32_t start = fc_low_ & ~(FLASH_PAGE_SIZE - 1);
    const uint32_t end = std::min<uint64_t>((static_cast<uint64_t>(fc_high_) + FLASH_PAGE_SIZE - 1) & ~uint64_t{FLASH_PAGE_SIZE - 1},
                                            uint64_t{ARC_FLASH_BASE} + ARC_FLASH_SIZE);
    flash_->fill(start, end - start);
    record(FlashWriter::Controller, FlashChange::Erase, start, end);
    written(start, end - start);
  } else if (command == FLASH_CMD_PROGRAM) {
    fc_busy_ = kProgramBusyPolls;
    // The address is aligned down to a word, and fc_data_ is ANDed into that word.
    const uint32_t at = fc_addr_ & ~3u;
    if (faults_.program_fails || !flash_->contains(at, 4)) {
      fc_error_ = true;
      return;
    }
    flash_->clear_bits(at, fc_data_);
    record(FlashWriter::Controller, FlashChange::Program, at, at + 4);
    written(at, 4);
  } else {
    fc_error_ = true;
  }
}

}  // namespace simarc
