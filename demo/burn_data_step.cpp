/*
 * Lists the burnable sections of an ELF file at flash base 0x80000000 and exports them, with one
 * register cell, to flash.dat in the work folder. It then reads that file back through
 * formatted_dat::read and prints its entry, cells and records. Finally it checks that a copy cut
 * short by 6 bytes is refused. The result is true only when the export and the read-back succeed
 * and the cut copy is refused.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "demo_steps.h"
#include "formatted_dat.h"
#include "qm_elf_mngr.h"

bool run_burn_data_step(const std::string& elf_path, const std::string& work_folder) {
  constexpr unsigned kFlashBase = 0x80000000;
  std::printf("== Burn data from %s\n", elf_path.c_str());

  unsigned count = 0;
  // The first call passes no array and only asks for the section count, which sizes the vector
  // filled by the second call.
  if (const int rc = Pz_GetBurnSecLs(elf_path.c_str(), nullptr, &count, kFlashBase); rc != 0) {
    char text[elfexport::kPathSize];
    std::printf("listing failed: %d %s\n", rc, Pz_Err2Str(rc, text));
    return false;
  }
  std::vector<_NameSections> sections(count);
  Pz_GetBurnSecLs(elf_path.c_str(), sections.data(), &count, kFlashBase);
  std::printf("burnable sections at flash base 0x%08X:\n", kFlashBase);
  for (const auto& s : sections) {
    std::printf("  %-16s addr 0x%08X size %6u valid %u\n", s.name, s.addr, s.size, s.valid);
  }

  const _RegCell cell{0xE0001000, 0x00000003, 1};
  const std::string out_path = work_folder + "/flash.dat";
  // The message buffer is zeroed, so it prints as empty text if the export writes nothing into it.
  char message[1024] = {};
  const int rc = Pz_ExportDAT(elf_path.c_str(), sections.data(), count, &cell, 1, out_path.c_str(), 3, message);
  std::printf("export: %d\n%s\n", rc, message);
  if (rc != 0) return false;

  std::ifstream in(out_path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto read = formatted_dat::read(bytes);
  if (!read.ok()) {
    std::printf("read back failed: %s\n", read.fault->text.c_str());
    return false;
  }
  std::printf("read back %zu bytes: entry 0x%08X, %zu cell(s), %zu record(s)\n", bytes.size(), read.image.entry,
              read.image.cells.size(), read.image.records.size());
  for (const auto& r : read.image.records) std::printf("  record 0x%08X, %u bytes\n", r.address, r.size);

  const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 6);
  const auto refused = formatted_dat::read(cut);
  std::printf("a copy cut short by 6 bytes: %s\n", refused.ok() ? "accepted (wrong)" : refused.fault->text.c_str());
  // The step succeeds when the shortened copy is refused.
  return !refused.ok();
}
