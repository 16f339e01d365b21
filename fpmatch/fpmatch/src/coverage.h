// Finger coverage: whether a finger covers enough of the sensor, from the grey-level histogram.
#pragma once

#include <cstdint>

namespace fpm {

struct CoverageResult {
    int error = 0;        // 0, or the error number of a failed allocation
    bool present = false; // finger present
};

// Measures the coverage of `image` (config().pixels bytes of the shift conversion; bytes above
// 244 are set to 255 in place) against `threshold` percent. The percentage is left in
// config().coverage_result.
CoverageResult measure_coverage(uint8_t* image, int32_t threshold);

}  // namespace fpm
