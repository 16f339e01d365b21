// SensorLink's exported names.
#include "devlink/devlink.h"
#include "imaging/imaging.h"
#include "sensor_calls.h"
#include "sensorlink/sensorlink.h"

extern "C" {

// The four device calls forward to DevLink's QV_ calls unchanged, so their handle rules, results
// and debug lines are DevLink's.
TK_EXPORT int TK_STDCALL QVH_OpenDevice(int index, void** out) { return QV_OpenDevice(index, out); }
TK_EXPORT int TK_STDCALL QVH_OpenDeviceDIY(void** out, void* hWrite, void* hRead) {
  return QV_OpenDeviceDIY(out, hWrite, hRead);
}
TK_EXPORT int TK_STDCALL QVH_CloseDevice(void* h) { return QV_CloseDevice(h); }
TK_EXPORT int TK_STDCALL QVH_GetDevInfo(void* h, uint8_t* info) { return QV_GetDevInfo(h, info); }

// The sensor calls run SensorLink's own sensorlink:: functions; these exported names are what a
// program linked against SensorLink gets in place of DevLink's older exports of the same names.
TK_EXPORT int TK_STDCALL QVH_RA5131A_GetImgSrc(void* h, uint8_t* frame) { return sensorlink::get_img_src(h, frame); }
TK_EXPORT int TK_STDCALL QVH_RA5131A_GetAdjustImg(void* h, uint8_t* record) {
  return sensorlink::get_adjust_img(h, record);
}
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_GetAdjData0(void* h, uint8_t* out, int* len) {
  return sensorlink::get_adj_data0(h, out, len);
}
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_SetLmt0(void* h, int value) { return sensorlink::set_lmt0(h, value); }
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_GetAdjData1(void* h, uint8_t* out, int* len) {
  return sensorlink::get_adj_data1(h, out, len);
}
TK_EXPORT int TK_STDCALL QVH_RA5131A_T_SetAdjData1(void* h, const uint8_t* data, int n) {
  return sensorlink::set_adj_data1(h, data, n);
}

TK_EXPORT int TK_STDCALL QVH_G_GetImg(void* h, uint8_t* image) { return sensorlink::g_get_img(h, image); }
// Takes no handle, sends nothing and reports success.
TK_EXPORT int TK_STDCALL QVH_G_GetAdjImg(int) { return 0; }
TK_EXPORT int TK_STDCALL QVH_JudgeFinger(int w, int h, const uint8_t* image, uint8_t* rangeCount,
                                         uint8_t* darkCount, int minBlocks) {
  return imaging::judge_finger(w, h, image, rangeCount, darkCount, minBlocks);
}
TK_EXPORT int TK_STDCALL QVH_SetImhData2BMP(const char* path, const uint8_t* data, int width, int height) {
  return imaging::bmp8_write(path, data, width, height);
}
TK_EXPORT int TK_STDCALL QVH_GetImgDataFromBMP(const char* path, uint8_t* data, int* width, int* height) {
  // QVH_BMP_MAX_PIXELS (65536, for example 256 x 256) is handed to the reader as its limit on
  // width x height, which is also the room data must have.
  return imaging::bmp8_read(path, data, width, height, QVH_BMP_MAX_PIXELS);
}
// The limit QVH_PATH_MAX (260) covers the NUL, so out needs that many bytes.
TK_EXPORT int TK_STDCALL QVH_GetPathName(char* out, int kind) { return imaging::program_path(out, kind, QVH_PATH_MAX); }

}  // extern "C"
