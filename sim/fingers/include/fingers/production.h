// The production calibration captures of a simulated module, as its sensor delivers them: the
// empty sensor's gain-check capture (AdjData0) and the capture with the glue block on the sensor
// (AdjData1), each with its ten register samples, the second with the sensor's OTP check bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fp_formats.h"

namespace fingers {

// The four OTP bytes of the sensor made from `sensor_seed`: two bytes chosen by the seed and
// their check partners, so both check pairs are valid.
std::array<uint8_t, FP_CHECK_BYTES> otp_bytes(uint64_t sensor_seed);

struct ProductionCaptures {
    // FP_ADJDATA0_BYTES: the gain-check frame of the empty sensor, then its ten register samples,
    // each big-endian.
    std::vector<uint8_t> adj_data0;
    // FP_ADJDATA1_BYTES: the frame with the glue block on the sensor, its ten register samples
    // (big-endian) and the sensor's OTP bytes.
    std::vector<uint8_t> adj_data1;
};

// Both captures of the sensor made from `sensor_seed`, taken by the sensor model (Sensor::capture
// and Sensor::register_samples) of the empty sensor and of glue_block(capture_seed);
// `capture_seed` chooses the read noise and how the glue block's pressure tilts. A sound sensor:
// the quality judge finds no defective pixel in them.
ProductionCaptures production_captures(uint64_t sensor_seed, uint64_t capture_seed);

}  // namespace fingers
