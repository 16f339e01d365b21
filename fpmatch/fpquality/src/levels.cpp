// Levels and thresholds: register means, frame means, window levels, LMT0 and LMT1.
#include <algorithm>

#include "quality.h"

namespace fpq {

uint16_t middle_mean(const uint16_t samples[FP_REGISTER_SAMPLES])
{
    uint32_t sum = 0;
    uint16_t lowest = samples[0], highest = samples[0];
    for (int i = 0; i < FP_REGISTER_SAMPLES; ++i) {
        sum += samples[i];
        lowest = std::min(lowest, samples[i]);
        highest = std::max(highest, samples[i]);
    }
    return static_cast<uint16_t>((sum - lowest - highest) / (FP_REGISTER_SAMPLES - 2));
}

uint32_t frame_mean(const uint16_t* samples)
{
    uint32_t sum = 0;
    for (int i = 0; i < kPixels; ++i)
        sum += samples[i];
    return sum / kPixels;
}

uint16_t window_level(const uint16_t* samples, int first_row)
{
    uint32_t sum = 0;
    for (int r = first_row; r < first_row + kWindowSize; ++r)
        for (int i = kWindowFirstSample; i < kWindowFirstSample + kWindowSize; ++i)
            sum += samples[r * kColumns + i];
    return static_cast<uint16_t>(sum / kWindowDivisor);
}

uint16_t first_threshold(uint16_t top, uint16_t middle, uint16_t bottom)
{
    // A dead or disconnected sensor reads below the offset; its threshold is 0, not a wrapped
    // value near 65535.
    const int level = (top + middle + bottom) / 3;
    return static_cast<uint16_t>(std::max(level - kLmt0Offset, 0) * kLmt0Scale);
}

int register_level(uint16_t middle_mean) { return 1023 - (65535 - middle_mean) / 64; }

uint16_t second_threshold(uint16_t a, uint16_t b)
{
    // In tenths: 10a - 3(a - b), with a signed difference. A capture with block whose registers
    // read above those without it gives a threshold above a, never a wrapped one.
    const int64_t tenths = 10 * int64_t{a} - 3 * (int64_t{a} - int64_t{b});
    int64_t whole = tenths / 10;
    const int64_t rest = tenths % 10;  // tenths is 7a + 3b, never negative
    if (rest > 5 || (rest == 5 && whole % 2 != 0))
        ++whole;
    return static_cast<uint16_t>(std::clamp<int64_t>(whole, 0, 0xFFFF));
}

}  // namespace fpq
