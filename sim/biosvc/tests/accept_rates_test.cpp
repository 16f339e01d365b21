// wbf_bench's measurement counts what its lines say, on galleries small enough to know every
// outcome: distinct fingers, and fingers that are the same finger under two numbers (a twin
// enrolled after its finger is a duplicate; a twin never enrolled is a false accept).
#include <gtest/gtest.h>

#include "accept_rates.h"

namespace {

wbfbench::Plan tiny(std::vector<uint64_t> keys)
{
    wbfbench::Plan plan;
    plan.gallery = 2;
    plan.impostors = 2;
    plan.probes = 2;
    plan.rounds = 2;
    plan.key = [keys](int finger) { return keys.at(static_cast<size_t>(finger)); };
    return plan;
}

void expect_tally(const wbfbench::Tally& t, int attempts, int accepted, const char* what)
{
    EXPECT_EQ(t.attempts, attempts) << what;
    EXPECT_EQ(t.accepted, accepted) << what;
}

void expect_enrollment(const wbfbench::Enrollment& e, int fingers, int enrolled, int duplicates, const char* what)
{
    EXPECT_EQ(e.fingers, fingers) << what;
    EXPECT_EQ(e.enrolled, enrolled) << what;
    EXPECT_EQ(e.duplicates, duplicates) << what;
    EXPECT_EQ(e.failed, 0) << what;
}

TEST(AcceptRates, DistinctFingersCountEveryProbeAgainstEveryTemplate)
{
    // Fingers 0 and 1 enrolled, 2 and 3 never.
    const wbfbench::Report r = wbfbench::measure(tiny({0, 1, 2, 3}));
    expect_enrollment(r.mode1, 2, 2, 0, "mode 1");
    expect_enrollment(r.mode0, 2, 2, 0, "mode 0");
    expect_tally(r.genuine_compare, 4, 4, "genuine comparisons: 2 fingers x 2 probes");
    // 2 x 2 probes of enrolled fingers against the other template, 2 x 2 probes of strangers
    // against both.
    expect_tally(r.impostor_compare, 12, 0, "impostor comparisons");
    expect_tally(r.genuine_identify, 4, 4, "genuine identification");
    EXPECT_EQ(r.genuine_found_as_other, 0);
    ASSERT_EQ(r.impostor_identify.size(), 2u);
    for (const auto& round : r.impostor_identify)
        expect_tally(round, 4, 0, "impostor identification");
    EXPECT_GT(r.genuine_identify_ms, 0);
    EXPECT_GT(r.impostor_identify_ms, 0);
}

TEST(AcceptRates, TwinsAreCountedAsDuplicatesAndFalseAccepts)
{
    // Finger 1 is finger 0 again: refused at enrollment, so finger 2 completes the gallery.
    // Finger 3, never enrolled, is finger 0 again too; finger 4 is a stranger.
    const wbfbench::Report r = wbfbench::measure(tiny({0, 0, 1, 0, 7}));
    expect_enrollment(r.mode1, 3, 2, 1, "mode 1");
    expect_enrollment(r.mode0, 3, 2, 1, "mode 0");
    expect_tally(r.genuine_compare, 4, 4, "genuine comparisons");
    // Finger 3's two probes are accepted against finger 0's template, and only there.
    expect_tally(r.impostor_compare, 12, 2, "impostor comparisons");
    expect_tally(r.genuine_identify, 4, 4, "genuine identification");
    ASSERT_EQ(r.impostor_identify.size(), 2u);
    for (const auto& round : r.impostor_identify)
        expect_tally(round, 4, 2, "impostor identification: each of finger 3's probes, every round");
}

}  // namespace
