/*
 * Burns the committed program three ways through TargetCtl's update-mode exports and checks the
 * simulated chip's flash after each. The flash is first cleared with J_ARC_Clear and checked to be
 * erased. BurnSelect then burns every flash section and leaves burn.dat beside the copied program,
 * and that file becomes the reference image for flash_holds_records. A burn with every section
 * deselected must give 4. Finally, J_ARC_Clear followed by J_ARC_Update burns the whole program,
 * which must leave the same records.
 */
#include <chrono>
#include <cstdio>
#include <vector>

#include "demo_steps.h"
#include "platform/file_bytes.h"
#include "qm_elf_mngr.h"
#include "targetctl/TargetCtl.h"

namespace demo {

namespace {

// What the burn exports' results mean.
const char* burn_result(int rc) {
  switch (rc) {
    case 0: return "burnt";
    case 1: return "the chip in update mode was not found";
    case 2: return "the burn data could not be built";
    case 3: return "the update failed";
    case 4: return "nothing selected";
    case 5: return "another chip or code base";
    case 6: return "cancelled";
    default: return "the update's own failure code";
  }
}

// Runs one burn and says how it went and how long it took.
template <typename Burn>
int timed_burn(const char* what, Burn burn) {
  std::printf("  %s ...\n", what);
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = burn();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("    result %d: %s (%lld ms)\n", rc, burn_result(rc), static_cast<long long>(ms));
  return rc;
}

}  // namespace

bool run_isp_burn_step(const Context& c) {
  std::string elf = copy_program(c, c.folder("isp"));
  _RegCell cells[1] = {{kCell.addr, kCell.value, kCell.delay}};

  if (timed_burn("clearing the chip's flash (J_ARC_Clear)", [] { return J_ARC_Clear(); }) != 0) return false;
  if (!flash_is_erased(c)) return false;

  // As Flasher burns: the sections the user selected, built into burn data beside the program.
  unsigned count = 0;
  // A count of zero is refused here, since BurnSelect would then have no section to select.
  if (Pz_GetBurnSecLs(elf.c_str(), nullptr, &count, kFlashBase) != 0 || count == 0) {
    std::printf("  the program's sections could not be listed\n");
    return false;
  }
  std::vector<_NameSections> sections(count);
  if (Pz_GetBurnSecLs(elf.c_str(), sections.data(), &count, kFlashBase) != 0) return false;
  for (auto& s : sections) s.valid = 1;
  const int n = static_cast<int>(count);
  if (timed_burn("burning every flash section over USB (BurnSelect, chip type 6)", [&] {
        return BurnSelect(elf.data(), sections.data(), n, 0, cells, 1, 0);
      }) != 0)
    return false;
  const std::string image_path = c.out + "/isp/burn.dat";
  const auto image = platform::read_file_bytes(image_path);
  if (!image) {
    std::printf("  the burn data %s is missing\n", image_path.c_str());
    return false;
  }
  std::printf("  burn data left beside the program: %s (%s)\n", image_path.c_str(), byte_count(image->size()).c_str());
  if (!flash_holds_records(c, *image)) return false;

  // Deselecting every section makes the expected answer of the next burn 4, "nothing selected";
  // any other result fails the step.
  for (auto& s : sections) s.valid = 0;
  const int none = BurnSelect(elf.data(), sections.data(), n, 0, cells, 1, 0);
  if (none != 4) {
    std::printf("  a burn with no section selected gave %d, not 4 (nothing selected)\n", none);
    return false;
  }
  std::printf("  a burn with no section selected: refused, as expected: %s (4)\n", burn_result(none));

  // The whole program at once, as the update command of the chip's own series does it.
  if (timed_burn("clearing and burning the whole program again (J_ARC_Clear, J_ARC_Update over USB)", [&] {
        const int cleared = J_ARC_Clear();
        // The update runs only when the clear gave 0; otherwise the clear's code becomes the timed
        // result.
        return cleared != 0 ? cleared : J_ARC_Update(elf.data(), cells, 1, 0, 6, 0, 0);
      }) != 0)
    return false;
  return flash_holds_records(c, *image);
}

}  // namespace demo
