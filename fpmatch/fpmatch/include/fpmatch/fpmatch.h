// FpMatch: the fingerprint algorithm library (libFpMatch.so). Plain C exports; all state lives in
// one process-wide configuration, so calls must never overlap.
#pragma once

#include <stdint.h>

#include "platform/export.h"

#ifdef FPMATCH_BUILD
#define FPMATCH_API TK_EXPORT
#else
#define FPMATCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of the exports.
enum {
    FPM_OK = 0,
    FPM_FEW_KEYPOINTS = 101,    // fewer than 30 keypoint records
    FPM_NOT_STORED = 102,       // EnrollFinger: the template took nothing (full, or sample unfit)
    FPM_SAME_POSITION = 103,    // the sample lies where the last slot lies
    FPM_ALREADY_ENROLLED = 104, // the sample matches a slot already in the template
    FPM_NO_FINGER = 201,        // flat frame or coverage below the threshold
    FPM_BAD_BUFFER = 301,       // feature buffer (or template) missing or too small
    FPM_SCORE_LOW = 61,
    FPM_SCORE_MID = 81,
    FPM_SCORE_HIGH = 100,
};

// Sizes the exports report.
enum {
    FPM_FEATURE_SIZE = 6400,
    FPM_TEMPLATE_SIZE = 640000,
};

FPMATCH_API int TK_STDCALL ExtractFinger(const uint8_t* raw, int width, int height, uint8_t* features,
                                         int* feature_size);
FPMATCH_API int TK_STDCALL EnrollFinger(const uint8_t* features, int feature_size, int width, int height,
                                        uint8_t* templ, int* template_size, int first_sample, void* work);
FPMATCH_API int TK_STDCALL MatchFinger(const uint8_t* raw, int width, int height, const uint8_t* features,
                                       int feature_size, uint8_t* templ, int* template_size);
FPMATCH_API int TK_STDCALL JudgeFinger(int width, int height, const uint8_t* raw);
FPMATCH_API int TK_STDCALL JudgeFinger_EnrolandMatch(int width, int height, const uint8_t* raw);
FPMATCH_API int TK_STDCALL rud_fps_image_16bit8(const uint8_t* raw, uint8_t* image, int unused);
FPMATCH_API int TK_STDCALL rud_fps_image_normalizing(const uint16_t* image16, uint8_t* image, int unused);
FPMATCH_API int TK_STDCALL rud_fps_image_code(const uint16_t* source, uint16_t* destination, int count);
FPMATCH_API void TK_STDCALL rud_fps_saveadjust(const uint8_t* raw);
FPMATCH_API void TK_STDCALL rud_fps_saveadjust2(const uint8_t* raw, int count, const uint16_t* defects);
FPMATCH_API void TK_STDCALL rud_fps_saveadjustround(const uint16_t* gains);
FPMATCH_API int TK_STDCALL rud_fps_set_sensor_area(int coverage_threshold, int unused2, int unused3,
                                                   int unused4, int unused5, int move, int cut_method);
FPMATCH_API int TK_STDCALL rud_fps_set_template(int max_fingers, int enroll_count, int templates_per_finger,
                                                int same_position);
FPMATCH_API int TK_STDCALL rud_fps_set_template_path(const char* folder);
FPMATCH_API int TK_STDCALL rud_fps_set_version(int image_key, char* version, int sensor_type);
FPMATCH_API int TK_STDCALL rud_fps_alg_init(void);
FPMATCH_API int TK_STDCALL rud_fps_write_template(void);
FPMATCH_API void TK_STDCALL rud_fps_alg_remove(void);
FPMATCH_API int TK_STDCALL rud_fps_remove_template(void);

#ifdef __cplusplus
}
#endif
