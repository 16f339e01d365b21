// The measurement wbf_bench makes: synthetic fingers through the whole pipeline (sensor model,
// simulated sensor driver, the service, the engine adapter, FpMatch, the storage adapter).
//
// A gallery is built by enrolling candidate fingers until it holds the size asked for (a finger
// the engine refuses as a duplicate of one enrolled before is counted and left out). Then:
// - every enrolled finger's probes are identified against the gallery (genuine identification),
//   and verified against its own template (genuine comparisons) and against every other
//   enrolled finger's template (impostor comparisons);
// - every probe of fingers never enrolled is verified against every template of the gallery
//   (impostor comparisons) and identified against the gallery (impostor identification), in
//   rounds on the same gallery: a false accept rewrites the victim's template with what it
//   learned, as identification does, so later rounds show what learning does;
// - the same candidates are enrolled again in mode 0 (fifteen samples, each checked for a
//   duplicate) on a store of their own, to count the refusals there.
// A verification compares the probe with one template and decides as identification does (score
// 60 or more), so its counts are per comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace wbfbench {

struct Plan {
    int gallery = 10;      // fingers enrolled
    int impostors = 100;   // fingers never enrolled
    int probes = 4;        // probes per finger
    int rounds = 3;        // of impostor identification
    // The master finger of finger n (0, 1, ...): fingers with one key are the same finger.
    std::function<uint64_t(int finger)> key = [](int finger) { return static_cast<uint64_t>(finger); };
};

struct Enrollment {
    int fingers = 0;     // tried
    int enrolled = 0;
    int duplicates = 0;  // refused: the engine took the finger for one enrolled before
    int failed = 0;      // any other result
};

struct Tally {
    int attempts = 0;
    int accepted = 0;
};

struct Report {
    Enrollment mode1;  // three samples each: the gallery
    Enrollment mode0;  // fifteen samples each, the same candidates
    Tally genuine_identify;          // accepted: found as the finger itself
    int genuine_found_as_other = 0;  // found as another enrolled finger
    Tally genuine_compare;           // verified against its own template
    Tally impostor_compare;          // verified against another finger's template
    std::vector<Tally> impostor_identify;  // one per round
    double genuine_identify_ms = 0;   // mean time of one identification
    double impostor_identify_ms = 0;
};

// Runs the plan. `progress` (may be empty) hears a short line now and then.
Report measure(const Plan& plan, const std::function<void(const char*)>& progress = {});

}  // namespace wbfbench
