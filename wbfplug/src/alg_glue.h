// The engine's use of FpMatch: the set-up for one sample, the usable-frame test, and enrolling
// or matching one sample. A sample is the module's SensorSample (the finger frame, then the
// module's empty-sensor frame at FP_SENSOR_SAMPLE_ADJUST_OFFSET).
#pragma once

#include <cstdint>

namespace wbfplug {

inline constexpr int kWidth = 64;
inline constexpr int kHeight = 72;
inline constexpr int kUsableCoverage = 79;     // a usable frame covers more than this, percent
inline constexpr int kMatchScore = 60;         // match and duplicate score, at least
inline constexpr int kResultMergeLimit = 1;    // enroll-one-sample result past the merge attempts

// Sets FpMatch up for a sample with the module's empty-sensor frame.
void init_alg(const uint8_t* adjust_image);

// Whether the sample's frame is usable: the set-up with the sample's own empty-sensor frame,
// then its coverage above kUsableCoverage.
bool usable_frame(const uint8_t* sample);

// The coverage JudgeFinger gives the sample's frame under the set-up in force.
int finger_down(const uint8_t* sample);

// Merges the sample into the enrollment template; 0 when it was taken, else FpMatch's result (or
// kResultMergeLimit). `sample_count` samples are in the template so far.
int enroll_sample(const uint8_t* sample, uint8_t* templ, int* template_size, uint64_t sample_count);

// Score of the sample against a template (0 when it has no features); the template may learn.
int match_sample(const uint8_t* sample, uint8_t* templ, int template_size);

}  // namespace wbfplug
