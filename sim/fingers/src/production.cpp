#include "fingers/production.h"

#include <algorithm>
#include <cmath>

#include "fingers/fingers.h"

namespace fingers {

namespace {

// The gain-check mode reads the empty sensor at the production gain: its fixed pattern is the
// sensor's own, its mean lies here.
constexpr double kGainCheckLevel = 2850;
// How far the glue block pulls the samples down where it presses evenly, and by how much (as a
// fraction) its pressure may tilt across the sensor.
constexpr double kGlueSignal = 1000;
constexpr double kGlueTilt = 0.03;
constexpr double kReadNoise = 2.5;  // deviation, counts
// The level registers (0x16, 0x17) read the sensor's mean sample level on a 16-bit scale.
constexpr double kRegisterScale = 16, kRegisterOffset = 64, kRegisterNoise = 2;

uint16_t clamp_to(double v, long high) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0l, high)); }

double mean_of(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

// A capture: samples in column order with read noise, packed, followed by its register samples.
std::vector<uint8_t> capture(const std::vector<double>& levels, Rng& rng)
{
    std::vector<uint16_t> samples(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        samples[i] = clamp_to(levels[i] + kReadNoise * rng.normal(), FP_SAMPLE_MAX);
    std::vector<uint8_t> bytes = pack_frame(samples);

    const double level = mean_of(levels);
    for (int i = 0; i < FP_REGISTER_SAMPLES; ++i) {
        const uint16_t r = clamp_to(kRegisterScale * level + kRegisterOffset + kRegisterNoise * rng.normal(), 0xFFFF);
        bytes.push_back(static_cast<uint8_t>(r >> 8));
        bytes.push_back(static_cast<uint8_t>(r & 0xFF));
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
    const std::vector<uint16_t>& background = sensor.background();
    double background_mean = 0;
    for (uint16_t b : background)
        background_mean += b;
    background_mean /= kPixels;

    Rng rng(capture_seed ^ (sensor_seed * 0x9E3779B97F4A7C15ull));
    std::vector<double> empty(kPixels), glued(kPixels);
    const double tilt_x = rng.uniform(-kGlueTilt, kGlueTilt), tilt_y = rng.uniform(-kGlueTilt, kGlueTilt);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const int i = r * kColumns + c;
            empty[i] = background[i] - background_mean + kGainCheckLevel;
            const double press =
                1 + tilt_x * (c - kColumns / 2.0) / (kColumns / 2.0) + tilt_y * (r - kRows / 2.0) / (kRows / 2.0);
            glued[i] = empty[i] - kGlueSignal * press;
        }

    ProductionCaptures captures;
    captures.adj_data0 = capture(empty, rng);
    captures.adj_data1 = capture(glued, rng);
    const auto otp = otp_bytes(sensor_seed);
    captures.adj_data1.insert(captures.adj_data1.end(), otp.begin(), otp.end());
    return captures;
}

}  // namespace fingers
