/*
 * Lists the committed program's sections that lie in the flash, selects them all, and exports them
 * with the one register cell as burn data at exported_image(c), which later steps read through
 * exported_burn_data. The file is then read back and parsed by formatted_dat::read. A copy missing
 * its last 6 bytes must be refused, which shows the reader stops at the file's end. Any library
 * failure is printed through meaning and ends the step with false.
 */
#include <cstdio>
#include <vector>

#include "demo_steps.h"
#include "formatted_dat.h"
#include "platform/file_bytes.h"
#include "qm_elf_mngr.h"

namespace demo {

namespace {

// What ElfExport's result codes mean (its own texts are the library's, in Chinese).
std::string meaning(int rc) {
  // Pz_Err2Str fills this buffer with the library's own text. The switch adds an English meaning
  // for the codes it knows, and any other code reads "failed"; for example, 35 gives "the file
  // cannot be opened (35 "…")".
  char text[elfexport::kPathSize] = {};
  Pz_Err2Str(rc, text);
  const char* what = "failed";
  switch (rc) {
    case 19: what = "no section lies in the flash"; break;
    case 33: what = "no file named"; break;
    case 34: what = "not an ELF file, or its headers are cut off"; break;
    case 35: what = "the file cannot be opened"; break;
    case 36: what = "the output file cannot be created or written"; break;
    case 48: what = "a parameter is wrong"; break;
  }
  return std::string(what) + " (" + std::to_string(rc) + " \"" + text + "\")";
}

}  // namespace

bool run_export_step(const Context& c) {
  const std::string elf = c.fixture(kProgram);
  std::printf("  program: %s\n", elf.c_str());
  unsigned count = 0;
  // Called twice: first with no buffer, only to learn the section count, and then with a vector of
  // that size to fill it.
  if (const int rc = Pz_GetBurnSecLs(elf.c_str(), nullptr, &count, kFlashBase); rc != 0) {
    std::printf("  the sections could not be listed: %s\n", meaning(rc).c_str());
    return false;
  }
  std::vector<_NameSections> sections(count);
  if (const int rc = Pz_GetBurnSecLs(elf.c_str(), sections.data(), &count, kFlashBase); rc != 0) {
    std::printf("  the sections could not be listed: %s\n", meaning(rc).c_str());
    return false;
  }
  std::printf("  sections in the flash at 0x%08X (all selected):\n", kFlashBase);
  for (auto& s : sections) {
    // Setting valid to 1 selects each section for the export.
    s.valid = 1;
    std::printf("    %-12s 0x%08X  %s\n", s.name, s.addr, byte_count(s.size).c_str());
  }

  const _RegCell cell{kCell.addr, kCell.value, kCell.delay};
  // Called only for its effect of making the export folder; the path it returns is not used.
  c.folder("export");
  const std::string out = exported_image(c);
  char message[1024] = {};
  const int rc = Pz_ExportDAT(elf.c_str(), sections.data(), count, &cell, 1, out.c_str(), 1, message);
  if (rc != 0) {
    std::printf("  the export failed: %s\n", meaning(rc).c_str());
    return false;
  }
  const auto bytes = platform::read_file_bytes(out);
  if (!bytes) {
    std::printf("  %s cannot be read back\n", out.c_str());
    return false;
  }
  const formatted_dat::ReadResult read = formatted_dat::read(*bytes);
  if (!read.ok()) {
    std::printf("  the burn data just written is refused: %s\n", read.fault->text.c_str());
    return false;
  }
  std::printf("  written %s: %s, entry 0x%08X, %zu register cell(s), %zu record(s)\n", out.c_str(),
              byte_count(bytes->size()).c_str(), read.image.entry, read.image.cells.size(),
              read.image.records.size());

  // The reader is bounded by the file's end: a copy that lost its last bytes is refused, not read past.
  const std::vector<uint8_t> cut(bytes->begin(), bytes->end() - 6);
  const formatted_dat::ReadResult refused = formatted_dat::read(cut);
  if (refused.ok()) {
    std::printf("  a copy cut short by 6 bytes was accepted: the reader is wrong\n");
    return false;
  }
  std::printf("  a copy cut short by 6 bytes: refused, as expected: %s\n", refused.fault->text.c_str());
  return true;
}

}  // namespace demo
