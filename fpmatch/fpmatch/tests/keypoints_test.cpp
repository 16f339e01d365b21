// Keypoints: the lookup tables, padding, the blob detector, orientation and the descriptor records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "config.h"
#include "fpm_test_support.h"
#include "keypoints.h"

namespace {

using fpm::DetectorPoint;
constexpr int kRows = 72, kCols = 64, kPW = 70, kPH = 78;

TEST(Tables, ArctangentAndCosine)
{
    const fpm::Tables& t = fpm::tables();
    const std::pair<int, int> atan_cases[] = {{0, 0}, {1, 3}, {1024, 2418}, {2048, 4096}};
    for (auto [i, v] : atan_cases)
        EXPECT_EQ(t.atan[i], v) << "A[" << i << "]";
    const std::pair<int, int> cos_cases[] = {{0, 16384}, {2048, 11585}, {4096, 0}, {8192, -16384}, {12288, 0}, {16384, 16384}};
    for (auto [i, v] : cos_cases)
        EXPECT_EQ(t.cos[i], v) << "C[" << i << "]";
    // Sine of table angle i is C[i - 4096], wrapping below 0 to C[i + 12288].
    EXPECT_EQ(t.sine(0), 0);
    EXPECT_EQ(t.sine(4096), 16384);
    EXPECT_EQ(t.sine(2048), 11585);
    EXPECT_EQ(t.sine(12288), -16384);
}

TEST(Orientation, FromWindowSums)
{
    // The angle is 90 - atan2(2 Sxy, D) / 2 in degrees, rounded, within 0..179.
    struct Case {
        int64_t sxy, d;
        int angle;
    };
    const Case cases[] = {
        {0, 0, 45},           // no gradient at all
        {0, 500, 90},         // D > 0, U = 0: vertical stripes
        {0, -500, 0},         // D < 0, U = 0: horizontal stripes
        {5, 0, 45},           // D = 0, U > 0
        {-5, 0, 135},         // D = 0, U < 0
        {1000, 2000, 68},     // q = 2048: 90 - 22.5
        {1000, -2000, 23},    // 22.5
        {-1000, -2000, 158},  // 157.5
        {-1000, 2000, 113},   // 112.5
        {2000, 1000, 52},     // q = 8192 through the wide branch: 90 - 37.98
        {1000000, 1, 45},     // q beyond 234,680
        {-1000000, 1, 135},
        {1, -1000000, 0},     // U > 0, D < 0 and q = 0: a = -0
        {-1, -1000000, 179},  // 16384 - 0 gives 180, taken as 179
    };
    for (const Case& c : cases)
        EXPECT_EQ(fpm::orientation_from_sums(c.sxy, c.d), c.angle) << c.sxy << " " << c.d;
}

class Keypoints : public fpm_test::Clean {};

TEST_F(Keypoints, PadRepeatsTheNearestPixel)
{
    std::vector<uint8_t> img(kRows * kCols);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            img[r * kCols + c] = static_cast<uint8_t>((r * 7 + c * 3) % 251);
    std::vector<uint8_t> p(kPW * kPH);
    fpm::pad_image(img.data(), p.data());
    auto P = [&](int r, int c) { return p[r * kPW + c]; };
    auto I = [&](int r, int c) { return img[r * kCols + c]; };
    EXPECT_EQ(P(0, 0), I(0, 0));
    EXPECT_EQ(P(2, 2), I(0, 0));
    EXPECT_EQ(P(3, 3), I(0, 0));
    EXPECT_EQ(P(0, 5), I(0, 2));
    EXPECT_EQ(P(40, 1), I(37, 0));
    EXPECT_EQ(P(77, 69), I(71, 63));
    EXPECT_EQ(P(76, 30), I(71, 27));
    EXPECT_EQ(P(10, 68), I(7, 63));
    EXPECT_EQ(P(20, 20), I(17, 17));
}

TEST_F(Keypoints, StripesGiveTheirOrientation)
{
    struct Case {
        const char* what;
        int (*value)(int r, int c);
        int angle;
    };
    const Case cases[] = {
        {"vertical stripes", [](int, int c) { return (c / 3) % 2 * 200; }, 90},
        {"horizontal stripes", [](int r, int) { return (r / 3) % 2 * 200; }, 0},
        {"falling diagonal", [](int r, int c) { return ((r + c) / 3) % 2 * 200; }, 45},
        {"rising diagonal", [](int r, int c) { return ((r - c + 300) / 3) % 2 * 200; }, 135},
        {"flat", [](int, int) { return 90; }, 45},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> p(kPW * kPH);
        for (int r = 0; r < kPH; ++r)
            for (int col = 0; col < kPW; ++col)
                p[r * kPW + col] = static_cast<uint8_t>(c.value(r, col));
        // Points near the border are clamped to 8..PW-8 / 8..PH-8 before the window is summed.
        std::vector<DetectorPoint> points = {{64, 35, 39, 0}, {64, 0, 0, 0}, {128, kPW - 1, kPH - 1, 0}};
        ASSERT_EQ(fpm::orient(p.data(), points), 0);
        for (const DetectorPoint& pt : points)
            EXPECT_EQ(pt.value, c.angle) << c.what;
    }
}

// An image of 255 with a dark (or, inverted, bright) disc of radius 2.5 around (row, col).
std::vector<uint8_t> disc_image(int row, int col, bool dark)
{
    std::vector<uint8_t> img(kRows * kCols, dark ? 255 : 0);
    for (int r = row - 3; r <= row + 3; ++r)
        for (int c = col - 3; c <= col + 3; ++c)
            if ((r - row) * (r - row) + (c - col) * (c - col) <= 6)
                img[r * kCols + c] = dark ? 0 : 255;
    return img;
}

TEST_F(Keypoints, OneDiscGivesOnePointAtItsCentre)
{
    for (bool dark : {true, false}) {
        const auto img = disc_image(30, 20, dark);
        std::vector<uint8_t> p(kPW * kPH);
        fpm::pad_image(img.data(), p.data());
        std::vector<DetectorPoint> points;
        ASSERT_EQ(fpm::detect(p.data(), points), 0);
        ASSERT_EQ(points.size(), 1u) << (dark ? "dark" : "bright");
        EXPECT_EQ(points[0].kind, dark ? FP_KIND_DARK : FP_KIND_BRIGHT);
        EXPECT_EQ(points[0].x, 20 + 3);  // padded coordinates
        EXPECT_EQ(points[0].y, 30 + 3);
        EXPECT_GT(points[0].value, 0);
    }
}

TEST_F(Keypoints, UniformImageHasNoPoints)
{
    std::vector<uint8_t> p(kPW * kPH, 128);
    std::vector<DetectorPoint> points = {{64, 1, 1, 1}};
    ASSERT_EQ(fpm::detect(p.data(), points), 0);
    EXPECT_TRUE(points.empty());
}

// A deterministic speckle image with far more than 128 local blobs.
std::vector<uint8_t> speckle_padded()
{
    std::vector<uint8_t> img(kRows * kCols);
    uint32_t x = 12345;
    for (auto& v : img) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>((x >> 16) & 0xFF);
    }
    std::vector<uint8_t> p(kPW * kPH);
    fpm::pad_image(img.data(), p.data());
    return p;
}

TEST_F(Keypoints, TooManyPointsKeepTheStrongestInScanOrder)
{
    const auto p = speckle_padded();
    // Every marked point, with room for all of them.
    fpm::config().max_keypoints = 4000;
    std::vector<DetectorPoint> all;
    ASSERT_EQ(fpm::detect(p.data(), all), 0);
    ASSERT_GT(all.size(), 150u);  // 194 for this image
    fpm::config().max_keypoints = 128;
    std::vector<DetectorPoint> kept;
    ASSERT_EQ(fpm::detect(p.data(), kept), 0);
    ASSERT_EQ(kept.size(), 128u);

    // Expected: the first 128 by response of a stable sort of the row-major list.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.value > b.value; });
    all.resize(128);
    std::vector<DetectorPoint> bright, dark;
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    for (const auto& pt : all)
        (pt.kind == FP_KIND_BRIGHT ? bright : dark).push_back(pt);
    bright.insert(bright.end(), dark.begin(), dark.end());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].x, bright[i].x) << i;
        EXPECT_EQ(kept[i].y, bright[i].y) << i;
        EXPECT_EQ(kept[i].kind, bright[i].kind) << i;
    }
}

// A padded image whose rows from `step_row` on are `high`, the rest `low`.
std::vector<uint8_t> step_padded(int step_row, int low, int high)
{
    std::vector<uint8_t> p(kPW * kPH);
    for (int r = 0; r < kPH; ++r)
        std::fill_n(p.begin() + r * kPW, kPW, static_cast<uint8_t>(r >= step_row ? high : low));
    return p;
}

struct Record {
    int kind, x, y, angle;
    std::vector<int> descriptor;
};

Record record_at(const std::vector<uint8_t>& features, int position)
{
    const std::size_t base = static_cast<std::size_t>(position) * 20;
    Record r{fp_get_i16(features.data(), base), fp_get_i16(features.data(), base + 1),
             fp_get_i16(features.data(), base + 2), fp_get_i16(features.data(), base + 3), {}};
    for (int i = 0; i < 16; ++i)
        r.descriptor.push_back(fp_get_i16(features.data(), base + 4 + i));
    return r;
}

TEST_F(Keypoints, FlipValueChoosesTheRecords)
{
    // At angle 0 the grid is the image around the point. A step between grid rows 0 and 1 of
    // height h gives dy = 5h at the five centres of row 0 in quadrants 0 and 1: flip = 50h.
    struct Case {
        int low, high;
        std::vector<int> angles;  // of the records written
    };
    const Case cases[] = {
        {100, 114, {0, 180}},  // flip 700: both records
        {100, 115, {0}},       // flip 750: the forward record only
        {114, 100, {0, 180}},  // flip -700
        {115, 100, {180}},     // flip -750: the backward record only
    };
    for (const Case& c : cases) {
        const auto p = step_padded(39 - 6, c.low, c.high);
        std::vector<uint8_t> features(FP_FEATURE_BUFFER_BYTES, 0xEE);
        fpm::describe(p.data(), {{FP_KIND_DARK, 35, 39, 0}}, features.data());
        ASSERT_EQ(fp_get_i16(features.data(), FP_FS_COUNT), static_cast<int>(c.angles.size()));
        EXPECT_EQ(fp_get_i16(features.data(), FP_FS_KIND64_COUNT), 0);
        for (std::size_t k = 0; k < c.angles.size(); ++k) {
            const Record r = record_at(features, static_cast<int>(k) + 1);
            EXPECT_EQ(r.kind, FP_KIND_DARK);
            EXPECT_EQ(r.x, 35);
            EXPECT_EQ(r.y, 39);
            EXPECT_EQ(r.angle, c.angles[k]) << c.low << "->" << c.high;
        }
    }
}

TEST_F(Keypoints, DescriptorValuesAreNormalisedAroundTheirMean)
{
    // Flip 750: F = (0, 375, 375, 0, 0, 375, 375, 0, 0 ...): m = 93, V = 2636, s = 492.
    std::vector<uint8_t> features(FP_FEATURE_BUFFER_BYTES);
    fpm::describe(step_padded(33, 100, 115).data(), {{FP_KIND_BRIGHT, 35, 39, 0}}, features.data());
    const std::vector<int> forward = {82, 266, 266, 82, 82, 266, 266, 82, 82, 82, 82, 82, 82, 82, 82, 82};
    EXPECT_EQ(record_at(features, 1).descriptor, forward);
    EXPECT_EQ(fp_get_i16(features.data(), FP_FS_KIND64_COUNT), 1);
    // Flip -750: B takes the quadrants in reverse order with dx and dy negated.
    fpm::describe(step_padded(33, 115, 100).data(), {{FP_KIND_BRIGHT, 35, 39, 0}}, features.data());
    const std::vector<int> backward = {82, 82, 82, 82, 82, 82, 82, 82, 82, 266, 266, 82, 82, 266, 266, 82};
    EXPECT_EQ(record_at(features, 1).descriptor, backward);
    EXPECT_EQ(record_at(features, 1).angle, 180);
}

TEST_F(Keypoints, APointWhoseGridLeavesTheImageWritesNothing)
{
    const std::vector<uint8_t> p(kPW * kPH, 128);  // flat: every point gives two records
    std::vector<uint8_t> features(FP_FEATURE_BUFFER_BYTES);
    const std::vector<DetectorPoint> points = {
        {FP_KIND_BRIGHT, 2, 39, 0},   // grid reaches column -5
        {FP_KIND_BRIGHT, 35, 39, 0},  // inside
        {FP_KIND_BRIGHT, 35, 72, 0},  // grid reaches row 79 of 78
        {FP_KIND_DARK, 30, 30, 90},
    };
    fpm::describe(p.data(), points, features.data());
    EXPECT_EQ(fp_get_i16(features.data(), FP_FS_COUNT), 4);
    EXPECT_EQ(fp_get_i16(features.data(), FP_FS_KIND64_COUNT), 2);  // records, not points
    EXPECT_EQ(record_at(features, 1).x, 35);
    EXPECT_EQ(record_at(features, 3).kind, FP_KIND_DARK);
    EXPECT_EQ(record_at(features, 4).angle, 270);
    // A flat window normalises to 128 everywhere (variance at least 81).
    EXPECT_EQ(record_at(features, 1).descriptor, std::vector<int>(16, 128));
}

TEST_F(Keypoints, RecordsPastTheLastPlaceOverwriteItAndDoNotCount)
{
    // 128 kind-64 points of two records each would give 256 kind-64 records; only records 1..127
    // count, and the writer stays within 130 records (5,200 bytes).
    const std::vector<uint8_t> p(kPW * kPH, 128);
    std::vector<DetectorPoint> points;
    for (int i = 0; i < 100; ++i)
        points.push_back({FP_KIND_BRIGHT, 20 + i % 30, 20 + i / 30, 0});
    for (int i = 0; i < 28; ++i)
        points.push_back({FP_KIND_DARK, 20 + i, 40, 0});
    std::vector<uint8_t> features(FP_FEATURE_BUFFER_BYTES, 0xEE);
    fpm::describe(p.data(), points, features.data());
    EXPECT_EQ(fp_get_i16(features.data(), FP_FS_COUNT), 127);
    EXPECT_EQ(fp_get_i16(features.data(), FP_FS_KIND64_COUNT), 127);
    EXPECT_EQ(record_at(features, 129).kind, FP_KIND_DARK);  // the last record written
    for (std::size_t i = 5200; i < features.size(); ++i)
        ASSERT_EQ(features[i], 0xEE) << i;
    // Header shorts 2..17 are cleared, 18 and 19 left alone.
    EXPECT_EQ(fp_get_i16(features.data(), 17), 0);
    EXPECT_EQ(features[36], 0xEE);

    // Without the cap: 10 kind-64 points and 5 kind-128 points give 20 + 10 records.
    points.resize(10);
    for (int i = 0; i < 5; ++i)
        points.push_back({FP_KIND_DARK, 30 + i, 50, 0});
    fpm::describe(p.data(), points, features.data());
    EXPECT_EQ(fp_get_i16(features.data(), FP_FS_COUNT), 30);
    EXPECT_EQ(fp_get_i16(features.data(), FP_FS_KIND64_COUNT), 20);
}

TEST_F(Keypoints, AllocationFailuresStopTheExtraction)
{
    const auto p = speckle_padded();
    std::vector<uint8_t> img(kRows * kCols);
    for (int r = 0; r < kRows; ++r)
        std::memcpy(&img[r * kCols], &p[(r + 3) * kPW + 3], kCols);
    std::vector<uint8_t> features(FP_FEATURE_BUFFER_BYTES);
    ASSERT_EQ(fpm::extract_keypoints(img.data(), features.data()), 0);
    for (int error : {86, 82, 83, 84, 79, 80}) {
        fpm_fail_next_allocation(error);
        EXPECT_EQ(fpm::extract_keypoints(img.data(), features.data()), error);
        EXPECT_EQ(fpm::config().last_error, error);
    }
}

}  // namespace
