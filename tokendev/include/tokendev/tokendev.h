/*
 * TokenDev: finds the USB security key (a removable or CD-ROM drive that answers the key's
 * commands over SCSI pass-through) and moves requests and replies of the key's command protocol
 * (key_protocol.h). The key does all cryptography; the library frames requests, moves the bytes
 * and gives error texts.
 *
 * Results of the command calls: 0 done; 3 (RT_PARAM_ERR) a null, -1, closed or unknown handle,
 * a null data pointer with a nonzero length, or a count, offset or length that does not fit the
 * 16 bits it travels in; 8 (RT_PACKAGE_ERR) a pass-through phase failed, or the reply did not
 * carry the data the call expects (more than the call's buffer, or for NK_GenRandomNum and
 * NK_ReadInfo another count than asked); any other value is the key's own code (texts of 0..11
 * from NK_GetErrorString). NK_OpenDevice is the one call with 1 = success.
 *
 * No threads, no locks: calls of one process must not overlap.
 */
#ifndef TOKENDEV_TOKENDEV_H
#define TOKENDEV_TOKENDEV_H

#include <stdint.h>

#include "platform/export.h"

/* Buffers of the calls that take no size. NK_GetDeviceInfo's `out` must hold
 * NK_DEVICE_INFO_MAX bytes; the `out` of NK_RSAPublicOPT and NK_RSAPrivateOPT NK_RSA_BLOCK_MAX
 * bytes (a 2048-bit block); NK_GetErrorString's `text` NK_ERROR_TEXT_MAX bytes (UTF-8, the NUL
 * included). A reply announcing more than the buffer is read and discarded, and the call gives
 * 8. The out of NK_SM1Encry and NK_SM1Decry holds `len` bytes: the result is as long as the
 * input, and a reply of another length gives 8. */
#define NK_DEVICE_INFO_MAX 64
#define NK_RSA_BLOCK_MAX 256
#define NK_ERROR_TEXT_MAX 24

/* Largest values of the fields that travel as 16 bits. */
#define NK_U16_MAX 65535
/* NK_WriteInfo's payload is the 4-byte head and the bytes. */
#define NK_WRITE_INFO_MAX 65531
/* NK_FormatCD writes files of at most this many bytes (65536 blocks of 2048). */
#define NK_FORMAT_CD_MAX 134217728LL

#ifdef __cplusplus
extern "C" {
#endif

/* Devices. NK_OpenDevice: 1 a key was found and *out set, 0 none (`index` is not looked at).
 * NK_CloseDevice: always 1. */
TK_EXPORT int TK_STDCALL NK_OpenDevice(int index, void** out);
TK_EXPORT int TK_STDCALL NK_CloseDevice(void* h);

/* The text of a result code; 0. */
TK_EXPORT int TK_STDCALL NK_GetErrorString(int code, char* text);

TK_EXPORT int TK_STDCALL NK_GetDeviceInfo(void* h, uint8_t* out);
TK_EXPORT int TK_STDCALL NK_GenRandomNum(void* h, uint8_t* out, int count);
TK_EXPORT int TK_STDCALL NK_ReadInfo(void* h, uint8_t* out, int offset, int len);
TK_EXPORT int TK_STDCALL NK_WriteInfo(void* h, const uint8_t* data, int offset, int len);

TK_EXPORT int TK_STDCALL NK_GenerateRSAKey(void* h, int value);
TK_EXPORT int TK_STDCALL NK_RSAPublicOPT(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen);
TK_EXPORT int TK_STDCALL NK_RSAPrivateOPT(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen);

TK_EXPORT int TK_STDCALL NK_SetSM1Key(void* h, const uint8_t* key, int len);
TK_EXPORT int TK_STDCALL NK_SM1Encry(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen);
TK_EXPORT int TK_STDCALL NK_SM1Decry(void* h, const uint8_t* in, int len, uint8_t* out, int* outLen);
TK_EXPORT int TK_STDCALL NK_SM1XNEncry(void* h, int value);
TK_EXPORT int TK_STDCALL NK_SM1XNDecry(void* h, int value);
TK_EXPORT int TK_STDCALL NK_RandXN(void* h, int value);

/* Clears the key's download flag: code 16 with the guard word. */
TK_EXPORT int TK_STDCALL NK_Update(void* h);

/* Writes the whole file at `path` into the key's CD area, block by block. 1: no path, or the file
 * does not open or read; 3: larger than NK_FORMAT_CD_MAX; else as the other calls. */
TK_EXPORT int TK_STDCALL NK_FormatCD(void* h, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* TOKENDEV_TOKENDEV_H */
