// Frames: unpacking with the read-out reorder and row-0 repair, calibration, defect repair and the
// three 8-bit conversions.
#include <gtest/gtest.h>

#include <vector>

#include "config.h"
#include "fpm_test_support.h"
#include "frame.h"

namespace {

using fpm_test::Clean;
using fpm_test::pack_plain;
using fpm_test::store_flat_calibration;
using fpm_test::uniform_frame;

constexpr int kRows = FP_RA5131A_ROWS, kCols = FP_RA5131A_COLUMNS;

class Unpacking : public Clean {};

TEST_F(Unpacking, ReordersColumnsAndRepairsRowZero)
{
    // Stored (read-out order) sample s of row r holds r * 64 + s.
    std::vector<uint16_t> stored(FP_RA5131A_PIXELS);
    for (int r = 0; r < kRows; ++r)
        for (int s = 0; s < kCols; ++s)
            stored[r * kCols + s] = static_cast<uint16_t>(r * kCols + s);
    std::vector<uint16_t> frame(FP_RA5131A_PIXELS);
    fpm::unpack(pack_plain(stored).data(), frame.data(), true);

    // Rows from 1 on: column c holds stored sample 8 (c mod 8) + c div 8, untouched.
    const std::pair<int, int> column_to_stored[] = {{0, 0}, {1, 8}, {8, 1}, {63, 63}, {9, 9}, {57, 15}};
    for (int r : {1, 2, 63})  // r * 64 + s stays within 12 bits
        for (auto [c, s] : column_to_stored)
            EXPECT_EQ(frame[r * kCols + c], r * kCols + s) << "row " << r << " column " << c;

    // Row 0: the first two columns of every block are replaced, rounding halves up.
    struct Repair {
        int column, value;
    };
    const Repair row0[] = {
        {0, 64},   // := row 1, column 0
        {1, 44},   // (16 + 72 + 1) / 2
        {8, 61},   // (row 1 col 8 = 65, col 7 = 56, + 1) / 2: the +1 rounds 60.5 up
        {9, 45},   // (17 + 73 + 1) / 2
        {56, 67},  // (71 + 62 + 1) / 2
        {57, 51},  // (23 + 79 + 1) / 2
        {2, 16},   // not repaired
        {7, 56},
        {63, 63},
    };
    for (const Repair& r : row0)
        EXPECT_EQ(frame[r.column], r.value) << "row 0 column " << r.column;
}

TEST_F(Unpacking, PlainUnpackingKeepsTheOrder)
{
    std::vector<uint16_t> stored(FP_RA5131A_PIXELS);
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<uint16_t>(i % 4096);
    std::vector<uint16_t> frame(FP_RA5131A_PIXELS);
    fpm::unpack(pack_plain(stored).data(), frame.data(), false);
    EXPECT_EQ(frame, stored);
}

class Calibration : public Clean {};

TEST_F(Calibration, EdgeGainsWithTheLastTestWinning)
{
    store_flat_calibration(3000);
    std::vector<uint16_t> out(FP_RA5131A_PIXELS);
    ASSERT_EQ(fpm::calibrate(uniform_frame(2000).data(), out.data()), 0);
    struct Case {
        int row, column, value;
    };
    const Case cases[] = {
        {30, 30, 3095},  // interior: 4095 - 1000
        {0, 10, 2867},   // row 0 gain 1258
        {3, 30, 3086},   // row 3 gain 1034
        {68, 30, 3076},  // first of the last four rows, gain 1044
        {71, 10, 2809},  // last row, gain 1317
        {10, 0, 2870},   // column 0 gain 1255
        {10, 63, 2844},  // last column gain 1282
        {0, 0, 2870},    // corner: the column's gain wins over the row's
        {71, 63, 2844},
        {71, 2, 3068},   // column 2 gain 1052 over row gain 1317
    };
    for (const Case& c : cases)
        EXPECT_EQ(out[c.row * kCols + c.column], c.value) << c.row << "," << c.column;
}

TEST_F(Calibration, SampleAboveBackgroundIsEmptyAndLargeDifferencesClipToZero)
{
    store_flat_calibration(3000);
    std::vector<uint16_t> out(FP_RA5131A_PIXELS);
    ASSERT_EQ(fpm::calibrate(uniform_frame(3100).data(), out.data()), 0);
    EXPECT_EQ(out[0], 4095);
    EXPECT_EQ(out[30 * kCols + 30], 4095);

    store_flat_calibration(4095);
    ASSERT_EQ(fpm::calibrate(uniform_frame(0).data(), out.data()), 0);
    EXPECT_EQ(out[0], 0);               // 4095 - 4095 * 1255 / 1024 < 0
    EXPECT_EQ(out[30 * kCols + 30], 0); // 4095 - 4095
}

TEST_F(Calibration, NeedsBothStoredFramesAtTheCurrentPixelCount)
{
    std::vector<uint16_t> out(FP_RA5131A_PIXELS, 7);
    const auto raw = uniform_frame(2000);
    EXPECT_EQ(fpm::calibrate(raw.data(), out.data()), 61);
    EXPECT_EQ(fpm::config().last_error, 61);
    rud_fps_saveadjust(uniform_frame(3000).data());
    EXPECT_EQ(fpm::calibrate(raw.data(), out.data()), 61);  // gain frame still missing
    EXPECT_EQ(out[0], 7);                                    // untouched
    const std::vector<uint8_t> ff(FP_RAW_IMAGE_BYTES, 0xFF);
    rud_fps_saveadjust2(ff.data(), 0, nullptr);
    EXPECT_EQ(fpm::calibrate(raw.data(), out.data()), 0);
    EXPECT_EQ(fpm::config().last_error, 0);

    // Frames stored for 4,608 pixels do not serve the 56-row type (3,584 pixels), nor the other
    // way round after storing again.
    rud_fps_set_version(0, nullptr, 41);
    EXPECT_EQ(fpm::calibrate(raw.data(), out.data()), 61);
    store_flat_calibration(3000, 56 * 64);
    EXPECT_EQ(fpm::calibrate(raw.data(), out.data()), 0);
    rud_fps_set_version(0, nullptr, 31);
    EXPECT_EQ(fpm::calibrate(raw.data(), out.data()), 61);
}

class WideTypes : public Clean {};

TEST_F(WideTypes, Type12XorsEachRowWithRowPlusKey)
{
    rud_fps_set_version(0x0100, nullptr, 12);
    std::vector<uint16_t> f(96 * 96, 0x0FF0);
    std::vector<uint16_t> words(96);
    fpm::unscramble(f.data(), words.data());
    EXPECT_EQ(f[0], 0x0FF0 ^ 0x0100);
    EXPECT_EQ(f[3 * 96 + 50], 0x0FF0 ^ 0x0103);
    EXPECT_EQ(f[95 * 96 + 95], 0x0FF0 ^ 0x015F);
}

TEST_F(WideTypes, Type11XorsWithARowWordFromTheEndSamples)
{
    rud_fps_set_version(0x1237, nullptr, 11);
    std::vector<uint16_t> f(128 * 66, 0x0333);
    f[5 * 66 + 0] = 0x0A5;   // low nibble 5
    f[5 * 66 + 63] = 0x00C;  // low nibble 12
    std::vector<uint16_t> words(128);
    fpm::unscramble(f.data(), words.data());
    // w = key ^ ((5 * 16 + 12) * 16) = 0x1237 ^ 0x05C0 = 0x17F7
    EXPECT_EQ(words[5], 0x17F7);
    EXPECT_EQ(f[5 * 66 + 1], 0x0333 ^ 0x17F7);
    EXPECT_EQ(f[5 * 66 + 65], 0x0333 ^ 0x17F7);  // columns past 63 take the full word
    EXPECT_EQ(f[5 * 66 + 0], 0x0A5 ^ 0x17F0);
    EXPECT_EQ(f[5 * 66 + 63], 0x00C ^ 0x17F0);
    // Row 0: both end nibbles 3: w = key ^ ((3 * 16 + 3) * 16) = 0x1237 ^ 0x0330
    EXPECT_EQ(words[0], 0x1237 ^ 0x0330);
}

TEST_F(WideTypes, GainFrameCalibration)
{
    rud_fps_set_version(0, nullptr, 12);
    const int pixels = 96 * 96;
    // Scrambled samples: the sensor XORs row r with r (key 0).
    auto scrambled = [&](uint16_t value) {
        std::vector<uint16_t> s(pixels);
        for (int i = 0; i < pixels; ++i)
            s[i] = static_cast<uint16_t>(value ^ (i / 96));
        return pack_plain(s);
    };
    struct Case {
        uint16_t background, gain, sample, value;
    };
    const Case cases[] = {
        {3000, 2048, 2000, 2095},  // e = 1000 * 2048 / 1024
        {3000, 1024, 3100, 4095},  // above the background
        {4094, 1024, 0, 1},        // e = 4094
        {4095, 1024, 0, 0},        // e = 4095 > 4094
        {4000, 4095, 2000, 0},     // e = 7998
    };
    for (const Case& c : cases) {
        rud_fps_saveadjust(uniform_frame(c.background, pixels).data());
        rud_fps_saveadjust2(uniform_frame(c.gain, pixels).data(), 0, nullptr);
        std::vector<uint16_t> out(pixels);
        ASSERT_EQ(fpm::calibrate(scrambled(c.sample).data(), out.data()), 0);
        EXPECT_EQ(out[0], c.value) << c.background << " " << c.gain << " " << c.sample;
        EXPECT_EQ(out[pixels - 1], c.value);
    }
}

class Defects : public Clean {
protected:
    std::vector<uint16_t> image_ = [] {
        std::vector<uint16_t> v(FP_RA5131A_PIXELS);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                v[r * kCols + c] = static_cast<uint16_t>(r * 100 + c);
        return v;
    }();

    void set_defects(const std::vector<uint16_t>& list)
    {
        const std::vector<uint8_t> ff(FP_RAW_IMAGE_BYTES, 0xFF);
        rud_fps_saveadjust2(ff.data(), static_cast<int>(list.size()), list.data());
    }
    uint16_t at(int r, int c) const { return image_[r * kCols + c]; }
};

TEST_F(Defects, CornerPixelsUseOnlyUnlistedNeighbours)
{
    set_defects({0 * 256 + 0, 0 * 256 + 1, 80 * 256 + 5, 3 * 256 + 200});
    ASSERT_EQ(fpm::repair_defects(image_.data()), 0);
    EXPECT_EQ(at(0, 0), (100 + 101) / 2);            // rows 0..1, columns 0..1 without (0,1)
    EXPECT_EQ(at(0, 1), (2 + 100 + 101 + 102) / 4);  // the repaired (0,0) does not feed it
    EXPECT_EQ(at(3, 8), 308);                        // entries outside the frame change nothing
    EXPECT_EQ(at(71, 5), 7105);
}

TEST_F(Defects, APixelWithEveryNeighbourListedKeepsItsValue)
{
    std::vector<uint16_t> block;
    for (int r = 9; r <= 11; ++r)
        for (int c = 9; c <= 11; ++c)
            block.push_back(static_cast<uint16_t>(r * 256 + c));
    set_defects(block);
    ASSERT_EQ(fpm::repair_defects(image_.data()), 0);
    EXPECT_EQ(at(10, 10), 1010);
    // (9,9): unlisted neighbours (8,8), (8,9), (8,10), (9,8), (10,8).
    EXPECT_EQ(at(9, 9), (808 + 809 + 810 + 908 + 1008) / 5);
}

TEST_F(Defects, RepairRunsInsideCalibration)
{
    store_flat_calibration(3000);
    const std::vector<uint16_t> list = {static_cast<uint16_t>(20 * 256 + 20)};
    const std::vector<uint8_t> ff(FP_RAW_IMAGE_BYTES, 0xFF);
    rud_fps_saveadjust2(ff.data(), 1, list.data());
    std::vector<uint16_t> columns(FP_RA5131A_PIXELS, 2000);
    columns[20 * kCols + 20] = 100;  // a dead pixel
    std::vector<uint16_t> out(FP_RA5131A_PIXELS);
    ASSERT_EQ(fpm::calibrate(fpm_test::pack_columns(columns).data(), out.data()), 0);
    EXPECT_EQ(out[20 * kCols + 20], 3095);
}

TEST(Conversions, FixedAndShift)
{
    struct Case {
        uint16_t value;
        uint8_t fixed, shift;
    };
    const Case cases[] = {
        {0, 0, 0}, {2047, 0, 255}, {2048, 0, 0}, {2055, 0, 0}, {2056, 1, 1}, {3095, 130, 130}, {4095, 255, 255},
    };
    for (const Case& c : cases) {
        uint8_t fixed = 99, shift = 99;
        fpm::convert_fixed(&c.value, &fixed, 1);
        fpm::convert_shift(&c.value, &shift, 1);
        EXPECT_EQ(fixed, c.fixed) << c.value;
        EXPECT_EQ(shift, c.shift) << c.value;
    }
}

TEST(Conversions, StretchedMapsMeanTo128)
{
    // Half 2000, half 3000: m = 2500, var = 15625, K = 25600, s = 160.
    std::vector<uint16_t> image(FP_RA5131A_PIXELS);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = i % 2 ? 3000 : 2000;
    std::vector<uint8_t> out(image.size());
    fpm::convert_stretched(image.data(), out.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(out[0], 78);   // ((-500 * 160 + 204800) / 100) / 16
    EXPECT_EQ(out[1], 178);  // ((500 * 160 + 204800) / 100) / 16

    // Saturated pixels (above 4030) stay out of the statistics and give 255.
    image[2] = 4031;
    image[3] = 4030;
    fpm::convert_stretched(image.data(), out.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[0], 78);

    // Far below the mean gives 0, far above 255 (the outliers lie ten deviations out).
    std::vector<uint16_t> low(100, 3000), high(100, 2000);
    low[0] = 1000;
    high[0] = 4000;
    std::vector<uint8_t> bytes(100);
    fpm::convert_stretched(low.data(), bytes.data(), 100);
    EXPECT_EQ(bytes[0], 0);
    fpm::convert_stretched(high.data(), bytes.data(), 100);
    EXPECT_EQ(bytes[0], 255);
}

TEST(Conversions, StretchedAllSaturatedIsWhite)
{
    std::vector<uint16_t> image(FP_RA5131A_PIXELS, 4031);
    std::vector<uint8_t> out(image.size(), 0);
    fpm::convert_stretched(image.data(), out.data(), static_cast<uint32_t>(image.size()));
    for (uint8_t b : out)
        ASSERT_EQ(b, 255);
}

TEST(Conversions, StretchedFlatImageHasZeroVariance)
{
    // var 0 is taken as 1: K = 400,000,000, s = 20000; every pixel at the mean gives 128.
    std::vector<uint16_t> image(100, 2500);
    std::vector<uint8_t> out(image.size());
    fpm::convert_stretched(image.data(), out.data(), 100);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(fpm::newton_sqrt(400000000), 20000u);
}

TEST(NewtonSqrt, StepsUntilTheChangeIsAtMostOne)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {25600, 160}, {400, 20}, {99, 9}, {2, 1}, {8, 3}};
    for (auto [k, s] : cases)
        EXPECT_EQ(fpm::newton_sqrt(k), s) << k;
}

}  // namespace
