// FpQuality's two exports, each the pipeline of its test.
#include <cstdlib>

#include "fpquality/fpquality.h"
#include "quality.h"

using namespace fpq;

extern "C" FPQUALITY_API uint8_t TK_STDCALL rud_get_adjustdata(uint16_t rows, uint16_t columns, const uint8_t* frame,
                                                              const uint16_t* samples, uint16_t* out)
{
    // Every argument is checked before anything is written, so a refused call leaves `out` as it
    // was.
    if (!size_accepted(rows, columns) || !frame || !samples || !out)
        return FPQ_ADJUST_FAIL;

    uint16_t stored[kPixels];
    fp_unpack12(frame, stored, kPixels);
    const uint16_t top = window_level(stored, kTopWindowRow);
    const uint16_t middle = window_level(stored, kMiddleWindowRow);
    const uint16_t bottom = window_level(stored, kBottomWindowRow);
    // All four outputs are written before the register check, so they hold the levels even when
    // the result is a failure.
    out[FPQ_ADJUST_LMT0] = first_threshold(top, middle, bottom);
    out[FPQ_ADJUST_TOP] = top;
    out[FPQ_ADJUST_MIDDLE] = middle;
    out[FPQ_ADJUST_BOTTOM] = bottom;

    // The middle level passes when within 50 of the register level. For example, a register mean
    // of 64063 gives 1023 - (65535 - 64063) / 64 = 1023 - 23 = 1000.
    const int expected = register_level(middle_mean(samples));
    return std::abs(middle - expected) <= kRegisterTolerance ? FPQ_ADJUST_PASS : FPQ_ADJUST_FAIL;
}

extern "C" FPQUALITY_API uint16_t TK_STDCALL rud_finger_quality_judge(
    uint16_t rows, uint16_t columns, const uint8_t* frame_without_block, const uint8_t* frame_with_block,
    const uint16_t* samples_without_block, const uint16_t* samples_with_block, uint16_t* defect_count,
    uint8_t* defect_list, uint16_t* lmt1, const uint8_t* check_bytes)
{
    if (!size_accepted(rows, columns) || !frame_without_block || !frame_with_block || !samples_without_block ||
        !samples_with_block || !defect_count || !defect_list || !lmt1 || !check_bytes)
        return QJ_BAD_SIZE;

    // The check bytes are judged before `*lmt1` is written, so QJ_BAD_CHECK leaves every output
    // untouched.
    if (!fp_check_bytes_valid(check_bytes))
        return QJ_BAD_CHECK;

    *lmt1 = second_threshold(middle_mean(samples_without_block), middle_mean(samples_with_block));

    uint16_t without_block[kPixels];
    fp_unpack12(frame_without_block, without_block, kPixels);
    const uint32_t level = frame_mean(without_block);
    if (level < kLevelMin || level > kLevelMax)
        return QJ_BAD_LEVEL;

    // D := B + 4095 - A, in stored order.
    uint16_t difference[kPixels];
    fp_unpack12(frame_with_block, difference, kPixels);
    for (int i = 0; i < kPixels; ++i)
        difference[i] = static_cast<uint16_t>(difference[i] + FP_SAMPLE_MAX - without_block[i]);
    const uint32_t mean = frame_mean(difference);
    if (mean < kMeanMin || mean > kMeanMax)
        return QJ_BAD_MEAN;

    // The count is stored before the verdict; the verdict may reorder the listed entries by
    // column.
    const DefectScan scan = scan_defects(difference, defect_list);
    *defect_count = scan.count;
    return defect_verdict(scan, defect_list);
}
