// The bench's fingers and schedules: the schedule text, how a schedule advances by captures, and
// the impressions against FpMatch set up as SensorBench sets it up: the fifteen enrollment
// impressions of a finger are all stored one after the other, the probe impressions match their
// own finger and no other, and every impression covers more than 79% of the sensor.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fingers/schedule.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"
#include "fpmatch_testing.h"

namespace {

using fingers::Scene;
using Kind = fingers::Scene::Kind;

// Scenes are built in field order: kind, finger, impression, captures; empty and glue scenes leave
// finger and impression at 0.
Scene empty(uint32_t n) { return {Kind::Empty, 0, 0, n}; }
Scene glue(uint32_t n) { return {Kind::GlueBlock, 0, 0, n}; }
Scene finger(int f, int k, uint32_t n) { return {Kind::Finger, f, k, n}; }

// The text covers a comment-only line, leading spaces and a tab, a trailing comment, a blank line,
// a CRLF ending and a last line with no newline; parse_schedule cuts each line at '#' and skips
// lines of only spaces, tabs or '\r', and '\r' also ends a word, so "3\r" reads as 3.
TEST(ScheduleText, ReadsScenesCommentsAndBlankLines)
{
    // Starts with an entry so the test shows a successful parse replaces the vector rather than
    // appending to it.
    std::vector<Scene> scenes{empty(9)};
    std::string error;
    ASSERT_TRUE(fingers::parse_schedule("# production, then a finger\n"
                                        "empty 1\n"
                                        "  glue\t2   # the block\n"
                                        "\n"
                                        "finger 10 16 3\r\n"
                                        "finger 1 1 1",
                                        &scenes, &error))
        << error;
    EXPECT_EQ(scenes, (std::vector<Scene>{empty(1), glue(2), finger(10, 16, 3), finger(1, 1, 1)}));
    // Empty text never enters the loop, so the scenes become an empty vector and the call still
    // succeeds.
    ASSERT_TRUE(fingers::parse_schedule("", &scenes, &error));
    EXPECT_TRUE(scenes.empty());
}

TEST(ScheduleText, NamesTheLineThatIsWrong)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"empty 1\nempti 2\n", "line 2: \"empti\" is not a scene (empty, glue or finger)"},
        {"glue\n", "line 1: \"glue\" takes one number: the captures it lasts"},
        {"empty 1 2\n", "line 1: \"empty\" takes one number: the captures it lasts"},
        {"empty 0\n", "line 1: the captures must be a number from 1 to 1000000"},
        {"glue 2x\n", "line 1: the captures must be a number from 1 to 1000000"},
        {"glue 1000001\n", "line 1: the captures must be a number from 1 to 1000000"},
        {"finger 1 2\n", "line 1: \"finger\" takes three numbers: the finger, the impression and the captures it lasts"},
        {"finger 11 1 1\n", "line 1: the finger must be a number from 1 to 10"},
        {"finger 0 1 1\n", "line 1: the finger must be a number from 1 to 10"},
        {"\n# x\nfinger 1 0 1\n", "line 3: the impression must be a number from 1 to 1000000"},
        {"finger 1 1000001 1\n", "line 1: the impression must be a number from 1 to 1000000"},
        {"finger 1 1 -1\n", "line 1: the captures must be a number from 1 to 1000000"},
    };
    for (const auto& c : cases) {
        // parse_schedule builds into a local vector and moves it out only on success, so a failed
        // parse leaves this entry untouched.
        std::vector<Scene> scenes{empty(7)};
        std::string error;
        EXPECT_FALSE(fingers::parse_schedule(c.text, &scenes, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(scenes, std::vector<Scene>{empty(7)}) << "left alone";
    }
}

// served() counts captures against the current scene and moves on once its count is reached;
// glue(2) is served twice before the finger appears. Past the last scene current() gives Scene{}
// and served() still counts.
TEST(Schedule, AdvancesByCapturesServedAndStaysEmptyAfterTheLast)
{
    fingers::Schedule s({glue(2), finger(3, 4, 1), empty(1)});
    const std::vector<Scene> seen_expected = {glue(2), glue(2), finger(3, 4, 1), empty(1), Scene{}, Scene{}};
    std::vector<Scene> seen;
    for (int i = 0; i < 6; ++i) {
        seen.push_back(s.current());
        EXPECT_EQ(s.current(), seen.back()) << "looking does not advance";
        s.served();
    }
    EXPECT_EQ(seen, seen_expected);
    // Six: the four captures the scenes last (2 + 1 + 1) plus the two served after the end.
    EXPECT_EQ(s.captures_served(), 6u);
    // A schedule with no scenes starts past its end, so current() is the default scene.
    EXPECT_EQ(fingers::Schedule().current(), Scene{});
}

TEST(Fingers, TableAndPlacementsRefuseWhatIsNotThere)
{
    EXPECT_THROW(fingers::finger_seeds(0), std::out_of_range);
    EXPECT_THROW(fingers::finger_seeds(fingers::kFingerCount + 1), std::out_of_range);
    // Impressions start at 1; anything below is refused before any placement is computed.
    EXPECT_THROW(fingers::placement(1, 0), std::out_of_range);
    // Every finger has a flow of its own.
    for (int a = 1; a <= fingers::kFingerCount; ++a)
        for (int b = a + 1; b <= fingers::kFingerCount; ++b)
            EXPECT_NE(fingers::finger_seeds(a).flow, fingers::finger_seeds(b).flow);
}

// An empty scene captures zero contact and a glue scene glue_block(capture_seed), both with the
// capture seed and no extra noise, so they equal the sensor's own calls with those arguments.
TEST(SceneSensor, EmptyAndGlueAreTheProductionCapturesOfTheSensor)
{
    fingers::SceneSensor scenes(7);
    const fingers::Sensor& sensor = scenes.sensor();
    const std::vector<float> none(fingers::kPixels, 0.0f);
    const auto e = scenes.capture(empty(1), 4);
    EXPECT_EQ(e.frame, sensor.capture(none, 4, 0));
    EXPECT_EQ(e.samples, sensor.register_samples(none, 4));
    const auto g = scenes.capture(glue(1), 5);
    EXPECT_EQ(g.frame, sensor.capture(fingers::glue_block(5), 5, 0));
    EXPECT_EQ(g.samples, sensor.register_samples(fingers::glue_block(5), 5));
    // A finger taken twice in one placement: two captures, not one frame twice.
    EXPECT_NE(scenes.capture(finger(1, 1, 1), 1).frame, scenes.capture(finger(1, 1, 1), 2).frame);
    EXPECT_EQ(scenes.capture(finger(1, 1, 1), 1).frame, scenes.capture(finger(1, 1, 1), 1).frame);
}

// FpMatch as SensorBench sets it up (InitAlgSet with fifteen samples, the module's calibration).
class Impressions : public ::testing::Test {
protected:
    // One setup for the whole suite: FpMatch is reset, one SceneSensor is made, the template and
    // sensor area are set, the module's empty-sensor frame is saved as the adjustment, and the
    // second adjustment gets a buffer of 0xFF bytes.
    static void SetUpTestSuite()
    {
        fpm_reset_for_tests();
        scenes_ = new fingers::SceneSensor(7);
        rud_fps_set_template(10, fingers::kEnrollmentImpressions, 99, 0);
        rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
        rud_fps_saveadjust(scenes_->sensor().adjust_image().data());
        const std::vector<uint8_t> no_gain(FP_RAW_IMAGE_BYTES, 0xFF);
        rud_fps_saveadjust2(no_gain.data(), 0, nullptr);
    }
    // Deletes the shared sensor and resets FpMatch again, so suites that run later start from a
    // fresh state.
    static void TearDownTestSuite()
    {
        delete scenes_;
        fpm_reset_for_tests();
    }

    // Capture seed 1 by default; the probes use 3, so their noise differs from that of the
    // enrollment captures.
    static std::vector<uint8_t> frame(int f, int k, uint64_t capture = 1)
    {
        return scenes_->capture(finger(f, k, 1), capture).frame;
    }

    // The feature size FpMatch reports is dropped; only the buffer is passed on.
    static std::vector<uint8_t> features(const std::vector<uint8_t>& raw)
    {
        std::vector<uint8_t> out(FP_FEATURE_BUFFER_BYTES, 0);
        int size = 0;
        EXPECT_EQ(ExtractFinger(raw.data(), 64, 72, out.data(), &size), FPM_OK);
        return out;
    }

    static inline fingers::SceneSensor* scenes_ = nullptr;
};

TEST_F(Impressions, EnrollmentImpressionsAreAllStoredAndProbesMatchTheirFingerOnly)
{
    constexpr int kFingers = fingers::kFingerCount;
    constexpr int kProbes = 8;
    // Index 0 is unused so that a finger number indexes its own template directly.
    std::vector<std::vector<uint8_t>> templates(kFingers + 1, std::vector<uint8_t>(FP_TEMPLATE_BYTES, 0));
    for (int f = 1; f <= kFingers; ++f) {
        for (int k = 1; k <= fingers::kEnrollmentImpressions; ++k) {
            const auto raw = frame(f, k);
            EXPECT_GT(JudgeFinger(64, 72, raw.data()), 79) << "finger " << f << " impression " << k;
            int size = 0;
            // The flag is true only for impression 1; the remaining fourteen are enrolled into the
            // same template in order.
            EXPECT_EQ(EnrollFinger(features(raw).data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templates[f].data(), &size,
                                   k == 1, nullptr),
                      FPM_OK)
                << "finger " << f << " impression " << k;
        }
    }
    for (int f = 1; f <= kFingers; ++f) {
        for (int k = fingers::kEnrollmentImpressions + 1; k <= fingers::kEnrollmentImpressions + kProbes; ++k) {
            // Impressions 16 to 23 lie past the enrollment grid, so placement draws each from its
            // seed: up to 30 across, 16 along and 10 degrees of turn.
            const auto raw = frame(f, k, 3);
            EXPECT_GT(JudgeFinger(64, 72, raw.data()), 79) << "finger " << f << " impression " << k;
            const auto probe = features(raw);
            for (int t = 1; t <= kFingers; ++t) {
                // Each match gets a copy, so whatever MatchFinger does with the buffer, the next
                // probe starts from the enrolled template.
                auto templ = templates[t];
                int size = 0;
                const int score =
                    MatchFinger(raw.data(), 64, 72, probe.data(), FP_FEATURE_BUFFER_BYTES, templ.data(), &size);
                // A probe must reach FPM_SCORE_LOW on its own finger and score exactly 0 on each
                // of the other nine.
                if (t == f) {
                    EXPECT_GE(score, FPM_SCORE_LOW) << "finger " << f << " impression " << k;
                } else {
                    EXPECT_EQ(score, 0) << "finger " << f << " impression " << k << " against finger " << t;
                }
            }
        }
    }
}

// Impression 1 (i = 0) lies at the grid centre, 5 at x 40, y 0, 11 at x 0, y 22, and 15 at x 40, y
// 22; 16 and 40 are drawn probes.
TEST_F(Impressions, EveryFingerCoversTheSensor)
{
    for (int f = 1; f <= fingers::kFingerCount; ++f)
        for (int k : {1, 5, 11, 15, 16, 40})
            EXPECT_GT(JudgeFinger(64, 72, frame(f, k).data()), 79) << "finger " << f << " impression " << k;
}

}  // namespace
