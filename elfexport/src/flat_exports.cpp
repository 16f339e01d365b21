// The flat exports: each call builds a loader of its own, loads, works, unloads and destroys it.
#include <cstring>
#include <vector>

#include "qm_elf_mngr.h"

using namespace elfexport;

extern "C" {

int Pz_GetBurnSecLs(const char* elfPath, _NameSections* records, unsigned* count, unsigned flashBase) {
  if (!elfPath || !count) return kBadParameter;
  CQmElfMngr elf;
  if (const unsigned loaded = elf.Qm_LoadELF(elfPath); loaded != kOk) return static_cast<int>(loaded);

  unsigned all = 0;
  if (const unsigned listed = elf.Qm_GetAllSections(nullptr, &all, 1); listed != kOk) return static_cast<int>(listed);
  std::vector<_NameSections> list(all);
  elf.Qm_GetAllSections(list.data(), &all, 1);
  elf.Qm_UnloadELF();

  // With records, *count is the caller's capacity: nothing is written past it, and a longer
  // list gives kBadParameter with the count it needs.
  const unsigned capacity = records ? *count : 0;
  unsigned kept = 0;
  for (unsigned k = 0; k < all; ++k) {
    if ((list[k].addr >> 24) != (flashBase >> 24)) continue;
    if (records && kept < capacity) records[kept] = list[k];
    ++kept;
  }
  *count = kept;
  if (records && kept > capacity) return static_cast<int>(kBadParameter);
  return kept == 0 ? static_cast<int>(kNoSections) : static_cast<int>(kOk);
}

int Pz_ExportDAT(const char* elfPath, const _NameSections* records, unsigned count, const _RegCell* cells,
                 int cellCount, const char* outPath, unsigned mode, char* message) {
  CQmElfMngr elf;
  if (const unsigned loaded = elf.Qm_LoadELF(elfPath); loaded != kOk) return static_cast<int>(loaded);
  const unsigned result = elf.Qm_ExportDAT(records, count, cells, cellCount, outPath, mode, message);
  elf.Qm_UnloadELF();
  return static_cast<int>(result);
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
