// FpMatch on synthetic fingers, set up as SensorBench sets it up: six fingers (two of them with
// the same ridge flow and different ridge detail) enrolled from eight displaced impressions each,
// fresh impressions of each finger matched against its template, and every impression of every
// other finger matched against it as an impostor. Plus golden values for fixed frames.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "config.h"
#include "fingers/fingers.h"
#include "fpm_test_support.h"

namespace {

using fingers::Master;
using fingers::Placement;

constexpr int kFingers = 6;

struct Finger {
    std::unique_ptr<Master> master;
    std::vector<uint8_t> templ = std::vector<uint8_t>(FP_TEMPLATE_BYTES, 0);
    std::vector<std::vector<uint8_t>> features;  // every impression's feature set
};

// Header invariants of every feature set: count within 0..127, kind-64 records first and counted.
void expect_feature_set_sound(const std::vector<uint8_t>& f)
{
    const int count = fp_get_i16(f.data(), FP_FS_COUNT), bright = fp_get_i16(f.data(), FP_FS_KIND64_COUNT);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 127);
    int seen_bright = 0;
    bool dark_seen = false;
    for (int k = 1; k <= count; ++k) {
        const int kind = fp_get_i16(f.data(), k * 20 + FP_KP_KIND);
        ASSERT_TRUE(kind == FP_KIND_BRIGHT || kind == FP_KIND_DARK);
        if (kind == FP_KIND_BRIGHT) {
            EXPECT_FALSE(dark_seen) << "kind-64 record " << k << " after a kind-128 record";
            ++seen_bright;
        } else {
            dark_seen = true;
        }
        const int angle = fp_get_i16(f.data(), k * 20 + FP_KP_ANGLE);
        EXPECT_TRUE(angle >= 0 && angle < 360);
    }
    EXPECT_EQ(bright, seen_bright);
}

// Whether the template learned (a slot's content changed), leaving aside the touched flags.
bool learned(std::vector<uint8_t> before, std::vector<uint8_t> after)
{
    for (int n = 0; n < FP_TEMPLATE_SLOTS; ++n) {
        fp_set_i16(before.data() + n * FP_SLOT_BYTES, FP_SLOT_TOUCHED, 0);
        fp_set_i16(after.data() + n * FP_SLOT_BYTES, FP_SLOT_TOUCHED, 0);
    }
    return before != after;
}

class Matrix : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fpm_reset_for_tests();
        sensor_ = std::make_unique<fingers::Sensor>(7);
        apply_sensorbench_setup();
        fingers_ = std::make_unique<std::array<Finger, kFingers>>();
    }
    static void TearDownTestSuite()
    {
        fingers_.reset();
        sensor_.reset();
        fpm_reset_for_tests();
    }

    // SensorBench: InitAlgSet with its default settings, then the calibration with the module's
    // stored empty-sensor frame and no gain frame.
    static void apply_sensorbench_setup()
    {
        rud_fps_set_template(10, 8, 99, 0);
        rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
        rud_fps_saveadjust(sensor_->adjust_image().data());
        const std::vector<uint8_t> no_gain(FP_RAW_IMAGE_BYTES, 0xFF);
        rud_fps_saveadjust2(no_gain.data(), 0, nullptr);
    }

    // The fingers are made when first used (each test runs in a process of its own).
    static const Master& master(int finger)
    {
        // Fingers 0 and 1 share the ridge flow (flow seed 1) and differ in ridge detail.
        static const uint64_t flows[kFingers] = {1, 1, 2, 3, 4, 5};
        auto& m = (*fingers_)[finger].master;
        if (!m)
            m = std::make_unique<Master>(flows[finger], 1000 + finger);
        return *m;
    }

    static std::vector<uint8_t> capture(int finger, const Placement& p)
    {
        return sensor_->capture(fingers::impression(master(finger), p), p.seed, p.noise);
    }

    // As SensorBench's workers: the frame tests, then the features.
    static std::vector<uint8_t> extract(const std::vector<uint8_t>& raw)
    {
        EXPECT_GE(JudgeFinger(64, 72, raw.data()), 50);
        EXPECT_EQ(JudgeFinger_EnrolandMatch(64, 72, raw.data()), 0);
        std::vector<uint8_t> f(FP_FEATURE_BUFFER_BYTES, 0);
        int size = 0;
        EXPECT_EQ(ExtractFinger(raw.data(), 64, 72, f.data(), &size), FPM_OK);
        EXPECT_EQ(size, FPM_FEATURE_SIZE);
        expect_feature_set_sound(f);
        return f;
    }

    static inline std::unique_ptr<fingers::Sensor> sensor_;
    static inline std::unique_ptr<std::array<Finger, kFingers>> fingers_;
};

// Enrollment placements 22 pixels apart, so each sample lies away from the last slot (shift
// limits 16 and 18) and from every slot (duplicates within 12 and 14).
constexpr double kEnroll[8][2] = {{0, 0}, {22, 0}, {-22, 0}, {0, 22}, {0, -22}, {22, 22}, {-22, -22}, {22, -22}};

Placement enroll_placement(int finger, int i)
{
    Placement p;
    p.dx = kEnroll[i][0];
    p.dy = kEnroll[i][1];
    p.rotation_deg = (i % 3 - 1) * 3.0;
    p.pressure = ((i * 7) % 5 - 2) * 0.05;
    p.seed = static_cast<uint64_t>(finger) * 100 + i + 1;
    return p;
}

// Fresh placements between the enrolled ones, turned up to 15 degrees, with new noise.
constexpr double kProbe[6][3] = {{11, 11, 8}, {-11, 11, -12}, {11, -11, 15}, {-11, -11, -15}, {5, -3, 3}, {-15, 8, 10}};

Placement probe_placement(int finger, int i)
{
    Placement p;
    p.dx = kProbe[i][0];
    p.dy = kProbe[i][1];
    p.rotation_deg = kProbe[i][2];
    p.pressure = ((i * 3) % 5 - 2) * 0.05;
    p.seed = static_cast<uint64_t>(finger) * 100 + 50 + i;
    return p;
}

TEST_F(Matrix, GenuineEnrollMatchAndImpostorsScoreZero)
{
    // Enrollment: eight samples per finger, each stored.
    for (int m = 0; m < kFingers; ++m) {
        Finger& f = (*fingers_)[m];
        for (int i = 0; i < 8; ++i) {
            f.features.push_back(extract(capture(m, enroll_placement(m, i))));
            int size = 0;
            EXPECT_EQ(EnrollFinger(f.features.back().data(), FP_FEATURE_BUFFER_BYTES, 64, 72, f.templ.data(), &size,
                                   i == 0, nullptr),
                      FPM_OK)
                << "finger " << m << " sample " << i;
            EXPECT_EQ(fp_get_i16(f.templ.data() + i * FP_SLOT_BYTES, FP_SLOT_ID), 1001 + i);
        }
    }

    // Genuine: every fresh impression scores at least 61, and some are learned.
    int learned_count = 0;
    for (int m = 0; m < kFingers; ++m) {
        Finger& f = (*fingers_)[m];
        for (int i = 0; i < 6; ++i) {
            const auto raw = capture(m, probe_placement(m, i));
            f.features.push_back(extract(raw));
            const auto before = f.templ;
            int size = 0;
            const int score = MatchFinger(raw.data(), 64, 72, f.features.back().data(), FP_FEATURE_BUFFER_BYTES,
                                          f.templ.data(), &size);
            EXPECT_GE(score, FPM_SCORE_LOW) << "finger " << m << " probe " << i;
            if (learned(before, f.templ)) {
                ++learned_count;
                // The learned template still knows the sample.
                auto again = f.templ;
                EXPECT_GE(MatchFinger(raw.data(), 64, 72, f.features.back().data(), FP_FEATURE_BUFFER_BYTES, again.data(),
                                      &size),
                          FPM_SCORE_LOW);
            }
        }
    }
    EXPECT_GE(learned_count, 1);

    // Impostors: every impression of every other finger, against a copy of the template.
    std::vector<uint8_t> templ(FP_TEMPLATE_BYTES);
    for (int t = 0; t < kFingers; ++t)
        for (int m = 0; m < kFingers; ++m) {
            if (m == t)
                continue;
            for (std::size_t i = 0; i < (*fingers_)[m].features.size(); ++i) {
                templ = (*fingers_)[t].templ;
                int size = 0;
                EXPECT_EQ(MatchFinger(nullptr, 64, 72, (*fingers_)[m].features[i].data(), FP_FEATURE_BUFFER_BYTES,
                                      templ.data(), &size),
                          0)
                    << "template of finger " << t << ", impression " << i << " of finger " << m;
            }
        }
}

TEST_F(Matrix, EnrollmentRefusesTheSamePositionAndDuplicates)
{
    const int m = 2;
    std::vector<uint8_t> templ(FP_TEMPLATE_BYTES, 0);
    int size = 0;
    std::vector<uint8_t> last;
    for (int i = 0; i < 3; ++i) {
        last = extract(capture(m, enroll_placement(m, i)));
        ASSERT_EQ(EnrollFinger(last.data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templ.data(), &size, i == 0, nullptr), FPM_OK);
    }
    // The last sample again: the finger has not moved.
    EXPECT_EQ(EnrollFinger(last.data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templ.data(), &size, 0, nullptr),
              FPM_SAME_POSITION);
    // A new capture close to slot 2's placement (22, 0), far from the last slot's (-22, 0).
    Placement near = enroll_placement(m, 1);
    near.dx += 2;
    near.dy += 1;
    near.seed = 777;
    const auto dup = extract(capture(m, near));
    EXPECT_EQ(EnrollFinger(dup.data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templ.data(), &size, 0, nullptr),
              FPM_ALREADY_ENROLLED);
    EXPECT_EQ(fp_get_i16(templ.data() + 3 * FP_SLOT_BYTES, FP_SLOT_ID), 0);
}

TEST_F(Matrix, ImpressionsOfOneFingerDifferPixelByPixel)
{
    // The genuine pairs above are not copies: two impressions of one finger differ in most pixels.
    const auto a = fingers::frame_image(capture(0, enroll_placement(0, 0)));
    const auto b = fingers::frame_image(capture(0, probe_placement(0, 4)));
    long total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        total += std::abs(a[i] - b[i]);
    EXPECT_GT(total / static_cast<long>(a.size()), 15);
}

TEST_F(Matrix, NoFingerAndPartialContact)
{
    Placement none = enroll_placement(0, 0);
    none.contact = 0.01;  // nothing touches
    std::vector<uint8_t> f(FP_FEATURE_BUFFER_BYTES);
    int size = 0;
    EXPECT_EQ(ExtractFinger(capture(0, none).data(), 64, 72, f.data(), &size), FPM_NO_FINGER);
    EXPECT_EQ(JudgeFinger(64, 72, capture(0, none).data()), 0);
    Placement edge = enroll_placement(0, 0);
    edge.contact = 0.45;  // a small ellipse: about 30% of the sensor
    edge.contact_dx = 20;
    const auto raw = capture(0, edge);
    EXPECT_LT(JudgeFinger(64, 72, raw.data()), 50);
    EXPECT_EQ(ExtractFinger(raw.data(), 64, 72, f.data(), &size), FPM_NO_FINGER);
    // The same patch accepted at a lower threshold yields too few keypoints for a tiny patch.
    rud_fps_set_sensor_area(5, 50, 60, 60, 20, 25, 0);
    Placement tiny = enroll_placement(0, 0);
    tiny.contact = 0.2;
    EXPECT_EQ(ExtractFinger(capture(0, tiny).data(), 64, 72, f.data(), &size), FPM_FEW_KEYPOINTS);
    rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
}

// Golden values: any change of the algorithm or of the generator shows up here. The values were
// taken from this build when the generator was settled; review a change to them as a change of
// behaviour.
TEST_F(Matrix, GoldenValues)
{
    struct Golden {
        int finger;
        bool probe;  // probe placement, else enrollment placement
        int placement;
        int coverage, count, bright;
        std::array<int, 20> first, last;  // records 1 and count
    };
    const Golden golden[] = {
        {0, false, 0, 100, 83, 46,
         {64, 29, 9, 7, 146, 192, 226, 148, 50, 196, 206, 127, 90, -39, 224, 99, 91, 10, 177, 99},
         {128, 34, 68, 348, 100, -8, 170, 109, 102, -28, 193, 102, 79, 220, 250, 97, 110, 216, 219, 112}},
        {3, false, 5, 100, 96, 55,
         {64, 44, 8, 75, 65, 140, 206, 112, 87, 157, 197, 96, 137, 14, 251, 150, 38, -12, 253, 149},
         {128, 26, 69, 169, 89, 19, 146, 93, 89, 29, 149, 96, 87, 229, 265, 88, 88, 216, 265, 92}},
        {4, true, 2, 100, 96, 51,
         {64, 52, 7, 8, 72, 228, 228, 76, 71, 158, 166, 80, 68, 77, 280, 79, 0, 92, 257, 109},
         {128, 60, 68, 105, 65, 6, 187, 128, 92, -21, 221, 111, 71, 202, 202, 123, 101, 212, 216, 127}},
    };
    for (const Golden& g : golden) {
        const Placement p = g.probe ? probe_placement(g.finger, g.placement) : enroll_placement(g.finger, g.placement);
        const auto raw = capture(g.finger, p);
        std::vector<uint8_t> f(FP_FEATURE_BUFFER_BYTES);
        int size = 0;
        ASSERT_EQ(ExtractFinger(raw.data(), 64, 72, f.data(), &size), FPM_OK);
        EXPECT_EQ(fpm::config().coverage_result, g.coverage);
        const int count = fp_get_i16(f.data(), FP_FS_COUNT);
        EXPECT_EQ(count, g.count);
        EXPECT_EQ(fp_get_i16(f.data(), FP_FS_KIND64_COUNT), g.bright);
        std::array<int, 20> first{}, last{};
        for (int i = 0; i < 20; ++i) {
            first[i] = fp_get_i16(f.data(), 20 + i);
            last[i] = fp_get_i16(f.data(), count * 20 + i);
        }
        EXPECT_EQ(first, g.first);
        EXPECT_EQ(last, g.last);
    }
}

}  // namespace
