/*
 * The sizes and offsets that the module protocol (module_protocol.h) and the fingerprint layouts
 * (fp_formats.h) both state, tied together: a change to one side that the other does not follow
 * stops the build. Included by one C and one C++ unit so that both languages check them.
 */
#ifndef MODULE_LAYOUT_TIES_H
#define MODULE_LAYOUT_TIES_H

#include "fp_formats.h"
#include "module_protocol.h"

/* The sensor frame. */
MP_STATIC_ASSERT(MP_FRAME_ROWS == FP_RA5131A_ROWS, "frame rows");
MP_STATIC_ASSERT(MP_FRAME_COLS == FP_RA5131A_COLUMNS, "frame columns");
MP_STATIC_ASSERT(MP_FRAME_SIZE == FP_RAW_IMAGE_BYTES, "packed frame size");
MP_STATIC_ASSERT(MP_ADJUST_IMAGE_SIZE == FP_ADJUST_IMAGE_BYTES, "AdjustImage size");
MP_STATIC_ASSERT(CALIB_RECORD_ADJUST_IMAGE + MP_ADJUST_IMAGE_SIZE == CALIB_RECORD_DEFECT_COUNT,
                 "the calibration record's defect count follows its AdjustImage");

/* The calibration captures: frame, register samples, OTP check bytes. */
MP_STATIC_ASSERT(MP_REG_SAMPLES_OFFSET == FP_ADJDATA0_SAMPLES_OFFSET, "register samples offset");
MP_STATIC_ASSERT(MP_REG_SAMPLES_OFFSET == FP_ADJDATA1_SAMPLES_OFFSET, "register samples offset");
MP_STATIC_ASSERT(MP_REG_SAMPLE_COUNT == FP_REGISTER_SAMPLES, "register sample count");
MP_STATIC_ASSERT(MP_REG_SAMPLES_SIZE == 2 * FP_REGISTER_SAMPLES, "register samples size");
MP_STATIC_ASSERT(MP_ADJ_DATA0_SIZE == FP_ADJDATA0_BYTES, "AdjData0 size");
MP_STATIC_ASSERT(MP_OTP_OFFSET == FP_ADJDATA1_CHECK_OFFSET, "OTP bytes offset");
MP_STATIC_ASSERT(MP_OTP_SIZE == FP_CHECK_BYTES, "OTP bytes");
MP_STATIC_ASSERT(MP_ADJ_DATA1_SIZE == FP_ADJDATA1_BYTES, "AdjData1 size");

/* The replies that carry them, each with its trailing status or finger byte. */
MP_STATIC_ASSERT(MP_REPLY_GET_IMAGE == FP_RAW_IMAGE_BYTES + 1, "image reply");
MP_STATIC_ASSERT(MP_FINGER_BYTE_OFFSET == FP_ADJDATA0_BYTES, "finger byte after AdjData0");
MP_STATIC_ASSERT(MP_REPLY_GAIN_JUDGE == FP_ADJDATA0_BYTES + 1, "gain-check reply");
MP_STATIC_ASSERT(MP_REPLY_GET_IMAGE_EXT == FP_ADJDATA1_BYTES + 1, "extended image reply");

#endif
