// The delivered hook library: the place for an integrator's own channel, left empty.
#include "iobridge/iobridge.h"

extern "C" {

TK_EXPORT int TK_STDCALL Vesk_WriteFile(void*, const uint8_t*, int, int*) { return 0; }

TK_EXPORT int TK_STDCALL Vesk_ReadFile(void*, uint8_t*, int, int*) { return 0; }

TK_EXPORT int TK_STDCALL Vesk_CloseHandle(void*, void*) { return 0; }

}  // extern "C"
