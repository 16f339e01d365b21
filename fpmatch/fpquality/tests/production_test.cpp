// The production captures of the simulated sensor pass both tests, read the way SensorBench
// reads them: frames as sent, register samples converted from big-endian, the OTP bytes behind.
#include <gtest/gtest.h>

#include "fingers/production.h"
#include "quality_fixture.h"

using namespace fpq_test;

namespace {

// Checks that the simulated sensor's production captures pass both FpQuality calls for several
// sensor seeds, and that one darkened glue-block sample is caught. fingers::production_captures
// builds the AdjData0 and AdjData1 byte buffers. Each test finds the frames and the OTP check
// bytes at their fixed offsets and converts the register samples with big_endian_samples, which
// joins each byte pair high byte first: 0x9C, 0x40 gives 0x9C40 = 40000.
std::array<uint16_t, FP_REGISTER_SAMPLES> big_endian_samples(const std::vector<uint8_t>& capture, std::size_t offset)
{
    std::array<uint16_t, FP_REGISTER_SAMPLES> s;
    for (int i = 0; i < FP_REGISTER_SAMPLES; ++i)
        s[i] = static_cast<uint16_t>(capture[offset + 2 * i] << 8 | capture[offset + 2 * i + 1]);
    return s;
}

class ProductionCaptures : public testing::TestWithParam<uint64_t> {};

TEST_P(ProductionCaptures, EmptySensorAndGlueBlockPass)
{
    const uint64_t sensor_seed = GetParam();
    const fingers::ProductionCaptures captures = fingers::production_captures(sensor_seed, sensor_seed + 100);
    // These are ASSERTs so that a short buffer stops the test before the offsets below read past
    // its end.
    ASSERT_EQ(captures.adj_data0.size(), std::size_t{FP_ADJDATA0_BYTES});
    ASSERT_EQ(captures.adj_data1.size(), std::size_t{FP_ADJDATA1_BYTES});

    const uint8_t* frame0 = captures.adj_data0.data() + FP_ADJDATA0_FRAME_OFFSET;
    const uint8_t* frame1 = captures.adj_data1.data() + FP_ADJDATA1_FRAME_OFFSET;
    const auto samples0 = big_endian_samples(captures.adj_data0, FP_ADJDATA0_SAMPLES_OFFSET);
    const auto samples1 = big_endian_samples(captures.adj_data1, FP_ADJDATA1_SAMPLES_OFFSET);
    const uint8_t* check = captures.adj_data1.data() + FP_ADJDATA1_CHECK_OFFSET;
    const auto otp = fingers::otp_bytes(sensor_seed);
    // The check bytes carried at the end of AdjData1 must be the sensor's own OTP bytes.
    EXPECT_TRUE(std::equal(otp.begin(), otp.end(), check));

    std::array<uint16_t, FPQ_ADJUST_OUTPUTS> adjust;
    EXPECT_EQ(rud_get_adjustdata(kRows, kColumns, frame0, samples0.data(), adjust.data()), FPQ_ADJUST_PASS);
    // Each window's value must lie in 375..775, a quarter of the 1500..3100 level bounds.
    for (int i = FPQ_ADJUST_TOP; i <= FPQ_ADJUST_BOTTOM; ++i)
        EXPECT_TRUE(adjust[i] >= 1500 / 4 && adjust[i] <= 3100 / 4) << "window " << i << ": " << adjust[i];

    // The 0xBEEF sentinels show whether the judge wrote each output at all.
    uint16_t count = kUnwritten, lmt1 = kUnwritten;
    std::array<uint8_t, FPQ_DEFECT_LIST_BYTES> list;
    EXPECT_EQ(rud_finger_quality_judge(kRows, kColumns, frame0, frame1, samples0.data(), samples1.data(), &count,
                                       list.data(), &lmt1, check),
              QJ_OK);
    EXPECT_EQ(count, 0);
    // The threshold lies between the register levels with and without the glue block.
    EXPECT_LT(lmt1, samples0[0]);
    EXPECT_GT(lmt1, samples1[0]);
}

INSTANTIATE_TEST_SUITE_P(Sensors, ProductionCaptures, testing::Values(1, 2, 7, 42, 2024));

TEST(ProductionCaptureSet, DefectiveGlueCaptureIsCaught)
{
    // The same captures with one sample of the glue-block frame pulled down: the judge finds it
    // at its column-order position.
    fingers::ProductionCaptures captures = fingers::production_captures(7, 107);
    std::vector<uint16_t> stored(kPixels);
    fp_unpack12(captures.adj_data1.data(), stored.data(), kPixels);
    // Column 45 sits at stored index 8 * 5 + 5 = 45, since the read-out mapping fixes it, so the
    // list entry is (46, 31).
    stored[30 * kColumns + fp_readout_index(45)] -= 600;
    fp_pack12(stored.data(), captures.adj_data1.data(), kPixels);

    const auto samples0 = big_endian_samples(captures.adj_data0, FP_ADJDATA0_SAMPLES_OFFSET);
    const auto samples1 = big_endian_samples(captures.adj_data1, FP_ADJDATA1_SAMPLES_OFFSET);
    uint16_t count = kUnwritten, lmt1 = kUnwritten;
    std::array<uint8_t, FPQ_DEFECT_LIST_BYTES> list;
    // Both frame offsets are 0, so the whole capture buffers are passed as frames.
    EXPECT_EQ(rud_finger_quality_judge(kRows, kColumns, captures.adj_data0.data(), captures.adj_data1.data(),
                                       samples0.data(), samples1.data(), &count, list.data(), &lmt1,
                                       captures.adj_data1.data() + FP_ADJDATA1_CHECK_OFFSET),
              QJ_OK);
    EXPECT_EQ(count, 1);
    // Each list entry is column + 1, then row + 1.
    EXPECT_EQ(list[0], 46);
    EXPECT_EQ(list[1], 31);
}

}  // namespace
