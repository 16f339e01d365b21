/*
 * SensorLink: the sensor calls of the fingerprint module on top of DevLink. It forwards DevLink's
 * open, close and device-information calls, sends each sensor sub-command through DevLink's
 * pass-through call, and offers the VE5111A grey capture, the texture test and 8-bit grey BMP
 * files. Results: 0 done; 1 the reply failed its test; 3 a null or -1 handle; 8 a transfer
 * failed; 209 no calibration data in the module; else the module's status.
 *
 * Seven names are also exported by DevLink in older forms; a program linked against SensorLink
 * gets SensorLink's.
 */
#ifndef SENSORLINK_SENSORLINK_H
#define SENSORLINK_SENSORLINK_H

#include <stdint.h>

#include "platform/export.h"

/* QVH_RA5131A_GetAdjustImg: the module holds no calibration data. */
#define QVH_NO_CALIB_DATA 209

/* QVH_GetImgDataFromBMP reads images of at most this many pixels (width x height). */
#define QVH_BMP_MAX_PIXELS 65536

/* QVH_GetPathName writes at most this many bytes, the NUL included. */
#define QVH_PATH_MAX 260

#ifdef __cplusplus
extern "C" {
#endif

/* Forwarded to DevLink. */
TK_EXPORT int TK_STDCALL QVH_OpenDevice(int index, void** out);
TK_EXPORT int TK_STDCALL QVH_OpenDeviceDIY(void** out, void* hWrite, void* hRead);
TK_EXPORT int TK_STDCALL QVH_CloseDevice(void* h);
TK_EXPORT int TK_STDCALL QVH_GetDevInfo(void* h, uint8_t* info);

/* RA5131A sensor calls. */
TK_EXPORT int TK_STDCALL QVH_RA5131A_GetImgSrc(void* h, uint8_t* frame);     /* 6912 bytes */
TK_EXPORT int TK_STDCALL QVH_RA5131A_GetAdjustImg(void* h, uint8_t* record); /* 6934 bytes */
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_GetAdjData0(void* h, uint8_t* out, int* len); /* 6932 */
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_SetLmt0(void* h, int value);
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_GetAdjData1(void* h, uint8_t* out, int* len); /* 6936 */
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_SetAdjData1(void* h, const uint8_t* data, int n);

/* VE5111A grey capture (9216 bytes), texture test, BMP files, program path. */
TK_EXPORT int TK_STDCALL QVH_G_GetImg(void* h, uint8_t* image);
TK_EXPORT int TK_STDCALL QVH_G_GetAdjImg(int unused);
TK_EXPORT int TK_STDCALL QVH_JudgeFinger(int w, int h, const uint8_t* image, uint8_t* rangeCount,
                                         uint8_t* darkCount, int minBlocks);
TK_EXPORT int TK_STDCALL QVH_SetImhData2BMP(const char* path, const uint8_t* data, int width, int height);
TK_EXPORT int TK_STDCALL QVH_GetImgDataFromBMP(const char* path, uint8_t* data, int* width, int* height);
TK_EXPORT int TK_STDCALL QVH_GetPathName(char* out, int kind);

#ifdef __cplusplus
}
#endif

#endif /* SENSORLINK_SENSORLINK_H */
