/*
 * DevLink: finds and opens fingerprint modules and carries the module protocol
 * (module_protocol.h) to them over SCSI pass-through, the module's USB bulk driver, or a bridge
 * of caller channels through IoBridge. Results are 0 on success; the RT_* codes otherwise
 * (RT_PARAM_ERR for a null or -1 handle, RT_PACKAGE_ERR when the host's transfer failed, else
 * the module's status). The open calls return 0 when a module was opened and 1 when not.
 *
 * No threads, no locks: calls of one process must not overlap (the open and list calls share
 * process-wide tables).
 */
#ifndef DEVLINK_DEVLINK_H
#define DEVLINK_DEVLINK_H

#include <stdint.h>

#include "platform/export.h"

/* Reply capacities of the calls that take no buffer size: the caller's buffer must hold this
 * many bytes. A reply that announces more is read and discarded, and the call gives
 * RT_PACKAGE_ERR. */
#define QV_DEV_INFO_CAPACITY 32
#define QV_DEV_CONFIG_CAPACITY 64
#define QV_DIY_TRANS_CAPACITY 65535

/* QV_Err2Str writes at most this many bytes, the NUL included (UTF-8 text). */
#define QV_ERR_TEXT_MAX 23

/* The list calls: 16 slots of 128 characters (full paths) or of 32 (instance parts). */
#define QV_LIST_SLOTS 16
#define QV_FULL_NAME_SLOT 128
#define QV_INSTANCE_SLOT 32

/* QVH_GetImgDataFromBMP reads images of at most this many pixels (width x height). */
#define QVH_BMP_MAX_PIXELS 65536

/* QVH_GetPathName writes at most this many bytes, the NUL included. */
#define QVH_PATH_MAX 260

#ifdef __cplusplus
extern "C" {
#endif

/* Discovery, open and close. */
TK_EXPORT int TK_STDCALL QV_OpenDevice(int index, void** out);
TK_EXPORT int TK_STDCALL QV_OpenDeviceEx(const char* part, void** out);
TK_EXPORT int TK_STDCALL QV_OpenDeviceExFull(const char* path, void** out);
TK_EXPORT int TK_STDCALL QV_OpenDeviceDIY(void** out, void* hWrite, void* hRead);
TK_EXPORT int TK_STDCALL QV_CloseDevice(void* h);
TK_EXPORT int TK_STDCALL QV_GetDeviceListFullName(int* count, char* buf);
TK_EXPORT int TK_STDCALL QV_GetDeviceList(int* count, char* buf);

/* Commands. */
TK_EXPORT int TK_STDCALL QV_GetDevInfo(void* h, uint8_t* info);
TK_EXPORT int TK_STDCALL QV_GetDevConfig(void* h, uint8_t* cfg);
TK_EXPORT int TK_STDCALL QV_DIYTrans(void* h, const uint8_t* send, int sendLen, uint8_t* recv, int* recvLen);
TK_EXPORT int TK_STDCALL QV_Err2Str(int code, char* text);

/* Sensor calls (older forms of SensorLink's calls of the same names). */
TK_EXPORT int TK_STDCALL QVH_G_GetImg(void* h, uint8_t* image);
TK_EXPORT int TK_STDCALL QVH_G_GetAdjImg(int unused);
TK_EXPORT int TK_STDCALL QVH_JudgeFinger(int w, int h, const uint8_t* image, uint8_t* rangeCount,
                                         uint8_t* darkCount, int minBlocks);
TK_EXPORT int TK_STDCALL QVH_RA5131A_GetImgSrc(void* h, uint8_t* frame);
TK_EXPORT int TK_STDCALL QVH_RA5131A_GetAdjustImg(void* h, uint8_t* frame);
TK_EXPORT int TK_STDCALL QVH_RA5131A_UpdateAdjustImg(void* h);
TK_EXPORT int TK_STDCALL QVH_GetImgDataFromBMP(const char* path, uint8_t* data, int* width, int* height);
TK_EXPORT int TK_STDCALL QVH_GetPathName(char* out, int kind);

/* In-system programming of a chip in update mode (isp_protocol.h). QV_OpenCom opens the chip on
 * serial port "\\.\COM<port>" at `baud` bits per second: 0 opened, 1 not. The others return
 * the RT_* codes listed in isp_protocol.h; images are whole burn-data files. */
TK_EXPORT int TK_STDCALL QV_OpenCom(int port, int baud, void** out);
TK_EXPORT int TK_STDCALL QV_VfyVeskType(void* h, int chipType);
TK_EXPORT int TK_STDCALL QV_GetCodeAddr(void* h, uint32_t* codeBase, uint32_t* sqiBase, uint32_t* third);
TK_EXPORT int TK_STDCALL QV_UpDate(void* h, int runFlag, const uint8_t* image, uint32_t size);
TK_EXPORT int TK_STDCALL QV_WriteSQIData(void* h, const uint8_t* image, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* DEVLINK_DEVLINK_H */
