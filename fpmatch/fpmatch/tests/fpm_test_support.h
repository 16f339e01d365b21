// Small helpers of FpMatch's tests: a fixture that starts from the load-time configuration, and
// raw frames built from samples in column order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compare.h"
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

// `n` keypoint records, the first `bright` of kind 64, with spread positions and angles and
// distinct pseudo-random descriptors.
inline fpm::Records make_records(int n, int bright, uint32_t seed = 1, uint32_t shorts = 20)
{
    fpm::Records r;
    r.shorts = shorts;
    r.values.assign(static_cast<std::size_t>(n) * shorts, 0);
    uint32_t x = seed;
    for (int i = 0; i < n; ++i) {
        r.at(i, FP_KP_KIND) = static_cast<int16_t>(i < bright ? FP_KIND_BRIGHT : FP_KIND_DARK);
        r.at(i, FP_KP_X) = static_cast<int16_t>(8 + (i * 13) % 54);
        r.at(i, FP_KP_Y) = static_cast<int16_t>(8 + (i * 29) % 62);
        r.at(i, FP_KP_ANGLE) = static_cast<int16_t>((i * 37) % 360);
        for (uint32_t k = FP_KP_DESCRIPTOR; k < shorts; ++k) {
            x = x * 1664525u + 1013904223u;
            r.at(i, k) = static_cast<int16_t>((x >> 24) & 0xFF);
        }
    }
    return r;
}

// A feature buffer holding the records (header record 0, then the records).
inline std::vector<uint8_t> features_of(const fpm::Records& r, int kind64)
{
    std::vector<uint8_t> f(FP_FEATURE_BUFFER_BYTES, 0);
    fp_set_i16(f.data(), FP_FS_COUNT, static_cast<int>(r.size()));
    fp_set_i16(f.data(), FP_FS_KIND64_COUNT, kind64);
    for (std::size_t i = 0; i < r.values.size(); ++i)
        fp_set_i16(f.data(), r.shorts + i, r.values[i]);
    return f;
}

// The records moved by (dx, dy).
inline fpm::Records shifted(fpm::Records r, int dx, int dy)
{
    for (uint32_t k = 0; k < r.size(); ++k) {
        r.at(k, FP_KP_X) = static_cast<int16_t>(r.at(k, FP_KP_X) + dx);
        r.at(k, FP_KP_Y) = static_cast<int16_t>(r.at(k, FP_KP_Y) + dy);
    }
    return r;
}

}  // namespace fpm_test
