/*
 * JtagPod: finds the USB JTAG probe (as a drive answering vendor SCSI commands, or as a device
 * of the probe's USB bulk driver) and drives the ARC target behind it. Each call is one or more
 * exchanges of the probe protocol (probe_protocol.h).
 *
 * Results: 0 done; 3 null, closed or unknown handle, or a bad argument; 4 the command failed to
 * go out (also: the driver took part of it; a USB pipe write that failed part-way goes on after
 * the bytes taken, and gives 4 when the rest does not go out in time); 8 a status or data phase failed or moved fewer
 * bytes than it asked for (a status block short of 4 bytes, data short of the length the probe
 * announced), or the reply did not carry the data the call expects (fewer bytes, or more than
 * the call's buffer takes); 16 the probe stayed busy (over USB also: the read pipe gave
 * nothing); any other value is the probe's result byte. Nothing of a reply that failed reaches
 * the call's outputs (a read in pieces keeps the pieces that came whole before it).
 *
 * No threads; calls of one process must not overlap. SCSI exchanges of all processes are
 * serialised by a busy word (devices/busy_word.h) under the name "/VeskJTA", or the name that the
 * setting TOOLKIT_BUSY_WORD gives; USB exchanges are not serialised. The kernel frees the word
 * of a process that ends inside an exchange; the count, open and close calls leave it alone.
 */
#ifndef JTAGPOD_JTAGPOD_H
#define JTAGPOD_JTAGPOD_H

#include <stdint.h>

#include "platform/export.h"

#define QV_PROBE_OK 0
#define QV_PROBE_NULL_HANDLE 3
#define QV_PROBE_SEND_FAILED 4
#define QV_PROBE_PHASE_FAILED 8
#define QV_PROBE_BUSY 16

/* QV_OpenUsb */
#define QV_OPEN_PIPE_FAILED 1
#define QV_OPEN_INTERFACE_FAILED 255
/* QV_CloseUsb with a null, -1, closed or unknown handle */
#define QV_CLOSE_BAD_HANDLE 1

/* The buffers of QV_ReadIDCode and QV_ReadProbeVersion hold this many bytes, and the probe's
 * reply fills them: the version is a text padded with NULs. A reply of another length gives 8
 * (a longer one is drained) and leaves the buffer as it was. */
#define QV_IDCODE_MAX 4
#define QV_VERSION_MAX 64

/* Largest len of the calls that send or receive their data in one exchange. */
#define QV_UPDATE_MAX 65535
#define QV_UPLOAD_REGISTER_MAX 65535
#define QV_DOWNLOAD_REGISTER_MAX 65529

#ifdef __cplusplus
extern "C" {
#endif

/* Devices */
TK_EXPORT int TK_STDCALL QV_GetNumDevices(int* count);
TK_EXPORT int TK_STDCALL QV_OpenUsb(int index, void** out);
TK_EXPORT int TK_STDCALL QV_CloseUsb(void* h);

/* Memory and registers; space 0 memory, 1 core registers, 2 auxiliary registers */
TK_EXPORT int TK_STDCALL QV_ReadMemory(void* h, uint32_t addr, uint32_t len, int space, uint8_t* buf, int* outLen);
TK_EXPORT int TK_STDCALL QV_WriteMemory(void* h, uint32_t addr, uint32_t len, int space, const uint8_t* data);
TK_EXPORT int TK_STDCALL QV_UploadRegister(void* h, uint32_t reg, uint32_t len, uint8_t* buf);
TK_EXPORT int TK_STDCALL QV_DownloadRegister(void* h, uint32_t reg, uint32_t len, const uint8_t* data);

/* Run control */
TK_EXPORT int TK_STDCALL QV_Step(void* h, int n);
TK_EXPORT int TK_STDCALL QV_Excute(void* h);
TK_EXPORT int TK_STDCALL QV_RunState(void* h, int* state);
TK_EXPORT int TK_STDCALL QV_Stop(void* h);
TK_EXPORT int TK_STDCALL QV_Reset(void* h, int mode);

/* Breakpoints */
TK_EXPORT int TK_STDCALL QV_SetSoftBP(void* h, int kind, uint32_t addr, uint32_t* saved);
TK_EXPORT int TK_STDCALL QV_ClrSoftBP(void* h, int kind, uint32_t addr, uint32_t saved);
TK_EXPORT int TK_STDCALL QV_SetHardBP(void* h, int n, uint32_t w0, uint32_t w1, uint32_t w2);
TK_EXPORT int TK_STDCALL QV_ClrHardBP(void* h, int n);

/* Probe */
TK_EXPORT int TK_STDCALL QV_ReadIDCode(void* h, uint8_t* out);
TK_EXPORT int TK_STDCALL QV_ReadProbeVersion(void* h, uint8_t* out);
TK_EXPORT int TK_STDCALL QV_UpdateProbe(void* h, int len, const uint8_t* image);
TK_EXPORT int TK_STDCALL QV_UpdateProbe1(void* h, int len, const uint8_t* image);
TK_EXPORT int TK_STDCALL QV_TestScanChain(void* h);

#ifdef __cplusplus
}
#endif

#endif /* JTAGPOD_JTAGPOD_H */
