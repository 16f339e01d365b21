// Finger coverage: the histogram rule that picks the cut level, and which percentage it reports.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "coverage.h"
#include "fpm_test_support.h"

namespace {

constexpr int kN = FP_RA5131A_PIXELS;  // 4,608

// An image of `bins` (value, count), the rest 255.
std::vector<uint8_t> image_of(const std::vector<std::pair<int, int>>& bins)
{
    std::vector<uint8_t> img;
    for (auto [value, count] : bins)
        img.insert(img.end(), count, static_cast<uint8_t>(value));
    img.resize(kN, 255);
    return img;
}

struct Case {
    const char* what;
    std::vector<std::pair<int, int>> bins;
    int threshold;
    bool present;
    int coverage;
};

class Coverage : public fpm_test::Clean, public ::testing::WithParamInterface<Case> {};

TEST_P(Coverage, CutLevelAndPercentage)
{
    const Case& c = GetParam();
    auto img = image_of(c.bins);
    const fpm::CoverageResult r = fpm::measure_coverage(img.data(), c.threshold);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.present, c.present);
    EXPECT_EQ(fpm::config().coverage_result, c.coverage);
}

const Case kCases[] = {
    // Step 2 stops: all white.
    {"white_threshold_1", {}, 1, false, 0},
    // Threshold 0 never refuses (need is 0 at every step), even without any finger.
    {"white_threshold_0", {}, 0, true, 0},
    // 2,765 of 4,608 at 100: 60%; the cut level 244 keeps it (peak < 240, windows from 255).
    {"sixty_percent_at_50", {{100, 2765}}, 50, true, 60},
    {"sixty_percent_at_61", {{100, 2765}}, 61, false, 60},
    // Every pixel covered (H[255] = 0): 15 bins of 240..254 reach H[255], so t is the first empty
    // bin from 240 on: 240, and the 100 pixels at 242 are not counted (4,508 / 4,608 = 97%).
    {"no_empty_pixel", {{100, 4508}, {242, 100}}, 50, true, 97},
    // Peak at 242: t = first minimum from 242 = 243, less 5 = 238, raised to 240.
    {"peak_in_240s", {{242, 3000}, {100, 1000}}, 10, true, 21},
    // Peak 255 and the largest covered bin at 240 (235..249): t = first minimum over 240..254 = 241,
    // less 5, raised to 240: nothing below 240, coverage 0, although step 2 saw 40%.
    {"peak_255_k_240", {{240, 1843}}, 30, false, 0},
    // Peak 255, largest covered bin 100, n = 11: window scan from 254 gives 254 - 5 = 249, less 5 = 244.
    {"peak_255_low_n", {{100, 1843}}, 30, true, 39},
    // Peak 255 and n = lo = 150 (> 100): D2 counts 240..254 at or above H[254] = 0: all 15, so t is
    // the first minimum over 240..255 = 240 and the pixels at 243 do not count.
    {"peak_255_high_n", {{150, 600}, {151, 600}, {243, 300}}, 20, true, 26},
    // Peak < 240 with the median 220: t = 249 lies within 29 of m, so t = m + 30 = 250, which after
    // step 8 (245) keeps the 600 pixels at 244: 3,600 / 4,608.
    {"median_near_top", {{220, 3000}, {244, 600}}, 50, true, 78},
    // m + 30 above 255: t = 245 and step 8 is skipped, so the 500 pixels at 242 count: 3,500.
    {"median_at_top_skips_step8", {{230, 3000}, {242, 500}}, 50, true, 75},
};

INSTANTIATE_TEST_SUITE_P(Table, Coverage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

TEST_F(Coverage, BytesAbove244BecomeWhiteInTheCallersImage)
{
    auto img = image_of({{244, 10}, {245, 10}, {250, 10}, {100, 3000}});
    fpm::measure_coverage(img.data(), 50);
    EXPECT_EQ(img[0], 244);
    EXPECT_EQ(img[10], 255);
    EXPECT_EQ(img[20], 255);
    EXPECT_EQ(img[30], 100);
}

TEST_F(Coverage, AllocationFailuresReportTheirNumbers)
{
    for (int error : {88, 89}) {
        auto img = image_of({{100, 3000}});
        fpm_fail_next_allocation(error);
        const fpm::CoverageResult r = fpm::measure_coverage(img.data(), 50);
        EXPECT_EQ(r.error, error);
        EXPECT_FALSE(r.present);
        EXPECT_EQ(fpm::config().last_error, error);
    }
}

}  // namespace
