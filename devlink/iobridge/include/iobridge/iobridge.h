/*
 * IoBridge: the hooks through which DevLink carries the module protocol over channels that a
 * caller supplies (DevLink's bridge transport). DevLink calls them by name; an integrator
 * replaces this library with one that moves the bytes over a channel of its own. The delivered
 * library is that place left empty: it moves nothing and reports success.
 *
 * A nonzero result is a failure. A hook that reports success has moved all len bytes; DevLink
 * does not look at *done.
 */
#ifndef IOBRIDGE_IOBRIDGE_H
#define IOBRIDGE_IOBRIDGE_H

#include <stdint.h>

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes len bytes on the caller's write channel. */
TK_EXPORT int TK_STDCALL Vesk_WriteFile(void* hWrite, const uint8_t* buf, int len, int* done);
/* Reads len bytes from the caller's read channel. */
TK_EXPORT int TK_STDCALL Vesk_ReadFile(void* hRead, uint8_t* buf, int len, int* done);
/* Closes the caller's channel pair; DevLink calls it from QV_CloseDevice for a bridge handle. */
TK_EXPORT int TK_STDCALL Vesk_CloseHandle(void* hRead, void* hWrite);

#ifdef __cplusplus
}
#endif

#endif /* IOBRIDGE_IOBRIDGE_H */
