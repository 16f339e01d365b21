// Comparison: pairing with the ratio test, rotation and shift voting, agreement and grades.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "compare.h"
#include "config.h"
#include "fpm_test_support.h"

namespace {

using fpm::Records;
using fpm_test::make_records;

class Compare : public fpm_test::Clean {};

TEST_F(Compare, IdenticalSetsAgreeFully)
{
    const Records slot = make_records(20, 10);
    const fpm::CompareResult r = fpm::compare(slot, 10, slot, 10);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.grade, 41);  // 20 agreeing pairs >= 7 + 8
    EXPECT_EQ(r.shift_x, 0);
    EXPECT_EQ(r.shift_y, 0);
}

TEST_F(Compare, FindsTheRotation)
{
    const Records slot = make_records(20, 10);
    Records probe;
    ASSERT_EQ(fpm::rotate_records(slot, 330, probe), 0);  // angles + 330: the slot lies 30 degrees on
    const fpm::CompareResult r = fpm::compare(probe, 10, slot, 10);
    EXPECT_EQ(r.grade, 41);
    EXPECT_LE(std::abs(r.shift_x), 2);
    EXPECT_LE(std::abs(r.shift_y), 2);
}

TEST_F(Compare, FindsTheShift)
{
    const Records slot = make_records(20, 10);
    Records probe = slot;
    for (uint32_t k = 0; k < probe.size(); ++k) {
        probe.at(k, FP_KP_X) -= 5;
        probe.at(k, FP_KP_Y) += 4;
    }
    const fpm::CompareResult r = fpm::compare(probe, 10, slot, 10);
    EXPECT_EQ(r.grade, 41);
    EXPECT_EQ(r.shift_x, 5);
    EXPECT_EQ(r.shift_y, -4);
}

TEST_F(Compare, RatioTestDropsATwinnedRecord)
{
    const Records slot = make_records(10, 10);
    Records probe = slot;
    // Probe record 1 becomes an exact copy of record 0's descriptor: slot record 0 now has two
    // candidates at distance 0 (d1 = d2 = 0) and no pair; record 1 has none at all nearby.
    for (uint32_t k = FP_KP_DESCRIPTOR; k < 20; ++k)
        probe.at(1, k) = probe.at(0, k);
    std::vector<fpm::Pair> pairs;
    ASSERT_EQ(fpm::pair_records(probe, 10, slot, 10, pairs), 0);
    ASSERT_EQ(pairs.size(), 8u);
    for (const fpm::Pair& p : pairs) {
        EXPECT_NE(p.slot, 0);
        EXPECT_NE(p.slot, 1);
        EXPECT_EQ(p.probe, p.slot);
        EXPECT_EQ(p.distance, 0);
    }
}

TEST_F(Compare, PairsOnlyWithinTheSameKindAndWithinTheBound)
{
    const Records slot = make_records(12, 6);
    Records probe = slot;
    probe.at(0, 10) = static_cast<int16_t>(probe.at(0, 10) + 159);  // 25,281: kept
    probe.at(1, 10) = static_cast<int16_t>(probe.at(1, 10) + 160);  // 25,600: above 25,450
    std::vector<fpm::Pair> pairs;
    ASSERT_EQ(fpm::pair_records(probe, 6, slot, 6, pairs), 0);
    ASSERT_EQ(pairs.size(), 11u);
    EXPECT_EQ(pairs[0].slot, 0);
    EXPECT_EQ(pairs[0].distance, 159 * 159);
    EXPECT_EQ(pairs[1].slot, 2);  // slot order
    // With no kind-64 probe records, the kind-64 slot records find no candidate, and the kind-128
    // ones look at every probe record (their twins included).
    ASSERT_EQ(fpm::pair_records(probe, 0, slot, 6, pairs), 0);
    ASSERT_EQ(pairs.size(), 6u);
    for (const fpm::Pair& p : pairs)
        EXPECT_EQ(p.probe, p.slot);
    EXPECT_EQ(pairs[0].slot, 6);
}

TEST_F(Compare, ExactlySevenAgreeingPairsGrade31)
{
    const Records slot = make_records(7, 4);
    EXPECT_EQ(fpm::compare(slot, 4, slot, 4).grade, 31);
    Records probe = slot;
    probe.at(6, FP_KP_X) = static_cast<int16_t>(probe.at(6, FP_KP_X) + 40);  // disagrees on the column
    EXPECT_EQ(fpm::compare(probe, 4, slot, 4).grade, 0);
    const Records six = make_records(6, 3);
    EXPECT_EQ(fpm::compare(six, 3, six, 3).grade, 0);  // fewer records than min pairs
}

TEST_F(Compare, AngleDifferencesWrapAroundZero)
{
    // Five pairs at 359 degrees and five at 1: the window at 355 takes both, rot = 0, all ten kept.
    const Records slot = make_records(10, 10);
    Records probe = slot;
    for (uint32_t k = 0; k < 10; ++k)
        probe.at(k, FP_KP_ANGLE) = static_cast<int16_t>((slot.at(k, FP_KP_ANGLE) + (k < 5 ? 1 : 359)) % 360);
    const fpm::CompareResult r = fpm::compare(probe, 10, slot, 10);
    EXPECT_EQ(r.grade, 31);
    EXPECT_EQ(r.shift_x, 0);
    EXPECT_EQ(r.shift_y, 0);
}

TEST_F(Compare, StoredAnglesOutsideTheCircleAreReducedBeforeCounting)
{
    // Regression: an angle difference of 1081 or -719 from a stored template indexed past the
    // 366 counters; it now counts as 1.
    const Records slot = make_records(10, 10);
    Records probe = slot;
    for (uint32_t k = 0; k < 10; ++k)
        probe.at(k, FP_KP_ANGLE) = static_cast<int16_t>(slot.at(k, FP_KP_ANGLE) + (k % 2 ? -1081 : 719));
    const fpm::CompareResult r = fpm::compare(probe, 10, slot, 10);
    EXPECT_EQ(r.grade, 31);
}

TEST_F(Compare, ShiftsBeyondTheBinsLandInTheEndBins)
{
    struct Case {
        int dx, dy, shift_x, shift_y;
    };
    const Case cases[] = {
        {200, 0, 179, 0},     // 180 or more: bin 359
        {180, 0, 179, 0},
        {-200, 0, -180, 0},   // -181 or less: bin 0
        {0, -181, 0, -180},
        {0, 179, 0, 179},
    };
    const Records slot = make_records(10, 10);
    for (const Case& c : cases) {
        Records probe = slot;
        for (uint32_t k = 0; k < 10; ++k) {
            probe.at(k, FP_KP_X) = static_cast<int16_t>(slot.at(k, FP_KP_X) - c.dx);
            probe.at(k, FP_KP_Y) = static_cast<int16_t>(slot.at(k, FP_KP_Y) - c.dy);
        }
        const fpm::CompareResult r = fpm::compare(probe, 10, slot, 10);
        EXPECT_EQ(r.grade, 31) << c.dx << "," << c.dy;
        EXPECT_EQ(r.shift_x, c.shift_x) << c.dx << "," << c.dy;
        EXPECT_EQ(r.shift_y, c.shift_y) << c.dx << "," << c.dy;
    }
}

TEST_F(Compare, GradeTable)
{
    struct Case {
        int count, min7, min5;
    };
    // bonus = 40 / 5 = 8 with the type-31 bonus base.
    const Case cases[] = {
        {4, 0, 0}, {5, 0, 21}, {6, 0, 31}, {7, 31, 31}, {12, 31, 31}, {13, 31, 41}, {14, 31, 41}, {15, 41, 41},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fpm::grade_for_count(c.count), c.min7) << c.count;
    // Type 41 sets min pairs to 5 for good; back on type 31 the standard voting grades with it.
    rud_fps_set_version(0, nullptr, 41);
    rud_fps_set_version(0, nullptr, 31);
    ASSERT_EQ(fpm::config().min_pairs, 5);
    for (const Case& c : cases)
        EXPECT_EQ(fpm::grade_for_count(c.count), c.min5) << c.count;
}

TEST_F(Compare, Type41GradesByDistance)
{
    rud_fps_set_version(0, nullptr, 41);
    struct Case {
        int records, offset;  // every probe descriptor's value 4 is moved by offset
        uint8_t grade;
    };
    const Case cases[] = {
        {6, 0, 31},   // six agreeing pairs
        {5, 40, 0},   // mean 1,600 > 1,400 and least 1,600 >= 800
        {5, 30, 21},  // mean 900
        {5, 0, 21},
        {4, 0, 0},    // below min pairs
    };
    for (const Case& c : cases) {
        const Records slot = make_records(c.records, c.records);
        Records probe = slot;
        for (uint32_t k = 0; k < probe.size(); ++k)
            probe.at(k, FP_KP_DESCRIPTOR) = static_cast<int16_t>(probe.at(k, FP_KP_DESCRIPTOR) + c.offset);
        EXPECT_EQ(fpm::compare(probe, c.records, slot, c.records).grade, c.grade) << c.records << " " << c.offset;
    }
}

TEST_F(Compare, WideRecordsPrefilterAndLooserBound)
{
    struct Case {
        int type, field, offset;
        bool paired;
    };
    const Case cases[] = {
        {31, 10, 164, false},  // 26,896 > 25,450
        {12, 10, 164, true},   // <= 29,450
        {12, 10, 172, false},  // 29,584
        {12, 4, 69, true},     // shorts 4 and 5 only filter; they are not in the distance
        {12, 4, 70, false},
        {12, 5, -70, false},
        {11, 5, 69, true},
    };
    for (const Case& c : cases) {
        fpm_reset_for_tests();
        rud_fps_set_version(0, nullptr, c.type);
        const uint32_t shorts = fpm::config().record_shorts;
        const Records slot = make_records(8, 8, 7, shorts);
        Records probe = slot;
        probe.at(0, c.field) = static_cast<int16_t>(probe.at(0, c.field) + c.offset);
        std::vector<fpm::Pair> pairs;
        ASSERT_EQ(fpm::pair_records(probe, 8, slot, 8, pairs), 0);
        const bool paired = !pairs.empty() && pairs[0].slot == 0;
        EXPECT_EQ(paired, c.paired) << c.type << " short " << c.field << " + " << c.offset;
    }
}

// The pairing rules written out plainly: every distance summed in 64 bits with no early stop.
std::vector<fpm::Pair> reference_pairs(const Records& probe, uint32_t pa, const Records& slot, uint32_t sa)
{
    const fpm::FpConfig& cfg = fpm::config();
    const bool wide = cfg.sensor_type == 11 || cfg.sensor_type == 12;
    const uint32_t first = wide ? 6 : 4;
    std::vector<fpm::Pair> pairs;
    for (uint32_t j = 0; j < slot.size(); ++j) {
        const uint32_t k_begin = j < sa ? 0 : pa, k_end = j < sa ? pa : probe.size();
        int64_t d1 = 9000000, d2 = 9000000;
        int32_t best = -1;
        for (uint32_t k = k_begin; k < k_end; ++k) {
            int64_t dist = 0;
            if (wide && (std::abs(probe.at(k, 4) - slot.at(j, 4)) > 69 || std::abs(probe.at(k, 5) - slot.at(j, 5)) > 69)) {
                dist = 9000000;
            } else {
                for (uint32_t i = first; i < cfg.record_shorts; ++i) {
                    const int64_t diff = probe.at(k, i) - slot.at(j, i);
                    dist += diff * diff;
                }
            }
            if (dist < d1) {
                d2 = d1;
                d1 = dist;
                best = static_cast<int32_t>(k);
            } else if (dist < d2) {
                d2 = dist;
            }
        }
        if (best >= 0 && d1 <= (wide ? 29450 : 25450) && d1 * 5 / 3 < d2)
            pairs.push_back({best, static_cast<int32_t>(j), static_cast<int32_t>(d1)});
    }
    if (pairs.size() > cfg.max_keypoints)
        pairs.resize(cfg.max_keypoints);
    return pairs;
}

// The pairing gives the plain rules' pairs, in order, for descriptors in the sensor's range (the
// 16-bit differences with 32-bit sums, up to the widest span they take), near twins (ties and
// ratio-test edges), and values beyond that span up to the whole 16-bit range (the 64-bit sums),
// for both record layouts.
TEST_F(Compare, PairingGivesThePlainRulesPairs)
{
    struct Case {
        int type;
        int32_t lo, hi;  // descriptor values drawn from lo..hi
        int twins;       // probe records copied from slot records with one value nudged
    };
    const Case cases[] = {
        {31, 0, 255, 0},   {31, 0, 255, 12},  {31, -300, 600, 6}, {31, -32768, 32767, 4}, {31, 0, 11585, 6},
        {31, 0, 11586, 6}, {12, 0, 255, 8},   {12, 0, 10922, 6},  {12, 0, 10923, 6},      {12, -32768, 32767, 4},
        {11, 100, 140, 10}, {41, 0, 255, 10},
    };
    uint32_t x = 99;
    auto next = [&x](int32_t lo, int32_t hi) {
        x = x * 1664525u + 1013904223u;
        return static_cast<int16_t>(lo + static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(hi - lo + 1)));
    };
    int pairs_seen = 0;
    for (const Case& c : cases) {
        for (int round = 0; round < 25; ++round) {
            fpm_reset_for_tests();
            rud_fps_set_version(0, nullptr, c.type);
            const uint32_t shorts = fpm::config().record_shorts;
            const int p = 20 + round % 40, s = 10 + (round * 7) % 50;
            Records probe = make_records(p, p / 2, 3 + round, shorts), slot = make_records(s, s / 3, 50 + round, shorts);
            for (Records* r : {&probe, &slot})
                for (uint32_t k = 0; k < r->size(); ++k)
                    for (uint32_t i = 4; i < shorts; ++i)
                        r->at(k, i) = next(c.lo, c.hi);
            for (int t = 0; t < c.twins && t < p && t < s; ++t) {
                const uint32_t k = (t * 5) % p, j = (t * 3) % s;
                for (uint32_t i = 4; i < shorts; ++i)
                    probe.at(k, i) = slot.at(j, i);
                probe.at(k, 4 + t % (shorts - 4)) = static_cast<int16_t>(probe.at(k, 4 + t % (shorts - 4)) + t % 3);
            }
            const uint32_t pa = static_cast<uint32_t>(p / 2), sa = static_cast<uint32_t>(s / 3);
            std::vector<fpm::Pair> pairs;
            ASSERT_EQ(fpm::pair_records(probe, pa, slot, sa, pairs), 0);
            const std::vector<fpm::Pair> expected = reference_pairs(probe, pa, slot, sa);
            ASSERT_EQ(pairs.size(), expected.size()) << c.type << " " << c.lo << ".." << c.hi << " round " << round;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                EXPECT_EQ(pairs[i].probe, expected[i].probe) << c.type << " round " << round << " pair " << i;
                EXPECT_EQ(pairs[i].slot, expected[i].slot) << c.type << " round " << round << " pair " << i;
                EXPECT_EQ(pairs[i].distance, expected[i].distance) << c.type << " round " << round << " pair " << i;
            }
            pairs_seen += static_cast<int>(pairs.size());
        }
    }
    EXPECT_GT(pairs_seen, 500);
}

TEST_F(Compare, KindCountsAreClampedToTheRecordCounts)
{
    // Regression: a stored kind-64 count below 0 started the kind-128 loop before the slot, and a
    // probe count above P read past the probe records.
    const Records slot = make_records(20, 10);
    const fpm::CompareResult wild = fpm::compare(slot, 1000, slot, -5);
    const fpm::CompareResult clamped = fpm::compare(slot, 20, slot, 0);
    EXPECT_EQ(wild.grade, clamped.grade);
    EXPECT_EQ(wild.shift_x, clamped.shift_x);
    // All probe records taken as kind 64 and all slot records as kind 128: nothing can pair.
    EXPECT_EQ(clamped.grade, 0);
}

TEST_F(Compare, AllocationFailuresGiveGradeZeroAndTheirNumber)
{
    const Records slot = make_records(20, 10);
    for (int error : {76, 74, 73}) {
        fpm_fail_next_allocation(error);
        const fpm::CompareResult r = fpm::compare(slot, 10, slot, 10);
        EXPECT_EQ(r.error, error);
        EXPECT_EQ(r.grade, 0);
        EXPECT_EQ(fpm::config().last_error, error);
    }
}

}  // namespace
