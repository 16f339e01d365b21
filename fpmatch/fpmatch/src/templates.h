// Templates: enrollment of samples as slots, duplicate search, matching and learning.
#pragma once

#include <cstdint>

namespace fpm {

// Nearest integer to the length of (a, b), each taken as at most 100.
int32_t shift_distance(int32_t a, int32_t b);

// Enrolls the feature set as the next slot. FPM_OK, FPM_NOT_STORED, FPM_SAME_POSITION,
// FPM_ALREADY_ENROLLED, or a negated error number. The caller has checked the buffer sizes.
int enroll(const uint8_t* features, uint8_t* templ);

// Matches the feature set against every slot and may learn it. Score 0, 61, 81 or 100, or -77.
int match(const uint8_t* features, uint8_t* templ);

// Writes the probe as slot number n of finger f. False when the writer refuses (nothing
// written); error is set when its buffer cannot be allocated.
bool write_slot(int finger, int number, const uint8_t* features, uint8_t* templ, int& error);

}  // namespace fpm
