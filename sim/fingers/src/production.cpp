#include "fingers/production.h"

#include "fingers/fingers.h"

namespace fingers {

namespace {

// A capture as the module sends it: the frame, then its register samples, each big-endian.
std::vector<uint8_t> capture_with_samples(const Sensor& sensor, const std::vector<float>& contact, uint64_t seed)
{
    // Neither the empty sensor nor the even glue block adds noise to the sensor's own.
    std::vector<uint8_t> bytes = sensor.capture(contact, seed, 0);
    for (uint16_t sample : sensor.register_samples(contact, seed)) {
        bytes.push_back(static_cast<uint8_t>(sample >> 8));
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
    }
    return bytes;
}

}  // namespace

std::array<uint8_t, FP_CHECK_BYTES> otp_bytes(uint64_t sensor_seed)
{
    Rng rng(sensor_seed ^ 0x07B194ull);
    const uint64_t chosen = rng.next();
    std::array<uint8_t, FP_CHECK_BYTES> otp{};
    fp_check_bytes_make(static_cast<uint8_t>(chosen), static_cast<uint8_t>(chosen >> 8), otp.data());
    return otp;
}

ProductionCaptures production_captures(uint64_t sensor_seed, uint64_t capture_seed)
{
    const Sensor sensor(sensor_seed);
    ProductionCaptures captures;
    captures.adj_data0 = capture_with_samples(sensor, std::vector<float>(kPixels, 0.0f), 2 * capture_seed);
    captures.adj_data1 = capture_with_samples(sensor, glue_block(capture_seed), 2 * capture_seed + 1);
    const auto otp = otp_bytes(sensor_seed);
    captures.adj_data1.insert(captures.adj_data1.end(), otp.begin(), otp.end());
    return captures;
}

}  // namespace fingers
