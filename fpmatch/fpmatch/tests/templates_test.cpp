// Templates: enrollment refusals, the duplicate search, match scores and the learning cases, on
// hand-made feature sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compare.h"
#include "config.h"
#include "fpm_test_support.h"
#include "templates.h"

namespace {

using fpm::Records;
using fpm_test::features_of;
using fpm_test::make_records;
using fpm_test::shifted;

class Templates : public fpm_test::Clean {
public:
    std::vector<uint8_t> templ_ = std::vector<uint8_t>(FP_TEMPLATE_BYTES, 0);
    int size_ = 0;

    uint8_t* slot(int n) { return templ_.data() + (n - 1) * FP_SLOT_BYTES; }
    int field(int n, int i) { return fp_get_i16(slot(n), i); }
    void set_field(int n, int i, int v) { fp_set_i16(slot(n), i, v); }

    int enroll(const std::vector<uint8_t>& f)
    {
        return EnrollFinger(f.data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templ_.data(), &size_, 0, nullptr);
    }
    int match(const std::vector<uint8_t>& f)
    {
        return MatchFinger(nullptr, 64, 72, f.data(), FP_FEATURE_BUFFER_BYTES, templ_.data(), &size_);
    }
    // Writes the records as a slot the way enrollment does, with finger `finger`.
    void put_slot(int n, const Records& r, int kind64, int finger = 1)
    {
        int error = 0;
        const auto f = features_of(r, kind64);
        ASSERT_TRUE(fpm::write_slot(finger, n, f.data(), templ_.data(), error));
    }
    Records slot_records(int n, int count)
    {
        Records r;
        EXPECT_EQ(fpm::decode_records(slot(n), 40, static_cast<uint32_t>(count), r, 46), 0);
        return r;
    }
};

TEST_F(Templates, FirstSampleWritesSlotOneWithoutComparing)
{
    // Shorts 7..39 of the slot are not the writer's: they keep what they held.
    std::memset(slot(1) + 14, 0x55, 80 - 14);
    const Records a = make_records(40, 20, 1);
    fpm_fail_next_allocation(46);  // any comparison would fail on this
    EXPECT_EQ(enroll(features_of(a, 20)), FPM_OK);
    fpm_fail_next_allocation(0);
    EXPECT_EQ(size_, FP_TEMPLATE_BYTES);
    const int header[] = {1001, 40, 20, 1, 0, 0, 31};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(field(1, i), header[i]) << "short " << i;
    EXPECT_EQ(slot(1)[14], 0x55);
    EXPECT_EQ(slot(1)[79], 0x55);
    EXPECT_EQ(slot_records(1, 40).values, a.values);
    EXPECT_EQ(field(2, 0), 0);
}

TEST_F(Templates, SameSampleAgainIsRefusedAndChangesNothing)
{
    const auto f = features_of(make_records(40, 20, 1), 20);
    ASSERT_EQ(enroll(f), FPM_OK);
    const auto before = templ_;
    EXPECT_EQ(enroll(f), FPM_SAME_POSITION);
    EXPECT_EQ(templ_, before);
}

TEST_F(Templates, MovedFarEnoughFromTheLastSlotIsStored)
{
    // Default shift limits are 20 and 20: a 20-column move is not "the same position", and the
    // duplicate search needs less than 64 / 5 = 12 columns.
    const Records a = make_records(40, 20, 1);
    ASSERT_EQ(enroll(features_of(a, 20)), FPM_OK);
    EXPECT_EQ(enroll(features_of(shifted(a, 19, 0), 20)), FPM_SAME_POSITION);
    EXPECT_EQ(enroll(features_of(shifted(a, 20, 0), 20)), FPM_OK);
    EXPECT_EQ(field(2, 0), 1002);
}

TEST_F(Templates, SampleMatchingAnEarlierSlotIsAlreadyEnrolled)
{
    const Records a = make_records(40, 20, 1), b = make_records(40, 20, 2), c = make_records(40, 20, 3);
    ASSERT_EQ(enroll(features_of(a, 20)), FPM_OK);
    ASSERT_EQ(enroll(features_of(b, 20)), FPM_OK);
    ASSERT_EQ(enroll(features_of(c, 20)), FPM_OK);
    const auto before = templ_;
    // Slot 3 (the last) does not match, slot 2 does at a small shift: 104.
    EXPECT_EQ(enroll(features_of(shifted(b, 4, 3), 20)), FPM_ALREADY_ENROLLED);
    EXPECT_EQ(templ_, before);
    // At 12 columns it is no duplicate any more.
    EXPECT_EQ(enroll(features_of(shifted(b, 12, 0), 20)), FPM_OK);
    EXPECT_EQ(field(4, 0), 1004);
}

TEST_F(Templates, NothingStoredIsReportedAsNotStored)
{
    struct Case {
        const char* what;
        int records;
        void (*prepare)(Templates&);
    };
    const Case cases[] = {
        {"29 records", 29, [](Templates&) {}},
        {"more records than keypoints", 129, [](Templates&) {}},
        {"template full",
         40,
         [](Templates& t) {
             rud_fps_set_template(5, 8, 20, 0);
             for (int n = 1; n <= 20; ++n) {  // empty of records, so never compared
                 t.set_field(n, FP_SLOT_ID, 1000 + n);
                 t.set_field(n, FP_SLOT_NUMBER, n);
             }
         }},
        {"next slot already carries its id", 40,
         [](Templates& t) { t.set_field(2, FP_SLOT_ID, 1002); }},
    };
    for (const Case& c : cases) {
        fpm_reset_for_tests();
        std::fill(templ_.begin(), templ_.end(), 0);
        c.prepare(*this);
        const auto before = templ_;
        std::vector<uint8_t> f = features_of(make_records(std::min(c.records, 128), 10, 4), 10);
        fp_set_i16(f.data(), FP_FS_COUNT, c.records);
        EXPECT_EQ(enroll(f), FPM_NOT_STORED) << c.what;
        EXPECT_EQ(templ_, before) << c.what;
    }
    // Thirty records are enough.
    fpm_reset_for_tests();
    std::fill(templ_.begin(), templ_.end(), 0);
    EXPECT_EQ(enroll(features_of(make_records(30, 10, 4), 10)), FPM_OK);
}

TEST_F(Templates, ShiftDistanceRoundsToTheNearestInteger)
{
    struct Case {
        int a, b, r;
    };
    const Case cases[] = {{0, 0, 0}, {3, 4, 5}, {1, 1, 1}, {1, 2, 2}, {2, 3, 4}, {5, 5, 7}, {12, 14, 18}, {100, 100, 141}, {150, 0, 100}, {300, 300, 141}};
    for (const Case& c : cases)
        EXPECT_EQ(fpm::shift_distance(c.a, c.b), c.r) << c.a << "," << c.b;
}

TEST_F(Templates, MatchScoresByGrade)
{
    const Records a = make_records(40, 20, 1);
    put_slot(1, a, 20);
    EXPECT_EQ(match(features_of(a, 20)), FPM_SCORE_HIGH);  // 40 agreeing pairs
    EXPECT_EQ(size_, FP_TEMPLATE_BYTES);
    // Ten records of the slot (the rest unrelated): grade 31.
    Records probe = make_records(40, 20, 9);
    for (int k = 0; k < 10; ++k)
        for (uint32_t i = 0; i < 20; ++i)
            probe.at(k, i) = a.at(k, i);
    EXPECT_EQ(match(features_of(probe, 20)), FPM_SCORE_MID);
    EXPECT_EQ(match(features_of(make_records(40, 20, 5), 20)), 0);
}

TEST_F(Templates, OtherSensorTypeInSlotOneScoresZeroAndTouchesNothing)
{
    const Records a = make_records(50, 25, 1);
    put_slot(1, a, 25);
    set_field(1, FP_SLOT_SENSOR_TYPE, 12);
    fpm::config().coverage_result = 90;
    const auto before = templ_;
    EXPECT_EQ(match(features_of(a, 25)), 0);
    EXPECT_EQ(templ_, before);
}

TEST_F(Templates, NoLearningAtCoverage70OnlyTouchedFlags)
{
    const Records a = make_records(50, 25, 1);
    put_slot(1, a, 25);
    fpm::config().coverage_result = 70;
    auto expected = templ_;
    fp_set_i16(expected.data(), FP_SLOT_TOUCHED, 1);
    EXPECT_EQ(match(features_of(shifted(a, 2, 3), 25)), FPM_SCORE_HIGH);
    EXPECT_EQ(templ_, expected);
}

TEST_F(Templates, LearningCaseARefreshesTheCloseSlot)
{
    const Records a = make_records(50, 25, 1), b = make_records(50, 25, 2);
    put_slot(1, b, 25);
    put_slot(2, a, 25);
    set_field(2, FP_SLOT_REPLACEABLE, 1);
    set_field(2, FP_SLOT_COUNT, 60);
    // Records 50..127 of slot 2 hold old data, and the shorts after the 128th record too.
    std::memset(slot(2) + 80 + 50 * 40, 0x77, FP_SLOT_BYTES - (80 + 50 * 40));
    fpm::config().coverage_result = 71;
    const Records probe = shifted(a, 2, 3);  // within 64 / 10 and 72 / 10
    EXPECT_EQ(match(features_of(probe, 25)), FPM_SCORE_HIGH);
    const int header[] = {1002, 50, 25, 2, 1, 1, 31};  // id, number, replaceable flag, type kept
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(field(2, i), header[i]) << "short " << i;
    EXPECT_EQ(slot_records(2, 50).values, probe.values);
    for (int i = 80 + 50 * 40; i < 80 + 128 * 40; ++i)
        ASSERT_EQ(slot(2)[i], 0) << i;
    EXPECT_EQ(slot(2)[80 + 128 * 40], 0x77);
    EXPECT_EQ(field(3, 0), 0);
}

TEST_F(Templates, LearningCaseBAddsASlotAfterTheLastNumber)
{
    const Records a = make_records(50, 25, 1), b = make_records(50, 25, 2);
    put_slot(1, a, 25, 2);  // finger 2: ids 2001, 2003
    put_slot(3, b, 25, 2);
    set_field(4, FP_SLOT_REPLACEABLE, 7);  // not the writer's
    set_field(4, FP_SLOT_SENSOR_TYPE, 9);
    fpm::config().coverage_result = 71;
    const Records probe = shifted(a, 13, 0);  // away: 13 > 64 / 5
    EXPECT_EQ(match(features_of(probe, 25)), FPM_SCORE_HIGH);
    EXPECT_EQ(field(2, 0), 0);  // the free number 2 is not used
    const int header[] = {2004, 50, 25, 4, 7, 1, 9};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(field(4, i), header[i]) << "short " << i;
    EXPECT_EQ(slot_records(4, 50).values, probe.values);
    EXPECT_EQ(field(1, FP_SLOT_TOUCHED), 1);
    EXPECT_EQ(field(3, FP_SLOT_TOUCHED), 0);
}

TEST_F(Templates, NoLearningWithFewRecordsOrWithoutMoving)
{
    // P = 40 is not above the bonus base 40.
    const Records a = make_records(40, 20, 1);
    put_slot(1, a, 20);
    fpm::config().coverage_result = 99;
    auto expected = templ_;
    fp_set_i16(expected.data(), FP_SLOT_TOUCHED, 1);
    EXPECT_EQ(match(features_of(shifted(a, 13, 0), 20)), FPM_SCORE_HIGH);
    EXPECT_EQ(templ_, expected);
    // A probe 8 columns off is neither close (< 6) nor away (> 12).
    const Records c = make_records(50, 25, 3);
    std::fill(templ_.begin(), templ_.end(), 0);
    put_slot(1, c, 25);
    expected = templ_;
    fp_set_i16(expected.data(), FP_SLOT_TOUCHED, 1);
    EXPECT_EQ(match(features_of(shifted(c, 8, 0), 25)), FPM_SCORE_HIGH);
    EXPECT_EQ(templ_, expected);
}

class FullTemplate : public Templates {
protected:
    Records a_ = make_records(50, 25, 1);

    // 20 slots per finger, all in use; slot 1 holds the finger, the others no records, all touched.
    void SetUp() override
    {
        Templates::SetUp();
        rud_fps_set_template(5, 8, 20, 0);
        put_slot(1, a_, 25);
        for (int n = 2; n <= 20; ++n) {
            set_field(n, FP_SLOT_ID, 1000 + n);
            set_field(n, FP_SLOT_NUMBER, n);
            set_field(n, FP_SLOT_TOUCHED, 1);
        }
        fpm::config().coverage_result = 80;
    }
    int learn_away() { return match(features_of(shifted(a_, 0, 15), 25)); }  // 15 > 72 / 5
};

TEST_F(FullTemplate, FirstUntouchedSlotTakesTheSample)
{
    set_field(7, FP_SLOT_TOUCHED, 0);
    set_field(9, FP_SLOT_TOUCHED, 0);
    set_field(7, FP_SLOT_REPLACEABLE, 0);
    EXPECT_EQ(learn_away(), FPM_SCORE_HIGH);
    const int header[] = {1007, 50, 25, 7, 0, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(field(7, i), header[i]) << "short " << i;
    EXPECT_EQ(field(9, FP_SLOT_COUNT), 0);
}

TEST_F(FullTemplate, ReplaceableSlotGoesFirst)
{
    set_field(7, FP_SLOT_TOUCHED, 0);
    set_field(9, FP_SLOT_REPLACEABLE, 1);
    EXPECT_EQ(learn_away(), FPM_SCORE_HIGH);
    EXPECT_EQ(field(9, FP_SLOT_COUNT), 50);
    EXPECT_EQ(field(9, FP_SLOT_REPLACEABLE), 0);
    EXPECT_EQ(field(9, FP_SLOT_TOUCHED), 1);
    EXPECT_EQ(field(7, FP_SLOT_COUNT), 0);
}

TEST_F(FullTemplate, EverySlotTouchedLearnsNothing)
{
    auto expected = templ_;
    fp_set_i16(expected.data(), FP_SLOT_TOUCHED, 1);  // slot 1 matched, and is touched before learning
    EXPECT_EQ(learn_away(), FPM_SCORE_HIGH);
    EXPECT_EQ(templ_, expected);
}

TEST_F(FullTemplate, UntrustedLastSlotNumberSkipsLearningB)
{
    // Regression: a stored slot number outside 1..templates per finger placed the new slot
    // outside the template.
    for (int last : {150, -3}) {
        set_field(20, FP_SLOT_NUMBER, last);
        set_field(7, FP_SLOT_TOUCHED, 0);
        auto expected = templ_;
        fp_set_i16(expected.data(), FP_SLOT_TOUCHED, 1);
        EXPECT_EQ(learn_away(), FPM_SCORE_HIGH);
        EXPECT_EQ(templ_, expected) << last;
    }
}

TEST_F(Templates, TemplatesPerFingerNeverPassesTheTemplate)
{
    rud_fps_set_template(5, 8, 250, 0);
    EXPECT_EQ(fpm::config().templates_per_finger, 99);
    // 99 slots in use: the next sample is not stored, and nothing past the 640,000 bytes is read
    // or written (the sanitizer build checks the buffer's end).
    for (int n = 1; n <= 99; ++n) {
        set_field(n, FP_SLOT_ID, 1000 + n);
        set_field(n, FP_SLOT_NUMBER, n);
    }
    EXPECT_EQ(enroll(features_of(make_records(40, 20, 1), 20)), FPM_NOT_STORED);
}

TEST_F(Templates, AllocationFailuresInsideComparisons)
{
    const Records a = make_records(40, 20, 1);
    put_slot(1, a, 20);
    // 30 columns from slot 1: compared with it (last slot and duplicate search), then stored.
    const auto other = features_of(shifted(a, 30, 0), 20);
    for (int error : {46, 76, 74, 73}) {
        fpm_fail_next_allocation(error);
        EXPECT_EQ(enroll(other), -error) << error;
        EXPECT_EQ(fpm::config().last_error, error);
    }
    // The match ends with score 0 and leaves the number; its own work record gives -77.
    fpm_fail_next_allocation(46);
    EXPECT_EQ(match(features_of(a, 20)), 0);
    EXPECT_EQ(fpm::config().last_error, 46);
    fpm_fail_next_allocation(77);
    EXPECT_EQ(match(features_of(a, 20)), -77);
    // The slot writer's own buffer.
    std::fill(templ_.begin(), templ_.end(), 0);
    fpm_fail_next_allocation(50);
    EXPECT_EQ(enroll(features_of(a, 20)), -50);
    EXPECT_EQ(field(1, 0), 0);
}

}  // namespace
