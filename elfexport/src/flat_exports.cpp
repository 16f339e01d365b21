// The flat exports: each call builds a loader of its own, loads, works, unloads and destroys it
// (Pz_ExportDAT lives beside the export it wraps).
#include <algorithm>
#include <cstring>
#include <vector>

#include "program_file.h"
#include "qm_elf_mngr.h"

using namespace elfexport;

extern "C" {

int Pz_GetBurnSecLs(const char* elfPath, _NameSections* records, unsigned* count, unsigned flashBase) {
  if (!elfPath || !count) return kBadParameter;
  CQmElfMngr elf;
  if (const unsigned loaded = elf.Qm_LoadELF(elfPath); loaded != kOk) return static_cast<int>(loaded);
  const std::vector<_NameSections> list = BurnSections(*elf.Program(), flashBase);
  elf.Qm_UnloadELF();

  // With records, *count is the caller's capacity: nothing is written past it, and a longer
  // list gives kBadParameter with the count it needs.
  const unsigned capacity = records ? *count : 0;
  const unsigned kept = static_cast<unsigned>(list.size());
  if (records) std::copy_n(list.begin(), std::min(kept, capacity), records);
  *count = kept;
  if (records && kept > capacity) return static_cast<int>(kBadParameter);
  return kept == 0 ? static_cast<int>(kNoSections) : static_cast<int>(kOk);
}

unsigned Pz_GetEntry(const char* elfPath) {
  if (!elfPath) return 0;
  CQmElfMngr elf;
  if (elf.Qm_LoadELF(elfPath) != kOk) return 0;
  const uint32_t entry = elf.getEntry();
  elf.Qm_UnloadELF();
  return entry;
}

char* Pz_Err2Str(int code, char* buffer) {
  if (!buffer) return nullptr;
  CQmElfMngr elf;
  elf.Qm_Err2Str(static_cast<unsigned>(code), buffer);
  return buffer;
}

}  // extern "C"
