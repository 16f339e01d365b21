// Chip settings, section selection, flash programming and in-system burning. These exports
// write no log lines.
#include <cstring>

#include "Exports.h"

// ---- Not built yet: each returns TC_NOT_BUILT ----

TC_API uint32_t TK_STDCALL IDE_AutoSetSFAddrEx(int) { return TC_NOT_BUILT; }
// Reads no chip list and changes no bases, whatever series number is passed.
TC_API uint32_t TK_STDCALL IDE_AutoSetSFAddr(int) { return TC_NOT_BUILT; }
TC_API uint32_t TK_STDCALL IDE_SetFSAddr(uint32_t, uint32_t) { return TC_NOT_BUILT; }
// Writes nothing through either pointer, so the caller's variables keep whatever they held.
TC_API uint32_t TK_STDCALL IDE_GetFSAddr(uint32_t*, uint32_t*) { return TC_NOT_BUILT; }
// Stores no path; the argument is not read.
TC_API uint32_t TK_STDCALL IDE_SetInitSdram(char*) { return TC_NOT_BUILT; }

// Gives the int-returning exports below the same not-built code as the uint32_t ones, converted
// once here.
constexpr int kNotBuilt = static_cast<int>(TC_NOT_BUILT);

// Reads none of the section or register arrays and selects nothing.
TC_API int TK_STDCALL BurnSelect(char*, _NameSections*, int, char, _RegCell*, int, int) { return kNotBuilt; }
TC_API int TK_STDCALL J_ARC_GetBurnBytes(char*, void**, uint32_t*, _RegCell*, int, char*, uint32_t) { return kNotBuilt; }
TC_API int TK_STDCALL J_ARC_GetBurnBytesEx(char*, void**, uint32_t*, _RegCell*, int, char*, int) { return kNotBuilt; }
// Releases nothing; the pointer and the block it names stay as they were.
TC_API int TK_STDCALL J_ARC_Free(void**) { return kNotBuilt; }
TC_API int TK_STDCALL J_ARC_Update(char*, _RegCell*, int, int, int, int, int) { return kNotBuilt; }
TC_API int TK_STDCALL J_ARC_Clear(void) { return kNotBuilt; }
TC_API int TK_STDCALL J_GetBurnData418K(char*, char*, char*, _RegCell*, int) { return kNotBuilt; }
TC_API int TK_STDCALL J_GetBurnData418KEx(char*, char*, char*, _RegCell*, int) { return kNotBuilt; }
// Programs nothing on the target.
TC_API int TK_STDCALL J_Update418K(char*, char*, char*, uint32_t, int, char*, int) { return kNotBuilt; }
TC_API int TK_STDCALL J_Update418KEx(char*, char*, uint32_t, int, int, char*, int, _RegCell*, int) { return kNotBuilt; }
TC_API int TK_STDCALL Qm_GetPathName(char*, int, char*) { return kNotBuilt; }
