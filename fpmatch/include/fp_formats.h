/* Fingerprint data layouts shared by the module firmware, the algorithm library FpMatch, the
 * quality library FpQuality, the biometric adapter, the test programs and the simulated sensor.
 *
 * C11 and C++ alike, freestanding (stdint.h and stddef.h only), no allocation. Every multi-byte
 * field is read and written byte by byte, little-endian, so the layouts do not depend on the
 * host's alignment or byte order.
 */
#ifndef FP_FORMATS_H
#define FP_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- RA5131A sensor geometry -------------------------------------------------------------- */

#define FP_RA5131A_ROWS 72
#define FP_RA5131A_COLUMNS 64
#define FP_RA5131A_PIXELS (FP_RA5131A_ROWS * FP_RA5131A_COLUMNS) /* 4,608 */

/* ---- FpRawImage: a frame as the sensor delivers it ----------------------------------------- */
/* Samples of 12 bits, two in three bytes: for bytes b0, b1, b2 the first sample is
 * b0 * 16 + b1 / 16 and the second (b1 mod 16) * 256 + b2. Rows of 64 samples follow each other;
 * within a row the samples come in the sensor's read-out order (see fp_readout_index). */
#define FP_RAW_BYTES(pixels) ((pixels) * 3 / 2)
#define FP_RAW_IMAGE_BYTES FP_RAW_BYTES(FP_RA5131A_PIXELS) /* 6,912 */
#define FP_SAMPLE_MAX 4095

/* AdjustImage: an FpRawImage of the empty sensor, the background the algorithm subtracts. */
#define FP_ADJUST_IMAGE_BYTES FP_RAW_IMAGE_BYTES

/* ---- Calibration captures ------------------------------------------------------------------- */
#define FP_REGISTER_SAMPLES 10 /* 16-bit register samples, big-endian on the wire */
#define FP_CHECK_BYTES 4       /* sensor OTP bytes; bytes 0/2 and 1/3 form the two check pairs */

/* AdjData0: gain-check capture followed by its register samples. */
#define FP_ADJDATA0_FRAME_OFFSET 0
#define FP_ADJDATA0_SAMPLES_OFFSET FP_RAW_IMAGE_BYTES /* 6,912 */
#define FP_ADJDATA0_BYTES (FP_ADJDATA0_SAMPLES_OFFSET + 2 * FP_REGISTER_SAMPLES) /* 6,932 */

/* AdjData1: finger capture, its register samples and the four stored OTP bytes. */
#define FP_ADJDATA1_FRAME_OFFSET 0
#define FP_ADJDATA1_SAMPLES_OFFSET FP_RAW_IMAGE_BYTES            /* 6,912 */
#define FP_ADJDATA1_CHECK_OFFSET (FP_ADJDATA1_SAMPLES_OFFSET + 2 * FP_REGISTER_SAMPLES) /* 6,932 */
#define FP_ADJDATA1_BYTES (FP_ADJDATA1_CHECK_OFFSET + FP_CHECK_BYTES) /* 6,936 */

/* Check pairs of the OTP bytes: the rule a genuine sensor's pairs satisfy, its checker
 * fp_check_bytes_valid and its maker fp_check_bytes_make are at the end of this file. */

/* ---- SensorSample: the sample inside a biometric record ------------------------------------- */
#define FP_SENSOR_SAMPLE_BYTES 13828
#define FP_SENSOR_SAMPLE_FRAME_OFFSET 0
#define FP_SENSOR_SAMPLE_ADJUST_OFFSET 6916
#define FP_SENSOR_SAMPLE_RESUME_MARKER 0x12345678u /* first u32 of a sample without a frame */

/* ---- FpGrayImage: one byte per pixel, row-major, 255 = empty sensor -------------------------- */
#define FP_GRAY_IMAGE_BYTES FP_RA5131A_PIXELS /* 4,608 */

/* ---- FpKeypoint: one record of 16-bit words ------------------------------------------------- */
#define FP_KP_KIND 0       /* FP_KIND_BRIGHT or FP_KIND_DARK */
#define FP_KP_X 1          /* column in the padded image */
#define FP_KP_Y 2          /* row in the padded image */
#define FP_KP_ANGLE 3      /* degrees, 0..359 */
#define FP_KP_DESCRIPTOR 4 /* 16 values, mean 128 */
#define FP_KP_DESCRIPTOR_VALUES 16
#define FP_KIND_BRIGHT 64 /* centre brighter than its ring */
#define FP_KIND_DARK 128  /* centre darker than its ring */
#define FP_RECORD_SHORTS_NARROW 20 /* sensor types 31 and 41 */
#define FP_RECORD_SHORTS_WIDE 24   /* sensor types 11 and 12 */

/* ---- FpFeatureSet: header record, then the keypoint records from record 1 ---------------------- */
#define FP_FEATURE_BUFFER_BYTES 6400
#define FP_FS_COUNT 0          /* header short: number of keypoint records */
#define FP_FS_KIND64_COUNT 1   /* header short: number of FP_KIND_BRIGHT records among them */
#define FP_FS_HEADER_CLEARED 18 /* shorts of the header cleared before it is filled */

/* ---- FpTemplate: 100 slots of 6,400 bytes; slot n (1-based) at (n - 1) * 6,400 ---------------- */
#define FP_SLOT_BYTES 6400
#define FP_SLOT_SHORTS (FP_SLOT_BYTES / 2)
#define FP_TEMPLATE_SLOTS 100
#define FP_TEMPLATE_USABLE_SLOTS 99
#define FP_TEMPLATE_BYTES (FP_TEMPLATE_SLOTS * FP_SLOT_BYTES) /* 640,000 */
#define FP_SLOT_ID 0          /* finger * 1000 + slot number; 0 = empty */
#define FP_SLOT_COUNT 1       /* record count */
#define FP_SLOT_KIND64_COUNT 2
#define FP_SLOT_NUMBER 3
#define FP_SLOT_REPLACEABLE 4
#define FP_SLOT_TOUCHED 5
#define FP_SLOT_SENSOR_TYPE 6
/* The keypoint records of a slot start at short 2 * record shorts. */
#define FP_SLOT_RECORDS_SHORT(record_shorts) (2 * (record_shorts))

/* ---- 16-bit words in byte buffers ----------------------------------------------------------- */

static inline int16_t fp_get_i16(const uint8_t *bytes, size_t index)
{
    uint16_t v = (uint16_t)(bytes[2 * index] | ((uint16_t)bytes[2 * index + 1] << 8));
    return (int16_t)v;
}

static inline void fp_set_i16(uint8_t *bytes, size_t index, int value)
{
    uint16_t v = (uint16_t)value;
    bytes[2 * index] = (uint8_t)(v & 0xFF);
    bytes[2 * index + 1] = (uint8_t)(v >> 8);
}

/* ---- 12-bit packing ------------------------------------------------------------------------- */

/* Unpacks `samples` (even) samples from samples * 3 / 2 packed bytes. */
static inline void fp_unpack12(const uint8_t *packed, uint16_t *out, size_t samples)
{
    size_t i;
    for (i = 0; i + 1 < samples; i += 2) {
        const uint8_t *b = packed + i / 2 * 3;
        out[i] = (uint16_t)(b[0] * 16 + b[1] / 16);
        out[i + 1] = (uint16_t)((b[1] % 16) * 256 + b[2]);
    }
}

/* Packs `samples` (even) samples, each taken modulo 4096, into samples * 3 / 2 bytes. */
static inline void fp_pack12(const uint16_t *in, uint8_t *packed, size_t samples)
{
    size_t i;
    for (i = 0; i + 1 < samples; i += 2) {
        unsigned s0 = in[i] & 0xFFFu;
        unsigned s1 = in[i + 1] & 0xFFFu;
        uint8_t *b = packed + i / 2 * 3;
        b[0] = (uint8_t)(s0 >> 4);
        b[1] = (uint8_t)(((s0 & 0xFu) << 4) | (s1 >> 8));
        b[2] = (uint8_t)(s1 & 0xFFu);
    }
}

/* ---- RA5131A read-out order ----------------------------------------------------------------- */
/* Within a row of 64 samples the sensor sends the 8 x 8 blocks transposed: stored sample 8l + k
 * is column 8k + l (k, l = 0..7). The mapping is its own inverse. */
#define FP_READOUT_ROW 64

static inline size_t fp_readout_index(size_t column)
{
    return 8 * (column % 8) + column / 8;
}

/* Puts rows of 64 samples in read-out order into column order (out[r][8k + l] = in[r][8l + k]).
 * The row-0 repair of the algorithm is not part of this. */
static inline void fp_readout_to_columns(const uint16_t *in, uint16_t *out, size_t rows)
{
    size_t r, c;
    for (r = 0; r < rows; ++r)
        for (c = 0; c < FP_READOUT_ROW; ++c)
            out[r * FP_READOUT_ROW + c] = in[r * FP_READOUT_ROW + fp_readout_index(c)];
}

/* The reverse: rows in column order into the order the sensor sends them. */
static inline void fp_columns_to_readout(const uint16_t *in, uint16_t *out, size_t rows)
{
    size_t r, c;
    for (r = 0; r < rows; ++r)
        for (c = 0; c < FP_READOUT_ROW; ++c)
            out[r * FP_READOUT_ROW + fp_readout_index(c)] = in[r * FP_READOUT_ROW + c];
}

/* ==== Check pairs of the sensor's OTP bytes ================================================== */
/* A genuine RA5131A carries four bytes at OTP address 0x194; the module copies them into its
 * calibration area and returns them at the end of every AdjData1 capture. Bytes 0 and 2 form one
 * check pair, bytes 1 and 3 the other. In a valid pair the second byte is the first one rotated
 * left by three bits, complemented and XORed with FP_CHECK_PAIR_MASK, so neither an erased OTP
 * (all 0xFF) nor a blank one (all 0x00) passes. The quality judge tests the bytes with
 * fp_check_bytes_valid; a simulated sensor makes its OTP bytes with fp_check_bytes_make. */
#define FP_CHECK_PAIR_MASK 0x5Au

/* The second byte of the valid check pair whose first byte is `first`. */
static inline uint8_t fp_check_pair_second(uint8_t first)
{
    uint8_t rotated = (uint8_t)((first << 3) | (first >> 5));
    return (uint8_t)(~rotated ^ FP_CHECK_PAIR_MASK);
}

/* 1 when both check pairs of the four OTP bytes are valid, else 0. */
static inline int fp_check_bytes_valid(const uint8_t check[FP_CHECK_BYTES])
{
    return check[2] == fp_check_pair_second(check[0]) && check[3] == fp_check_pair_second(check[1]);
}

/* Writes four valid OTP check bytes whose bytes 0 and 1 are `first0` and `first1`. */
static inline void fp_check_bytes_make(uint8_t first0, uint8_t first1, uint8_t check[FP_CHECK_BYTES])
{
    check[0] = first0;
    check[1] = first1;
    check[2] = fp_check_pair_second(first0);
    check[3] = fp_check_pair_second(first1);
}

#ifdef __cplusplus
}
#endif

#endif /* FP_FORMATS_H */
