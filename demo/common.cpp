/*
 * Shared helpers for the demo steps. They build output folder paths, read the export step's burn
 * data, copy the fixture program and format byte counts. They also check the bench's saved flash.
 * The flash file is a bench state file, a header followed by kFlashSize bytes, and bench_flash
 * strips the header. flash_holds_records compares every burn-data record that lies inside the
 * flash with those bytes. flash_is_erased requires every byte to be 0xFF.
 */
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "bench/state_file.h"
#include "demo_steps.h"
#include "formatted_dat.h"
#include "platform/file_bytes.h"
#include "platform/whole_file.h"

namespace demo {

namespace fs = std::filesystem;

// A bench state file: its header, then the memory's contents.
constexpr std::size_t kStateHeader = bench::StateFile::kHeaderSize;

std::string Context::folder(const std::string& name) const {
  const std::string path = out + "/" + name;
  std::error_code ec;
  // A failure to create the folder is ignored here; the path is returned either way.
  fs::create_directories(path, ec);
  return path;
}

std::string exported_image(const Context& c) { return c.out + "/export/burn.dat"; }

std::optional<std::vector<uint8_t>> exported_burn_data(const Context& c) {
  auto bytes = platform::read_file_bytes(exported_image(c));
  // A missing file is explained on stdout, and the empty optional is returned to the caller as it
  // is.
  if (!bytes) {
    std::printf("  the burn data of the export step (%s) is missing: run the export step first\n",
                exported_image(c).c_str());
  }
  return bytes;
}

std::string copy_program(const Context& c, const std::string& folder) {
  const std::string to = folder + "/" + kProgram;
  // A failed copy throws rather than returning, so callers get either a usable path or an
  // exception.
  if (!platform::copy_whole_file(c.fixture(kProgram), to)) throw std::runtime_error("cannot copy " + c.fixture(kProgram) + " to " + to);
  return to;
}

std::optional<std::vector<uint8_t>> bench_flash(const Context& c) {
  auto bytes = platform::read_file_bytes(c.bench() + "/arc-flash.bin");
  // Only a file of exactly header plus flash size is accepted; any other size is reported as
  // unreadable.
  if (!bytes || bytes->size() != kStateHeader + kFlashSize) {
    std::printf("  cannot read the chip's flash from %s/arc-flash.bin\n", c.bench().c_str());
    return std::nullopt;
  }
  bytes->erase(bytes->begin(), bytes->begin() + kStateHeader);
  return bytes;
}

bool flash_holds_records(const Context& c, const std::vector<uint8_t>& image) {
  const auto flash = bench_flash(c);
  if (!flash) return false;
  const formatted_dat::ReadResult read = formatted_dat::read(image);
  if (!read.ok()) {
    std::printf("  the burn data cannot be read: %s\n", read.fault->text.c_str());
    return false;
  }
  std::size_t checked = 0, bytes = 0;
  for (const formatted_dat::Record& r : read.image.records) {
    // Records outside the internal flash are skipped. The offset is compared with kFlashSize −
    // size rather than adding the size to the address, so a 16-byte record is kept only if its
    // offset is at most kFlashSize − 16.
    if (r.address < kFlashBase || r.address - kFlashBase > kFlashSize - r.size) continue;
    const uint32_t at = r.address - kFlashBase;
    for (uint32_t i = 0; i < r.size; ++i) {
      if ((*flash)[at + i] != image[r.data_offset + i]) {
        std::printf("  flash differs at 0x%08X: 0x%02X where the program has 0x%02X\n", r.address + i,
                    (*flash)[at + i], image[r.data_offset + i]);
        return false;
      }
    }
    ++checked;
    bytes += r.size;
  }
  // Burn data whose records all fall outside the flash counts as a failure, not as a pass.
  if (checked == 0) {
    std::printf("  the burn data has no record in the internal flash\n");
    return false;
  }
  std::printf("  checked: the chip's flash holds the program's %zu section(s), %s, byte for byte\n", checked,
              byte_count(bytes).c_str());
  return true;
}

bool flash_is_erased(const Context& c) {
  const auto flash = bench_flash(c);
  if (!flash) return false;
  for (std::size_t i = 0; i < flash->size(); ++i) {
    if ((*flash)[i] != 0xFF) {
      std::printf("  flash is not erased: 0x%02X at 0x%08zX\n", (*flash)[i], kFlashBase + i);
      return false;
    }
  }
  std::printf("  checked: all %s of the chip's flash read 0xFF (erased)\n", byte_count(flash->size()).c_str());
  return true;
}

// Groups digits in threes from the right. For 1234567 there are seven digits, and commas go before
// i = 1 and i = 4, giving "1,234,567 bytes"; an n of 1 gives "1 byte".
std::string byte_count(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  text.append(n == 1 ? " byte" : " bytes");
  return text;
}

}  // namespace demo
