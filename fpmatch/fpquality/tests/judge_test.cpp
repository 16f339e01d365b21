// rud_finger_quality_judge: check bytes, LMT1, levels, the defect scan and the verdicts.
#include <gtest/gtest.h>

#include "quality_fixture.h"

using namespace fpq_test;
using Entries = std::vector<std::pair<int, int>>;

namespace {

constexpr int kDefect = 400;  // planted defects: D is 3095 around them and 2695 on them

// ---- Refusals and check bytes -----------------------------------------------------------------

TEST(QualityJudge, RefusesEveryOtherSizeBeforeWritingAnything)
{
    const struct {
        uint16_t rows, columns;
    } sizes[] = {{71, 64}, {73, 64}, {72, 63}, {72, 65}, {64, 72}, {96, 96}, {0, 0}, {65535, 65535}};
    for (const auto& s : sizes) {
        JudgeCall call;
        EXPECT_EQ(call.run(s.rows, s.columns), QJ_BAD_SIZE) << s.rows << " x " << s.columns;
        EXPECT_EQ(call.lmt1, kUnwritten);
        EXPECT_EQ(call.count, kUnwritten);
        EXPECT_TRUE(call.list_untouched_from(0));
    }
}

TEST(QualityJudge, RefusesMissingArguments)
{
    JudgeCall call;
    const std::vector<uint8_t> a = pack_columns(call.without_block), b = pack_columns(call.with_block);
    const void* args[] = {a.data(), b.data(), call.samples_without.data(), call.samples_with.data(),
                          &call.count, call.list.data(), &call.lmt1, call.check.data()};
    for (std::size_t missing = 0; missing < std::size(args); ++missing) {
        auto arg = [&](std::size_t i) { return i == missing ? nullptr : args[i]; };
        const uint16_t result = rud_finger_quality_judge(
            kRows, kColumns, static_cast<const uint8_t*>(arg(0)), static_cast<const uint8_t*>(arg(1)),
            static_cast<const uint16_t*>(arg(2)), static_cast<const uint16_t*>(arg(3)),
            static_cast<uint16_t*>(const_cast<void*>(arg(4))), static_cast<uint8_t*>(const_cast<void*>(arg(5))),
            static_cast<uint16_t*>(const_cast<void*>(arg(6))), static_cast<const uint8_t*>(arg(7)));
        EXPECT_EQ(result, QJ_BAD_SIZE) << "argument " << missing;
    }
    EXPECT_EQ(call.lmt1, kUnwritten);
    EXPECT_EQ(call.count, kUnwritten);
}

TEST(QualityJudge, CheckBytesFailingTheRuleGive5500AndWriteNothing)
{
    const std::array<uint8_t, 4> good = valid_check_bytes();
    const struct {
        const char* what;
        std::array<uint8_t, 4> check;
    } cases[] = {
        {"erased OTP", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"blank OTP", {0x00, 0x00, 0x00, 0x00}},
        {"first pair broken", {good[0], good[1], static_cast<uint8_t>(good[2] ^ 0x01), good[3]}},
        {"second pair broken", {good[0], good[1], good[2], static_cast<uint8_t>(good[3] ^ 0x80)}},
        {"pairs taken as bytes 0/1 and 2/3", {good[0], good[2], good[1], good[3]}},
    };
    for (const auto& c : cases) {
        JudgeCall call;
        call.plant(30, 30, kDefect);
        call.check = c.check;
        EXPECT_EQ(call.run(), QJ_BAD_CHECK) << c.what;
        EXPECT_EQ(call.lmt1, kUnwritten) << c.what;
        EXPECT_EQ(call.count, kUnwritten) << c.what;
        EXPECT_TRUE(call.list_untouched_from(0)) << c.what;
    }
}

// ---- LMT1 ---------------------------------------------------------------------------------------

TEST(QualityJudge, Lmt1IsAMinusThreeTenthsOfTheDifferenceRoundedHalfToEven)
{
    const struct {
        uint16_t a, b, lmt1;
    } cases[] = {
        {1000, 995, 998},      // 998.5 -> 998
        {1001, 996, 1000},     // 999.5 -> 1000
        {10, 5, 8},            // 8.5 -> 8
        {11, 6, 10},           // 9.5 -> 10
        {1000, 990, 997},
        {1000, 1000, 1000},
        {1, 0, 1},             // 0.7
        {0, 1, 0},             // 0.3
        {65535, 0, 45874},     // 45,874.5
        {0, 65535, 19660},     // 19,660.5
        {65535, 65535, 65535},
        // With block above without: 1000 + 300, not a wrapped unsigned difference.
        {1000, 2000, 1300},
        {40000, 50000, 43000},
    };
    for (const auto& c : cases) {
        JudgeCall call;
        call.samples_without = registers(c.a);
        call.samples_with = registers(c.b);
        EXPECT_EQ(call.run(), QJ_OK);
        EXPECT_EQ(call.lmt1, c.lmt1) << "a " << c.a << ", b " << c.b;
    }
}

TEST(QualityJudge, Lmt1TakesTheEightMiddleSamplesOfEachSet)
{
    JudgeCall call;
    // Without block: outliers 0 and 65535 dropped, the rest sum to 8,007 -> a = 1000 (truncated).
    call.samples_without = {1000, 65535, 1000, 1007, 1000, 0, 1000, 1000, 1000, 1000};
    // With block: 995 with its extremes 994 and 60000 dropped.
    call.samples_with = {995, 995, 60000, 995, 995, 994, 995, 995, 995, 995};
    EXPECT_EQ(call.run(), QJ_OK);
    EXPECT_EQ(call.lmt1, 998);
}

// ---- Levels ------------------------------------------------------------------------------------

TEST(QualityJudge, MeanLevelsOfBothImagesAreBounded)
{
    const struct {
        uint16_t without_block, with_block;
        uint16_t result;
    } cases[] = {
        {3100, 2000, QJ_OK},         // A 3100, D 2995
        {3101, 2000, QJ_BAD_LEVEL},  // A 3101
        {1500, 500, QJ_OK},          // A 1500, D 3095
        {1499, 500, QJ_BAD_LEVEL},
        {2500, 905, QJ_OK},          // D 2500
        {2500, 904, QJ_BAD_MEAN},    // D 2499
        {2500, 2405, QJ_OK},         // D 4000
        {2500, 2406, QJ_BAD_MEAN},   // D 4001
        {3101, 4095, QJ_BAD_LEVEL},  // the level test comes first
    };
    for (const auto& c : cases) {
        JudgeCall call;
        call.without_block = Image(c.without_block);
        call.with_block = Image(c.with_block);
        EXPECT_EQ(call.run(), c.result) << c.without_block << " / " << c.with_block;
        EXPECT_EQ(call.lmt1, 37000) << "LMT1 is written before the levels are judged";
        if (c.result != QJ_OK) {
            EXPECT_EQ(call.count, kUnwritten);
            EXPECT_TRUE(call.list_untouched_from(0));
        } else {
            EXPECT_EQ(call.count, 0);
        }
    }
}

TEST(QualityJudge, MeanLevelIsTheTruncatedMean)
{
    // 4,607 samples of 3101 and one of 3100: the mean 3100.9998 truncates to 3100.
    JudgeCall call;
    call.without_block = Image(3101);
    call.without_block.at(40, 40) = 3100;
    call.with_block = Image(2000);
    call.with_block.at(40, 40) = 1999;  // keeps D flat
    EXPECT_EQ(call.run(), QJ_OK);
}

// ---- The defect scan ---------------------------------------------------------------------------

TEST(QualityJudge, DeviationLimitsInsideAndAtTheEdges)
{
    // A single pixel of D differs by delta from a flat 3095. box = (80 x 3095 + pixel) / 81 and
    // dev = (box - pixel) / 16 toward zero; defective when |dev| > 8 inside and > 12 in the outer
    // four rows or columns (where the mirrored border does not repeat the pixel).
    const struct {
        int row, column, delta;
        uint16_t count;
    } cases[] = {
        {36, 30, 146, 1},   // dev 9
        {36, 30, 145, 0},   // dev 8
        {36, 30, -145, 1},  // dev -9
        {36, 30, -144, 0},  // dev -143 / 16 = -8 toward zero
        {0, 30, 211, 1},    // row 0: dev 13
        {0, 30, 210, 0},    // dev 12
        {3, 30, 210, 0},    // row 3 is an outer row
        {4, 30, 146, 1},    // row 4 is not
        {68, 30, 210, 0},   // row 68 is an outer row
        {67, 30, 146, 1},
        {36, 3, 210, 0},    // column 3 is an outer column
        {36, 4, 146, 1},
        {36, 60, 210, 0},   // column 60 is an outer column
        {36, 59, 146, 1},
        {71, 63, 211, 1},   // the corner
        {71, 63, 210, 0},
    };
    for (const auto& c : cases) {
        JudgeCall call;
        call.plant(c.row, c.column, c.delta);
        EXPECT_EQ(call.run(), QJ_OK);
        EXPECT_EQ(call.count, c.count) << c.row << ", " << c.column << " delta " << c.delta;
        if (c.count == 1) {
            EXPECT_EQ(call.entries(1), (Entries{{c.column + 1, c.row + 1}}));
        }
    }
}

TEST(QualityJudge, DefectsAreFoundInColumnOrder)
{
    // Planted straight into the stored frame: stored sample 8 of row 36 is column 1, stored
    // sample 1 of row 50 is column 8.
    JudgeCall call;
    std::vector<uint16_t> stored(kPixels, 1500);
    stored[36 * kColumns + 8] -= kDefect;
    stored[50 * kColumns + 1] -= kDefect;
    const std::vector<uint8_t> a = pack_columns(call.without_block);
    std::vector<uint8_t> b(FP_RAW_IMAGE_BYTES);
    fp_pack12(stored.data(), b.data(), kPixels);
    EXPECT_EQ(rud_finger_quality_judge(kRows, kColumns, a.data(), b.data(), call.samples_without.data(),
                                       call.samples_with.data(), &call.count, call.list.data(), &call.lmt1,
                                       call.check.data()),
              QJ_OK);
    EXPECT_EQ(call.count, 2);
    EXPECT_EQ(call.entries(2), (Entries{{2, 37}, {9, 51}}));
}

TEST(QualityJudge, FlatCapturesHaveNoDefects)
{
    JudgeCall call;
    EXPECT_EQ(call.run(), QJ_OK);
    EXPECT_EQ(call.count, 0);
    EXPECT_TRUE(call.list_untouched_from(0));
}

// Ten defects, no row or column with ten, no three (in column order) within 12 x 12; among them
// the corners and edges. {row, column}.
const std::pair<int, int> kScattered[10] = {{0, 0}, {30, 5}, {60, 11}, {5, 17}, {35, 23},
                                            {65, 29}, {10, 36}, {40, 44}, {71, 52}, {20, 63}};

TEST(QualityJudge, TenScatteredDefectsPassWithCount10AndTheListInColumnOrder)
{
    JudgeCall call;
    for (const auto& [r, c] : kScattered)
        call.plant(r, c, kDefect);
    EXPECT_EQ(call.run(), QJ_OK);
    EXPECT_EQ(call.count, 10);
    EXPECT_EQ(call.entries(10), (Entries{{1, 1}, {6, 31}, {12, 61}, {18, 6}, {24, 36},
                                         {30, 66}, {37, 11}, {45, 41}, {53, 72}, {64, 21}}));
    EXPECT_TRUE(call.list_untouched_from(10));
}

TEST(QualityJudge, ElevenDefectsAreTooManyAndAllAreListedInScanOrder)
{
    JudgeCall call;
    for (const auto& [r, c] : kScattered)
        call.plant(r, c, kDefect);
    call.plant(50, 33, kDefect);
    EXPECT_EQ(call.run(), QJ_TOO_MANY_DEFECTS);
    EXPECT_EQ(call.count, 11);
    EXPECT_EQ(call.entries(11), (Entries{{1, 1}, {18, 6}, {37, 11}, {64, 21}, {6, 31}, {24, 36},
                                         {45, 41}, {34, 51}, {12, 61}, {30, 66}, {53, 72}}));
    EXPECT_TRUE(call.list_untouched_from(11));
}

TEST(QualityJudge, ScanStopsAfterTheRowInWhichTheCountPasses10)
{
    // Nine defects in rows 0..40, then three in row 45 (count 12 at its end), then two more.
    JudgeCall call;
    for (int i = 0; i < 9; ++i)
        call.plant(5 * i, 7 * i, kDefect);
    call.plant(45, 5, kDefect);
    call.plant(45, 25, kDefect);
    call.plant(45, 45, kDefect);
    call.plant(55, 10, kDefect);
    call.plant(65, 20, kDefect);
    EXPECT_EQ(call.run(), QJ_TOO_MANY_DEFECTS);
    EXPECT_EQ(call.count, 12);
    EXPECT_EQ(call.entries(12).back(), (std::pair<int, int>{46, 46}));
    EXPECT_TRUE(call.list_untouched_from(12));
}

TEST(QualityJudge, OnlyTheFirst64DefectsAreListed)
{
    // Ten scattered defects in rows 0..45, then a whole dark row: 74 defects, 64 entries, and
    // nothing written behind the list's 128 bytes.
    JudgeCall call;
    for (int i = 0; i < 10; ++i)
        call.plant(5 * i, 6 * i + 2, kDefect);
    for (int c = 0; c < kColumns; ++c)
        call.plant(60, c, 800);
    EXPECT_EQ(call.run(), QJ_TOO_MANY_DEFECTS);
    EXPECT_EQ(call.count, 74);
    EXPECT_EQ(call.entries(64).back(), (std::pair<int, int>{54, 61}));
    EXPECT_TRUE(call.list_untouched_from(64));
}

TEST(QualityJudge, TenDefectsInOneColumnOrOneRowAreALine)
{
    JudgeCall column;
    for (int i = 0; i < 10; ++i)
        column.plant(3 + 7 * i, 20, kDefect);
    EXPECT_EQ(column.run(), QJ_DEFECT_LINE);
    EXPECT_EQ(column.count, 10);

    JudgeCall row;
    for (int i = 0; i < 10; ++i)
        row.plant(40, 1 + 6 * i, kDefect);
    EXPECT_EQ(row.run(), QJ_DEFECT_LINE);
    EXPECT_EQ(row.count, 10);

    JudgeCall nine;
    for (int i = 0; i < 9; ++i)
        nine.plant(3 + 7 * i, 20, kDefect);
    EXPECT_EQ(nine.run(), QJ_OK);
    EXPECT_EQ(nine.count, 9);
}

TEST(QualityJudge, ThreeDefectsWithin12ColumnsAnd12RowsAreACluster)
{
    const struct {
        const char* what;
        std::pair<int, int> defects[3];  // {row, column}
        uint16_t result;
    } cases[] = {
        {"columns 12 apart, rows spanning 11", {{10, 10}, {15, 18}, {21, 22}}, QJ_DEFECT_CLUSTER},
        {"columns 13 apart", {{10, 10}, {15, 18}, {21, 23}}, QJ_OK},
        {"rows spanning 12", {{10, 10}, {16, 18}, {22, 22}}, QJ_DEFECT_CLUSTER},
        {"rows spanning 13", {{10, 10}, {16, 18}, {23, 22}}, QJ_OK},
        {"middle row outside the outer two", {{10, 10}, {24, 16}, {12, 22}}, QJ_OK},
    };
    for (const auto& c : cases) {
        JudgeCall call;
        for (const auto& [r, col] : c.defects)
            call.plant(r, col, kDefect);
        EXPECT_EQ(call.run(), c.result) << c.what;
        EXPECT_EQ(call.count, 3) << c.what;
    }
}

TEST(QualityJudge, ClusterIsSoughtInColumnOrderAndTheListIsLeftSorted)
{
    // In scan order (by row) no three neighbours are close: (10,10) (11,60) (12,40) (14,14)
    // (18,18). In column order (10,10) (14,14) (18,18) are.
    JudgeCall call;
    for (const auto& [r, c] : {std::pair{10, 10}, {11, 60}, {12, 40}, {14, 14}, {18, 18}})
        call.plant(r, c, kDefect);
    EXPECT_EQ(call.run(), QJ_DEFECT_CLUSTER);
    EXPECT_EQ(call.count, 5);
    EXPECT_EQ(call.entries(5), (Entries{{11, 11}, {15, 15}, {19, 19}, {41, 13}, {61, 12}}));
}

}  // namespace
