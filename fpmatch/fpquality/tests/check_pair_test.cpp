// The check rule of the sensor's OTP bytes: the checker and the maker in the shared header.
#include <gtest/gtest.h>

#include <array>

#include "fp_formats.h"

extern "C" int fp_check_bytes_valid_c(const uint8_t* check);
extern "C" void fp_check_bytes_make_c(uint8_t first0, uint8_t first1, uint8_t* check);

namespace {

using Check = std::array<uint8_t, FP_CHECK_BYTES>;

Check made(unsigned first0, unsigned first1)
{
    Check c;
    fp_check_bytes_make(static_cast<uint8_t>(first0), static_cast<uint8_t>(first1), c.data());
    return c;
}

TEST(CheckPairs, KnownBytes)
{
    // 0x3C rotated left by 3 is 0xE1; complemented 0x1E; XOR 0x5A gives 0x44.
    // 0xD1 rotated is 0x8E; complemented 0x71; XOR 0x5A gives 0x2B.
    EXPECT_EQ(made(0x3C, 0xD1), (Check{0x3C, 0xD1, 0x44, 0x2B}));
    EXPECT_TRUE(fp_check_bytes_valid(Check{0x3C, 0xD1, 0x44, 0x2B}.data()));
}

TEST(CheckPairs, EveryMadeSetIsValidInCAndCpp)
{
    for (unsigned first0 = 0; first0 < 256; ++first0)
        for (unsigned first1 = 0; first1 < 256; ++first1) {
            const Check c = made(first0, first1);
            ASSERT_EQ(c[0], first0);
            ASSERT_EQ(c[1], first1);
            ASSERT_TRUE(fp_check_bytes_valid(c.data())) << first0 << ", " << first1;
            ASSERT_TRUE(fp_check_bytes_valid_c(c.data()));
            Check from_c;
            fp_check_bytes_make_c(static_cast<uint8_t>(first0), static_cast<uint8_t>(first1), from_c.data());
            ASSERT_EQ(from_c, c);
        }
}

TEST(CheckPairs, AnyFlippedBitFailsInCAndCpp)
{
    for (unsigned first = 0; first < 256; ++first)
        for (int byte = 0; byte < FP_CHECK_BYTES; ++byte)
            for (int bit = 0; bit < 8; ++bit) {
                Check c = made(first, 255 - first);
                c[byte] ^= static_cast<uint8_t>(1u << bit);
                ASSERT_FALSE(fp_check_bytes_valid(c.data())) << first << " byte " << byte << " bit " << bit;
                ASSERT_FALSE(fp_check_bytes_valid_c(c.data()));
            }
}

TEST(CheckPairs, ErasedAndBlankOtpFail)
{
    EXPECT_FALSE(fp_check_bytes_valid(Check{0xFF, 0xFF, 0xFF, 0xFF}.data()));
    EXPECT_FALSE(fp_check_bytes_valid(Check{0x00, 0x00, 0x00, 0x00}.data()));
}

}  // namespace
