// The sensor model against the production tests of FpQuality: plain captures of the empty sensor
// and of the glue block, with their register samples and the sensor's OTP bytes, pass both tests
// for any sensor, as SensorBench runs them (register samples in host order).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fingers/fingers.h"
#include "fingers/production.h"
#include "fp_formats.h"
#include "fpquality/fpquality.h"

namespace {

class ProductionChecks : public testing::TestWithParam<uint64_t> {};

TEST_P(ProductionChecks, PlainCapturesOfTheEmptySensorAndTheGlueBlockPass)
{
    const uint64_t seed = GetParam();
    const fingers::Sensor sensor(seed);
    const std::vector<float> empty(fingers::kPixels, 0.0f), glue = fingers::glue_block(seed);
    const auto frame0 = sensor.capture(empty, 10 * seed, 0), frame1 = sensor.capture(glue, 10 * seed + 1, 0);
    const auto samples0 = sensor.register_samples(empty, 10 * seed);
    const auto samples1 = sensor.register_samples(glue, 10 * seed + 1);
    const auto check = fingers::otp_bytes(seed);

    std::array<uint16_t, FPQ_ADJUST_OUTPUTS> adjust{};
    EXPECT_EQ(rud_get_adjustdata(FP_RA5131A_ROWS, FP_RA5131A_COLUMNS, frame0.data(), samples0.data(), adjust.data()),
              FPQ_ADJUST_PASS);

    uint16_t count = 0xBEEF, lmt1 = 0xBEEF;
    std::array<uint8_t, FPQ_DEFECT_LIST_BYTES> list{};
    EXPECT_EQ(rud_finger_quality_judge(FP_RA5131A_ROWS, FP_RA5131A_COLUMNS, frame0.data(), frame1.data(),
                                       samples0.data(), samples1.data(), &count, list.data(), &lmt1, check.data()),
              QJ_OK);
    EXPECT_EQ(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Sensors, ProductionChecks, testing::Range<uint64_t>(1, 13));

}  // namespace
