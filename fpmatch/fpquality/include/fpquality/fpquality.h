/* FpQuality: the production tests of a module's sensor (libFpQuality.so). SensorBench calls them
 * while it calibrates a module with and without the glue block on the sensor.
 *
 * Both exports keep no state, allocate nothing and work on local arrays; they take RA5131A
 * captures of 72 rows by 64 columns only and refuse every other size before they read or write
 * anything. Frames are packed FpRawImage bytes in the sensor's read-out order; register samples
 * are ten 16-bit values in host order (the module sends them big-endian). */
#ifndef FPQUALITY_H
#define FPQUALITY_H

#include <stdint.h>

#include "platform/export.h"

#ifdef FPQUALITY_BUILD
#define FPQUALITY_API TK_EXPORT
#else
#define FPQUALITY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of rud_get_adjustdata (only the low byte is defined). */
#define FPQ_ADJUST_PASS 1
#define FPQ_ADJUST_FAIL 255

/* rud_get_adjustdata output: four 16-bit values. */
#define FPQ_ADJUST_LMT0 0
#define FPQ_ADJUST_TOP 1
#define FPQ_ADJUST_MIDDLE 2
#define FPQ_ADJUST_BOTTOM 3
#define FPQ_ADJUST_OUTPUTS 4

/* Results of rud_finger_quality_judge. */
#define QJ_OK 0x55                /* the captures pass */
#define QJ_BAD_CHECK 0x5500       /* a check pair of the OTP bytes fails the sensor's check rule */
#define QJ_BAD_LEVEL 0xFF00       /* mean of the capture without block outside 1500..3100 */
#define QJ_BAD_MEAN 0xAA00        /* mean of the difference image outside 2500..4000 */
#define QJ_TOO_MANY_DEFECTS 0xAA11 /* more than 10 defective pixels */
#define QJ_DEFECT_LINE 0xAA22     /* 10 or more defective pixels in one row or one column */
#define QJ_DEFECT_CLUSTER 0xAA33  /* three defects (in column order) within 12 columns and 12 rows */
#define QJ_BAD_SIZE 0xFFFF        /* not a 72 x 64 capture, or an argument missing: nothing done */

/* The defect list: up to 64 entries of two bytes, column + 1 then row + 1 (column order). */
#define FPQ_DEFECT_LIST_ENTRIES 64
#define FPQ_DEFECT_LIST_BYTES (2 * FPQ_DEFECT_LIST_ENTRIES)

/* The first finger-detect threshold (LMT0) from a gain-check capture of the empty sensor, and
 * whether the capture's middle level agrees with its register samples.
 * out[FPQ_ADJUST_OUTPUTS]: LMT0, then the top, middle and bottom window levels.
 * Result: FPQ_ADJUST_PASS or FPQ_ADJUST_FAIL (also for a refused size; out is then untouched). */
FPQUALITY_API uint8_t TK_STDCALL rud_get_adjustdata(uint16_t rows, uint16_t columns, const uint8_t* frame,
                                                   const uint16_t* samples, uint16_t* out);

/* Judges the captures without and with the glue block: the OTP check bytes (4), the levels, the
 * defective pixels, and the second finger-detect threshold (LMT1).
 * Writes, in this order and only as far as the judge gets: *lmt1; the defect list entries as they
 * are found (defect_list holds FPQ_DEFECT_LIST_BYTES); *defect_count. When the judge gets past the
 * count and line tests the listed entries are left sorted by column.
 * Result: one of the QJ_ codes. */
FPQUALITY_API uint16_t TK_STDCALL rud_finger_quality_judge(uint16_t rows, uint16_t columns,
                                                           const uint8_t* frame_without_block,
                                                           const uint8_t* frame_with_block,
                                                           const uint16_t* samples_without_block,
                                                           const uint16_t* samples_with_block,
                                                           uint16_t* defect_count, uint8_t* defect_list,
                                                           uint16_t* lmt1, const uint8_t* check_bytes);

#ifdef __cplusplus
}
#endif

#endif /* FPQUALITY_H */
