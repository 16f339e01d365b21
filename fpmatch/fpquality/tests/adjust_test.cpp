// rud_get_adjustdata: window levels, LMT0, and the check against the register samples.
#include <gtest/gtest.h>

#include <algorithm>

#include "quality_fixture.h"

using namespace fpq_test;

namespace {

struct AdjustResult {
    uint8_t result;
    std::array<uint16_t, FPQ_ADJUST_OUTPUTS> out;
};

AdjustResult adjust(const Image& stored, const std::array<uint16_t, FP_REGISTER_SAMPLES>& samples)
{
    AdjustResult r;
    r.out.fill(kUnwritten);
    const std::vector<uint8_t> raw = pack_stored(stored);
    r.result = rud_get_adjustdata(kRows, kColumns, raw.data(), samples.data(), r.out.data());
    return r;
}

// Register samples whose eight middle ones average 6400 give the register level 100.
const auto kRegisters100 = registers(6400);

// A frame of 4095 whose three windows (stored positions 24..31 of rows 4..11, 32..39, 60..67)
// hold the given samples.
Image windows(uint16_t top, uint16_t middle, uint16_t bottom)
{
    Image image(4095);
    const struct {
        int first_row;
        uint16_t value;
    } w[] = {{4, top}, {32, middle}, {60, bottom}};
    for (const auto& window : w)
        for (int r = window.first_row; r < window.first_row + 8; ++r)
            for (int i = 24; i < 32; ++i)
                image.at(r, i) = window.value;
    return image;
}

TEST(GetAdjustData, UniformFrameOf4000GivesLevels1000AndLmt0Of62080)
{
    // Register level 1000: 1023 - (65535 - 64063) / 64.
    const AdjustResult r = adjust(Image(4000), registers(64063));
    EXPECT_EQ(r.result, FPQ_ADJUST_PASS);
    EXPECT_EQ(r.out, (std::array<uint16_t, 4>{62080, 1000, 1000, 1000}));
}

TEST(GetAdjustData, LevelsComeFromTheThreeWindowsOfTheFrameAsStored)
{
    // Everything around the windows is 4095; a window read in column order or one sample off
    // would pick some of it up. Levels: 2000 / 4 = 500, 1200 / 4 = 300, 3000 / 4 = 750.
    const AdjustResult r = adjust(windows(2000, 1200, 3000), kRegisters100);
    EXPECT_EQ(r.out[FPQ_ADJUST_TOP], 500);
    EXPECT_EQ(r.out[FPQ_ADJUST_MIDDLE], 300);
    EXPECT_EQ(r.out[FPQ_ADJUST_BOTTOM], 750);
    EXPECT_EQ(r.out[FPQ_ADJUST_LMT0], (1550 / 3 - 30) * 64);  // 31,104
}

TEST(GetAdjustData, Lmt0TableWithTheFloorAtZero)
{
    const struct {
        uint16_t sample;
        uint16_t level;
        uint16_t lmt0;
    } cases[] = {
        {4095, 1023, 63552},  // the highest threshold
        {4001, 1000, 62080},  // window sum 256,064 / 256 truncates
        {124, 31, 64},
        {123, 30, 0},
        {120, 30, 0},
        {100, 25, 0},  // a dead sensor: 0, not (25 - 30) x 64 wrapped to 65,216
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        const AdjustResult r = adjust(Image(c.sample), kRegisters100);
        EXPECT_EQ(r.out[FPQ_ADJUST_MIDDLE], c.level) << c.sample;
        EXPECT_EQ(r.out[FPQ_ADJUST_LMT0], c.lmt0) << c.sample;
    }
}

TEST(GetAdjustData, Lmt0TakesTheTruncatedMeanOfTheThreeLevels)
{
    // (1000 + 1000 + 1002) / 3 = 1000.67 -> 1000.
    const AdjustResult r = adjust(windows(4000, 4000, 4008), registers(64063));
    EXPECT_EQ(r.out[FPQ_ADJUST_BOTTOM], 1002);
    EXPECT_EQ(r.out[FPQ_ADJUST_LMT0], 62080);
}

TEST(GetAdjustData, MiddleLevelPassesWithin50OfTheRegisterLevel)
{
    const struct {
        uint16_t middle_sample;
        uint16_t middle_level;
        uint8_t result;
    } cases[] = {
        {600, 150, FPQ_ADJUST_PASS}, {604, 151, FPQ_ADJUST_FAIL},
        {200, 50, FPQ_ADJUST_PASS},  {196, 49, FPQ_ADJUST_FAIL},
        {400, 100, FPQ_ADJUST_PASS},
    };
    for (const auto& c : cases) {
        const AdjustResult r = adjust(windows(4095, c.middle_sample, 4095), kRegisters100);
        EXPECT_EQ(r.out[FPQ_ADJUST_MIDDLE], c.middle_level);
        EXPECT_EQ(r.result, c.result) << "middle level " << c.middle_level;
    }
}

TEST(GetAdjustData, OnlyTheEightMiddleRegisterSamplesCount)
{
    // The lowest and the highest sample are dropped wherever they lie; the rest average 6400.
    std::array<uint16_t, FP_REGISTER_SAMPLES> samples = {6400, 65535, 6400, 6400, 6400, 6400, 0, 6400, 6400, 6400};
    EXPECT_EQ(adjust(windows(4095, 600, 4095), samples).result, FPQ_ADJUST_PASS);
    EXPECT_EQ(adjust(windows(4095, 604, 4095), samples).result, FPQ_ADJUST_FAIL);

    // Spread middle samples: 6200..6600 in steps of 50 around 6400, plus the two outliers.
    samples = {6600, 6200, 65535, 6250, 6550, 6300, 6500, 6350, 6450, 0};
    std::array<uint16_t, FP_REGISTER_SAMPLES> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted[1] + sorted[2] + sorted[3] + sorted[4] + sorted[5] + sorted[6] + sorted[7] + sorted[8],
              8 * 6400);
    EXPECT_EQ(adjust(windows(4095, 600, 4095), samples).result, FPQ_ADJUST_PASS);
    EXPECT_EQ(adjust(windows(4095, 604, 4095), samples).result, FPQ_ADJUST_FAIL);
}

TEST(GetAdjustData, OutputIsWrittenWhenTheCheckFails)
{
    const AdjustResult r = adjust(Image(4000), kRegisters100);
    EXPECT_EQ(r.result, FPQ_ADJUST_FAIL);
    EXPECT_EQ(r.out, (std::array<uint16_t, 4>{62080, 1000, 1000, 1000}));
}

TEST(GetAdjustData, RefusesEveryOtherSizeWithoutTouchingTheOutput)
{
    // The frame is only 72 x 64; a larger size would read past it, a smaller one past the windows.
    const std::vector<uint8_t> raw = pack_stored(Image(4000));
    const auto samples = registers(64063);
    const struct {
        uint16_t rows, columns;
    } sizes[] = {{71, 64}, {73, 64}, {72, 63}, {72, 65}, {64, 72}, {96, 96}, {0, 0}, {65535, 65535}};
    for (const auto& s : sizes) {
        std::array<uint16_t, FPQ_ADJUST_OUTPUTS> out;
        out.fill(kUnwritten);
        EXPECT_EQ(rud_get_adjustdata(s.rows, s.columns, raw.data(), samples.data(), out.data()), FPQ_ADJUST_FAIL)
            << s.rows << " x " << s.columns;
        EXPECT_EQ(out, (std::array<uint16_t, 4>{kUnwritten, kUnwritten, kUnwritten, kUnwritten}));
    }
}

TEST(GetAdjustData, RefusesMissingArguments)
{
    const std::vector<uint8_t> raw = pack_stored(Image(4000));
    const auto samples = registers(64063);
    std::array<uint16_t, FPQ_ADJUST_OUTPUTS> out;
    out.fill(kUnwritten);
    EXPECT_EQ(rud_get_adjustdata(kRows, kColumns, nullptr, samples.data(), out.data()), FPQ_ADJUST_FAIL);
    EXPECT_EQ(rud_get_adjustdata(kRows, kColumns, raw.data(), nullptr, out.data()), FPQ_ADJUST_FAIL);
    EXPECT_EQ(rud_get_adjustdata(kRows, kColumns, raw.data(), samples.data(), nullptr), FPQ_ADJUST_FAIL);
    EXPECT_EQ(out[0], kUnwritten);
}

}  // namespace
