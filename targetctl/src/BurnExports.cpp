// Chip settings, section selection, flash programming and in-system burning. These exports
// write no log lines.
#include <cstring>

#include "Exports.h"

// ---- Section selection ----

TC_API uint32_t TK_STDCALL SetSectionlist(intptr_t, intptr_t, intptr_t) { return 0; }

TC_API uint32_t TK_STDCALL JudgeSelectNum(_NameSections* pRecords, int nCount) {
  if (!pRecords || nCount < 1) return 0;
  uint32_t selected = 0;
  for (int i = 0; i < nCount; ++i) selected += pRecords[i].valid != 0;
  return selected;
}

TC_API uint32_t TK_STDCALL IDE_JudgeSectionLS(_NameSections* pRecords, uint32_t nCount, char* pName) {
  if (!pRecords || !pName || nCount == 0) return 0;
  const std::size_t length = strnlen(pName, sizeof pRecords->name + 1);
  for (uint32_t i = 0; i < nCount; ++i) {
    const _NameSections& r = pRecords[i];
    if (r.valid == 0) continue;
    // The record's name ends at its first NUL or at its 32nd byte.
    if (strnlen(r.name, sizeof r.name) == length && std::memcmp(r.name, pName, length) == 0) return 1;
  }
  return 0;
}

// ---- Not built yet: each returns TC_NOT_BUILT ----

TC_API uint32_t TK_STDCALL GetSectionlist(char*, _NameSections*, uint32_t*, uint32_t) { return TC_NOT_BUILT; }
TC_API uint32_t TK_STDCALL IDE_SaveSectionsSelInfo(char*, _NameSections*, uint32_t, uint32_t) { return TC_NOT_BUILT; }
TC_API uint32_t TK_STDCALL IDE_ReadSectionsSelInfo(char*, _NameSections*, uint32_t*, uint32_t*) { return TC_NOT_BUILT; }
TC_API uint32_t TK_STDCALL BurnData(char*, int, int) { return TC_NOT_BUILT; }
TC_API uint32_t TK_STDCALL JClear(int) { return TC_NOT_BUILT; }
