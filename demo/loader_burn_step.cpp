#include <chrono>
#include <cstdio>

#include "demo_steps.h"
#include "targetctl/TargetCtl.h"

namespace demo {

namespace {

// The loaders of chip series 600 (WriteSF600.elf, beside this program).
constexpr int kSeries = 600;
// The first word of the head record the loader burns before the program.
constexpr uint32_t kHeadMarker = 0x12345678;

const char* burn_result(uint32_t rc) {
  switch (rc) {
    case 0: return "burnt";
    case 1: return "no probe";
    case 2: return "the probe failed";
    case 4: return "the loader could not be written or run";
    case 5: return "the program could not be written";
    default: return "failed";
  }
}

uint32_t word_at(const std::vector<uint8_t>& flash, uint32_t offset) {
  return flash[offset] | flash[offset + 1] << 8 | flash[offset + 2] << 16 | static_cast<uint32_t>(flash[offset + 3]) << 24;
}

}  // namespace

bool run_loader_burn_step(const Context& c) {
  const auto image = exported_burn_data(c);
  if (!image) return false;
  std::string elf = copy_program(c, c.folder("loader"));
  // The whole flash erased first (through the chip's update mode), so that what the check below
  // finds is the loader's work.
  std::printf("  erasing the chip's flash first (J_ARC_Clear) ...\n");
  std::fflush(stdout);
  if (const int rc = J_ARC_Clear(); rc != 0) {
    std::printf("    result %d: the flash was not erased\n", rc);
    return false;
  }
  if (!flash_is_erased(c)) return false;

  std::printf("  burning %s through the JTAG probe and the loader (BurnData, series %d) ...\n", kProgram, kSeries);
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t rc = BurnData(elf.data(), kSeries, 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("    result %u: %s (%lld ms)\n", rc, burn_result(rc), static_cast<long long>(ms));
  if (rc != 0) return false;

  if (!flash_holds_records(c, *image)) return false;
  auto flash = bench_flash(c);
  if (!flash) return false;
  const uint32_t magic = word_at(*flash, 0), start = word_at(*flash, 4);
  std::printf("  head record at 0x%08X: 0x%08X 0x%08X (the boot code's marker and where the program starts)\n",
              kFlashBase, magic, start);
  if (magic != kHeadMarker) return false;

  // Clearing through the loader erases the head record: the boot code no longer starts the program.
  std::printf("  clearing through the loader (JClear, series %d) ...\n", kSeries);
  std::fflush(stdout);
  if (const uint32_t cleared = JClear(kSeries); cleared != 0) {
    std::printf("    result 0x%X: not cleared\n", cleared);
    return false;
  }
  flash = bench_flash(c);
  if (!flash) return false;
  std::printf("  head record now 0x%08X: erased, the boot code will not start the program\n", word_at(*flash, 0));
  return word_at(*flash, 0) == 0xFFFFFFFF;
}

}  // namespace demo
