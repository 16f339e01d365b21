// SensorLink's sensor calls, by their own names inside the library (the exported names, which
// DevLink shares, are only the thin shims of exports.cpp).
#pragma once

#include <cstdint>

namespace sensorlink {

int get_img_src(void* h, uint8_t* frame);
int get_adjust_img(void* h, uint8_t* record);
int get_adj_data0(void* h, uint8_t* out, int* len);
int set_lmt0(void* h, int value);
int get_adj_data1(void* h, uint8_t* out, int* len);
int set_adj_data1(void* h, const uint8_t* data, int n);
int g_get_img(void* h, uint8_t* image);

}  // namespace sensorlink
