// The chip-setting exports: the bases of the chip's memories from the chip list, or set and read
// directly, and the SDRAM set-up loader's path. These exports write no log lines.
#include <cstring>

#include "ChipList.h"
#include "ChipSettings.h"
#include "Exports.h"

TC_API uint32_t TK_STDCALL IDE_AutoSetSFAddrEx(int nChipType) {
  return tc::AutoSetBases(tc::ChipKey::kType, nChipType, nChipType == 108);
}

TC_API uint32_t TK_STDCALL IDE_AutoSetSFAddr(int nChipSeries) {
  return tc::AutoSetBases(tc::ChipKey::kSeries, nChipSeries, nChipSeries == 3008);
}

TC_API uint32_t TK_STDCALL IDE_SetFSAddr(uint32_t nFlashBase, uint32_t nSqiBase) {
  g_nFlashBase = nFlashBase;
  g_nSqiBase = nSqiBase;
  return 0;
}

TC_API uint32_t TK_STDCALL IDE_GetFSAddr(uint32_t* nFlashBase, uint32_t* nSqiBase) {
  if (!nFlashBase || !nSqiBase) return 0x10001;
  *nFlashBase = g_nFlashBase;
  *nSqiBase = g_nSqiBase;
  return 0;
}

// A path longer than the setting holds is refused; the old path stays.
TC_API uint32_t TK_STDCALL IDE_SetInitSdram(char* pPath) {
  if (!pPath) return 1;
  const std::size_t length = strnlen(pPath, sizeof g_szInitSdram);
  if (length >= sizeof g_szInitSdram) return 1;
  std::memcpy(g_szInitSdram, pPath, length + 1);
  return 0;
}
