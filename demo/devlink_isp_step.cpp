/*
 * Burns the export step's burn data into the simulated ARC chip through DevLink's update-mode
 * commands and checks the chip's flash after each burn. run_devlink_isp_step opens the chip on
 * USB, hands the handle to burn, and closes it whatever burn returns. burn checks that chip type 6
 * is accepted and another type refused, reads the code addresses, clears the flash with an empty
 * image, and then burns the real image. The bench flash is read back between the two updates, so
 * each update's effect is checked on its own.
 */
#include <chrono>
#include <cstdio>
#include <vector>

#include "demo_steps.h"
#include "devlink/devlink.h"

namespace demo {

namespace {

// The chip in update mode: chip type 6; any other type is refused.
constexpr int kChipType = 6;
constexpr int kOtherChipType = 108;

// Maps a DevLink result code to its text by indexing into the table. A negative code, or one of 9
// or more, gives "unknown result"; for example, 4 gives "time-out".
const char* rt_text(int rc) {
  static const char* const texts[] = {"OK",         "failed",          "command error", "parameter error", "time-out",
                                      "ECC error",  "write error",     "read error",    "package error"};
  return rc >= 0 && rc < static_cast<int>(std::size(texts)) ? texts[rc] : "unknown result";
}

// Burns an image through the update command and says how it went and how long it took.
bool update(void* h, const std::vector<uint8_t>& image, const char* what) {
  std::printf("  %s: %s through QV_UpDate ...\n", what, byte_count(image.size()).c_str());
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = QV_UpDate(h, 0, image.data(), static_cast<uint32_t>(image.size()));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("    result %d: %s (%lld ms)\n", rc, rt_text(rc), static_cast<long long>(ms));
  return rc == 0;
}

bool burn(const Context& c, void* h, const std::vector<uint8_t>& image) {
  if (const int rc = QV_VfyVeskType(h, kChipType); rc != 0) {
    std::printf("  the chip is not of type %d: %d %s\n", kChipType, rc, rt_text(rc));
    return false;
  }
  std::printf("  chip type %d confirmed\n", kChipType);
  // A zero result for the other type means the chip accepts whatever type it is asked about, so
  // the step fails; a refusal is the expected outcome.
  if (const int rc = QV_VfyVeskType(h, kOtherChipType); rc == 0) {
    std::printf("  the chip also claims type %d: it should refuse it\n", kOtherChipType);
    return false;
  } else {
    std::printf("  asked for chip type %d: refused, as expected: %s (%d)\n", kOtherChipType, rt_text(rc), rc);
  }
  uint32_t code = 0, sqi = 0, third = 0;
  if (const int rc = QV_GetCodeAddr(h, &code, &sqi, &third); rc != 0) {
    std::printf("  the code addresses could not be read: %d %s\n", rc, rt_text(rc));
    return false;
  }
  std::printf("  code base 0x%08X, SQI base 0x%08X\n", code, sqi);

  // An image with no record clears the flash.
  if (!update(h, std::vector<uint8_t>(12, 0), "clearing with an empty image")) return false;
  // Because the flash is proven erased here, the records found after the next update are that
  // update's work and not something left by an earlier step.
  if (!flash_is_erased(c)) return false;

  if (!update(h, image, "burning the exported burn data")) return false;
  return flash_holds_records(c, image);
}

}  // namespace

bool run_devlink_isp_step(const Context& c) {
  const auto image = exported_burn_data(c);
  if (!image) return false;
  void* h = nullptr;
  if (QV_OpenDevice(0, &h) != 0 || !h) {
    std::printf("  DevLink found no chip in update mode on USB\n");
    return false;
  }
  std::printf("  opened the ARC chip in update mode on USB (interface 0 of the module driver's class)\n");
  const bool ok = burn(c, h, *image);
  QV_CloseDevice(h);
  return ok;
}

}  // namespace demo
