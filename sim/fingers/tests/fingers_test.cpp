// The finger generator's own checks: determinism, what the seeds control, the sensor model
// against FpMatch's calibration, the BMP writer and the BMP tool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fingers/fingers.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"
#include "fpmatch_testing.h"

namespace {

using fingers::Master;
using fingers::Placement;

TEST(Rng, IsDeterministicAndUniform)
{
    fingers::Rng a(42), b(42), c(43);
    const uint64_t first = a.next();
    EXPECT_EQ(first, b.next());
    EXPECT_NE(first, c.next());
    double sum = 0, sum_sq = 0, lo = 1, hi = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double u = a.uniform();
        lo = std::min(lo, u);
        hi = std::max(hi, u);
        const double z = a.normal();
        sum += z;
        sum_sq += z * z;
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LT(hi, 1.0);
    EXPECT_LT(lo, 0.001);
    EXPECT_GT(hi, 0.999);
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    EXPECT_NEAR(sum_sq / n, 1.0, 0.04);
}

TEST(Master, SeedsChooseFlowAndDetail)
{
    const Master a(1, 1000), same(1, 1000), twin(1, 1001), other(2, 1000);
    int depth_differs = 0, orientation_differs = 0, points = 0;
    for (int y = 20; y < Master::kSize - 20; y += 3)
        for (int x = 20; x < Master::kSize - 20; x += 3) {
            ++points;
            ASSERT_EQ(a.depth(x, y, 0), same.depth(x, y, 0));
            // Same flow, other detail: the orientation is the same, the ridges lie elsewhere.
            ASSERT_EQ(a.orientation(x, y), twin.orientation(x, y));
            depth_differs += std::fabs(a.depth(x, y, 0) - twin.depth(x, y, 0)) > 0.3;
            orientation_differs += std::fabs(std::sin(a.orientation(x, y) - other.orientation(x, y))) > 0.2;
        }
    EXPECT_GT(depth_differs, points / 4);
    EXPECT_GT(orientation_differs, points / 4);
}

TEST(Master, RidgesHaveThePeriodOfAFinger)
{
    // Along a line across the ridges near the patch centre, ridge tops come every 8 to 12 pixels.
    const Master m(3, 1003);
    int crossings = 0;
    const int length = 80;
    const double theta = m.orientation(Master::kSize / 2, Master::kSize / 2);
    const double nx = -std::sin(theta), ny = std::cos(theta);
    bool above = false;
    for (int t = -length / 2; t < length / 2; ++t) {
        const double d = m.depth(Master::kSize / 2 + nx * t, Master::kSize / 2 + ny * t, 0);
        if (!above && d > 0.6)
            ++crossings;
        above = d > 0.6 ? true : d < 0.4 ? false : above;
    }
    EXPECT_GE(crossings, length / 12);
    EXPECT_LE(crossings, length / 8 + 1);
}

TEST(Impression, ContactAndPlacement)
{
    const Master m(1, 1000);
    Placement p;
    const auto full = fingers::impression(m, p);
    ASSERT_EQ(full.size(), static_cast<std::size_t>(fingers::kPixels));
    for (float v : full) {
        ASSERT_GT(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    p.contact = 0.01;
    for (float v : fingers::impression(m, p))
        ASSERT_EQ(v, 0.0f);
    // Half the sensor: the contact ellipse moved to the right.
    p.contact = 0.5;
    p.contact_dx = 20;
    const auto half = fingers::impression(m, p);
    EXPECT_EQ(half[36 * 64 + 2], 0.0f);
    EXPECT_GT(half[36 * 64 + 52], 0.0f);
    // Another placement shows another part of the finger.
    Placement moved;
    moved.dx = 10;
    moved.rotation_deg = 8;
    const auto other = fingers::impression(m, moved);
    double diff = 0;
    for (int i = 0; i < fingers::kPixels; ++i)
        diff += std::fabs(full[i] - other[i]);
    EXPECT_GT(diff / fingers::kPixels, 0.15);
}

// The samples of a packed frame in column order.
std::vector<uint16_t> columns_of(const std::vector<uint8_t>& raw)
{
    std::vector<uint16_t> readout(fingers::kPixels), cols(fingers::kPixels);
    fp_unpack12(raw.data(), readout.data(), readout.size());
    fp_readout_to_columns(readout.data(), cols.data(), fingers::kRows);
    return cols;
}

bool is_first_sample(int i) { return i < fingers::kColumns && i % 8 < 2; }

// Six deviations of the read noise: no sample of a frame strays further by chance.
constexpr int kReadNoiseBound = static_cast<int>(6 * fingers::Sensor::kReadNoise);

TEST(Sensor, FramesInReadOutOrder)
{
    const fingers::Sensor sensor(7);
    const auto& bg = sensor.background();
    std::vector<float> contact(fingers::kPixels, 0.0f);
    for (int i = 0; i < fingers::kPixels / 2; ++i)
        contact[i] = 0.5f;  // upper half touched
    const auto raw = sensor.capture(contact, 5, 20);
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(FP_RAW_IMAGE_BYTES));
    const auto cols = columns_of(raw);
    for (int i = 0; i < fingers::kPixels; ++i) {
        if (is_first_sample(i))
            continue;
        if (i < fingers::kPixels / 2)
            ASSERT_LT(cols[i], bg[i] - 500) << i;  // 1,800 x 0.5 below, less edge loss and noise
        else
            ASSERT_NEAR(cols[i], bg[i], kReadNoiseBound) << i;  // untouched: the empty level
    }
    // Packing is the read-out order of the shared layout.
    EXPECT_EQ(fingers::pack_frame(bg).size(), static_cast<std::size_t>(FP_RAW_IMAGE_BYTES));
    EXPECT_EQ(columns_of(fingers::pack_frame(bg)), bg);
}

TEST(Sensor, FirstSamplesCarryTheSensorsOwnError)
{
    // The first 16 samples of a frame (columns 8k and 8k + 1 of row 0) are far off their level,
    // by the same amount in every capture of one sensor, so the error cancels between two
    // captures; another sensor has another error.
    const fingers::Sensor sensor(7), other(8);
    const std::vector<float> empty(fingers::kPixels, 0.0f);
    const auto a = columns_of(sensor.capture(empty, 1, 0)), b = columns_of(sensor.capture(empty, 2, 50));
    const auto& bg = sensor.background();
    const auto& errors = sensor.first_sample_errors();
    int differs = 0;
    for (int k = 0; k < fingers::Sensor::kFirstSamples; ++k) {
        const int column = 8 * (k / 2) + k % 2;
        EXPECT_GE(std::abs(errors[k]), 250) << k;
        EXPECT_NEAR(a[column], bg[column] + errors[k], kReadNoiseBound) << k;
        EXPECT_NEAR(b[column], bg[column] + errors[k], kReadNoiseBound) << k;
        differs += errors[k] != other.first_sample_errors()[k];
    }
    EXPECT_EQ(differs, fingers::Sensor::kFirstSamples);
    for (int i = 0; i < fingers::kPixels; ++i) {
        if (!is_first_sample(i)) {
            ASSERT_NEAR(a[i], bg[i], kReadNoiseBound) << i;
        }
    }
    // The empty-sensor frame the module keeps is such a capture.
    const auto adjust = columns_of(sensor.adjust_image());
    for (int i = 0; i < fingers::kPixels; ++i) {
        const int k = i < fingers::kColumns ? 2 * (i / 8) + i % 8 : -1;
        ASSERT_NEAR(adjust[i], bg[i] + (is_first_sample(i) ? errors[k] : 0), kReadNoiseBound) << i;
    }
}

TEST(Sensor, EmptyLevelsOfManySensorsSuitProduction)
{
    // FpQuality accepts an empty sensor whose mean level lies within 1,500..3,100.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        const fingers::Sensor sensor(seed);
        double sum = 0;
        for (uint16_t v : sensor.background())
            sum += v;
        const double mean = sum / fingers::kPixels;
        EXPECT_TRUE(mean >= 2650 && mean <= 3050) << "sensor " << seed << ": " << mean;
    }
}

TEST(GlueBlock, PressesEvenlyWithASmallTilt)
{
    // Depth 0.55 in the middle, at most 3% more or less at each side, so 6% in a corner.
    const auto a = fingers::glue_block(1), b = fingers::glue_block(2);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(fingers::kPixels));
    double sum = 0;
    for (float v : a) {
        ASSERT_GT(v, 0.55 * 0.94);
        ASSERT_LT(v, 0.55 * 1.06);
        sum += v;
    }
    EXPECT_NEAR(sum / fingers::kPixels, 0.55, 0.001);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, fingers::glue_block(1));
}

TEST(Sensor, CalibratesToAnEvenImage)
{
    // An even contact over the whole sensor: the outer rows and columns see less of it, and
    // FpMatch's edge gains bring them back to the level of the middle.
    fpm_reset_for_tests();
    const fingers::Sensor sensor(11);
    rud_fps_saveadjust(sensor.adjust_image().data());
    const std::vector<uint8_t> no_gain(FP_RAW_IMAGE_BYTES, 0xFF);
    rud_fps_saveadjust2(no_gain.data(), 0, nullptr);
    rud_fps_set_sensor_area(50, 0, 0, 0, 0, 25, 9);  // fixed conversion: grey = (value - 2048) / 8
    std::vector<float> contact(fingers::kPixels, 0.6f);
    std::vector<uint8_t> image(fingers::kPixels);
    ASSERT_EQ(rud_fps_image_16bit8(sensor.capture(contact, 3, 0).data(), image.data(), 0), 0);
    // 4095 - 1800 x 0.6 = 3015: grey 120. (Row 0's repaired pixels, columns 8k and 8k + 1, take
    // their neighbours' differences under their own gain, and are left out.)
    for (int r = 0; r < fingers::kRows; ++r)
        for (int c = 0; c < fingers::kColumns; ++c)
            if (r > 0 || c % 8 > 1) {
                ASSERT_NEAR(image[r * 64 + c], 120, 2) << r << "," << c;
            }
    // Without contact the frame is the empty sensor: white, up to the read noise (254 is a
    // calibrated value 8 to 15 below 4,095).
    std::fill(contact.begin(), contact.end(), 0.0f);
    ASSERT_EQ(rud_fps_image_16bit8(sensor.capture(contact, 4, 50).data(), image.data(), 0), 0);
    int white = 0;
    for (uint8_t v : image) {
        ASSERT_GE(v, 254);
        white += v == 255;
    }
    EXPECT_GT(white, fingers::kPixels * 9 / 10);
    fpm_reset_for_tests();
}

TEST(Bmp, GreyPaletteAndRowsBottomUp)
{
    std::vector<uint8_t> px(70 * 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 70; ++c)
            px[r * 70 + c] = static_cast<uint8_t>(r * 100 + c);
    const auto b = fingers::bmp8(px.data(), 70, 3);
    auto u32 = [&](int at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; };
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(2), b.size());
    EXPECT_EQ(b.size(), 1078u + 72 * 3);  // rows padded to 4 bytes
    EXPECT_EQ(u32(10), 1078u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 70u);
    EXPECT_EQ(u32(22), 3u);
    EXPECT_EQ(b[26], 1);
    EXPECT_EQ(b[28], 8);
    EXPECT_EQ(b[54 + 4 * 200], 200);
    EXPECT_EQ(b[54 + 4 * 200 + 3], 0);
    EXPECT_EQ(b[1078], 200);               // the last row first
    EXPECT_EQ(b[1078 + 2 * 72 + 69], 69);  // the first row last
}

TEST(BmpTool, WritesTheFramesOfAFinger)
{
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "fingers_bmp_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string command = std::string(FINGERS_BMP) + " " + dir.string() + " 2 1002 2 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : {"master.bmp", "adjust.bmp", "1_contact.bmp", "1_frame.bmp", "1_image.bmp", "2_image.bmp"}) {
        std::ifstream in(dir / name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1078u) << name;
        EXPECT_EQ(bytes[0], 'B');
    }
    EXPECT_NE(std::system((std::string(FINGERS_BMP) + " > /dev/null 2>&1").c_str()), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
