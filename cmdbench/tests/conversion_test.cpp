// The 16-bit module's calibration gains, upload blocks and window conversion.
#include <gtest/gtest.h>

#include <vector>

#include "cmdbench/controller.h"

namespace cmdbench {
namespace {

// Frames of 16,384 samples: A all `a`, B all `b` but for sample 0, which holds (a0, b0).
struct GainCase {
  const char* name;
  uint16_t a, b, a0, b0;
  uint8_t gain0;
};

class Gains : public ::testing::TestWithParam<GainCase> {};

TEST_P(Gains, FollowTheFrameDifference) {
  const GainCase& c = GetParam();
  std::vector<uint16_t> a(kWideSamples, c.a), b(kWideSamples, c.b);
  a[0] = c.a0;
  b[0] = c.b0;
  const std::vector<uint8_t> gains = compute_gains(a, b);
  ASSERT_EQ(gains.size(), kWideSamples);
  EXPECT_EQ(gains[0], c.gain0);
}

// With means 1000 and 1200 (d = 200, sample 0 barely moves the means).
INSTANTIATE_TEST_SUITE_P(
    Cases, Gains,
    ::testing::Values(GainCase{"SameRise", 1000, 1200, 1000, 1200, 100},
                      GainCase{"TwiceTheRise", 1000, 1200, 1000, 1400, 50},
                      GainCase{"TruncatedNotRounded", 1000, 1200, 1000, 1300, 66},
                      GainCase{"NoRiseGives100", 1000, 1200, 1200, 1200, 100},
                      GainCase{"FallGives100", 1000, 1200, 1300, 1200, 100},
                      // 100 * 199 / 50 = 398 (the mean of B drops to 1199) is held at 255, not wrapped to 142.
                      GainCase{"LargeGainSaturates", 1000, 1200, 1000, 1050, 255},
                      // Means falling (d < 0) give a negative gain, held at 0.
                      GainCase{"NegativeGainIsZero", 1200, 1000, 1000, 1100, 0}),
    [](const auto& info) { return info.param.name; });

TEST(GainUpload, TwelveBlocksOfGainsThenFrameALowByteFirst) {
  std::vector<uint8_t> gains(kWideSamples);
  std::vector<uint16_t> a(kWideSamples);
  for (std::size_t i = 0; i < kWideSamples; ++i) {
    gains[i] = static_cast<uint8_t>(i * 7);
    a[i] = static_cast<uint16_t>(0x1200 + i);
  }
  const auto blocks = gain_upload_blocks(gains, a);
  ASSERT_EQ(blocks.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    ASSERT_EQ(blocks[k].size(), 4100u);
    EXPECT_EQ(blocks[k][0], 0xF3);
    EXPECT_EQ(blocks[k][1], k);
    EXPECT_EQ(blocks[k][2], 0x10);
    EXPECT_EQ(blocks[k][3], 0x00);
  }
  EXPECT_EQ(blocks[0][4], gains[0]);
  EXPECT_EQ(blocks[3][4 + 4095], gains[16383]);
  EXPECT_EQ(blocks[4][4], 0x00);  // A[0] = 0x1200, low byte first
  EXPECT_EQ(blocks[4][5], 0x12);
  EXPECT_EQ(blocks[11][4 + 4094], static_cast<uint8_t>((0x1200 + 16383) & 0xFF));
  EXPECT_EQ(blocks[11][4 + 4095], static_cast<uint8_t>((0x1200 + 16383) >> 8));
}

TEST(Samples, HighByteFirst) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0xAB, 0xCD};
  EXPECT_EQ(samples_from_be(bytes, 2), (std::vector<uint16_t>{0x1234, 0xABCD}));
}

TEST(WindowConversion, MapsTheRampBetweenLoAndHi) {
  // Column c of every row holds 100 + 10 c: min 100, max 1370, mean 735, range 1270,
  // lo = 100.5, hi = 1370.5, scale = 255 / 1270.
  std::vector<uint16_t> s(kWideSamples);
  for (int r = 0; r < kWideSide; ++r)
    for (int c = 0; c < kWideSide; ++c) s[r * kWideSide + c] = static_cast<uint16_t>(100 + 10 * c);
  const std::vector<uint8_t> out = window_convert(s, kWideSide, kWideSide);
  ASSERT_EQ(out.size(), kWideSamples);
  EXPECT_EQ(out[0], 0);                                         // 100 < lo
  EXPECT_EQ(out[1], static_cast<uint8_t>((110 - 100.5) * 255.0 / 1270.0));
  EXPECT_EQ(out[64], static_cast<uint8_t>((740 - 100.5) * 255.0 / 1270.0));
  EXPECT_EQ(out[127], static_cast<uint8_t>((1370 - 100.5) * 255.0 / 1270.0));
  EXPECT_EQ(out[127], 254);
  // Dark stays dark.
  EXPECT_LT(out[10], out[100]);
}

TEST(WindowConversion, WideRangeIsCutAt2550) {
  std::vector<uint16_t> s(kWideSamples);
  for (int r = 0; r < kWideSide; ++r)
    for (int c = 0; c < kWideSide; ++c) s[r * kWideSide + c] = static_cast<uint16_t>(c * 100);
  // mean 6350, range 2550: lo = 5075.5, hi = 7625.5.
  const std::vector<uint8_t> out = window_convert(s, kWideSide, kWideSide);
  EXPECT_EQ(out[50], 0);     // 5000
  EXPECT_EQ(out[51], static_cast<uint8_t>((5100 - 5075.5) * 255.0 / 2550.0));
  EXPECT_EQ(out[77], 255);   // 7700
}

TEST(WindowConversion, FlatImageWithoutFloatingPointFaults) {
  std::vector<uint16_t> s(kWideSamples, 500);
  EXPECT_EQ(window_convert(s, kWideSide, kWideSide), std::vector<uint8_t>(kWideSamples, 0));
  // Rows outside the window brighter than the flat window are white.
  for (int c = 0; c < kWideSide; ++c) s[c] = 900;
  const std::vector<uint8_t> out = window_convert(s, kWideSide, kWideSide);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[kWideSide * 64], 0);
}

}  // namespace
}  // namespace cmdbench
