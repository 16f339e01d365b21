// Small helpers of FpMatch's tests: a fixture that starts from the load-time configuration, and
// raw frames built from samples in column order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fp_formats.h"
#include "fpmatch/fpmatch.h"
#include "fpmatch_testing.h"

namespace fpm_test {

class Clean : public ::testing::Test {
protected:
    void SetUp() override { fpm_reset_for_tests(); }
    void TearDown() override { fpm_reset_for_tests(); }
};

// Packs an RA5131A frame given in column order (rows of 64) as the sensor sends it.
inline std::vector<uint8_t> pack_columns(const std::vector<uint16_t>& columns)
{
    std::vector<uint16_t> readout(columns.size());
    fp_columns_to_readout(columns.data(), readout.data(), columns.size() / FP_READOUT_ROW);
    std::vector<uint8_t> raw(FP_RAW_BYTES(columns.size()));
    fp_pack12(readout.data(), raw.data(), readout.size());
    return raw;
}

// Packs samples as they are (plain order).
inline std::vector<uint8_t> pack_plain(const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> raw(FP_RAW_BYTES(samples.size()));
    fp_pack12(samples.data(), raw.data(), samples.size());
    return raw;
}

inline std::vector<uint8_t> uniform_frame(uint16_t value, std::size_t pixels = FP_RA5131A_PIXELS)
{
    return pack_plain(std::vector<uint16_t>(pixels, value));
}

// Stores an empty-sensor frame of `background` everywhere and the all-0xFF gain frame the
// callers without a gain frame pass.
inline void store_flat_calibration(uint16_t background, std::size_t pixels = FP_RA5131A_PIXELS)
{
    rud_fps_saveadjust(uniform_frame(background, pixels).data());
    const std::vector<uint8_t> ff(FP_RAW_BYTES(pixels), 0xFF);
    rud_fps_saveadjust2(ff.data(), 0, nullptr);
}

}  // namespace fpm_test
