// The shared layout header: 12-bit packing, the read-out order and 16-bit words in byte buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "fp_formats.h"

// These wrappers are defined in the C check file, so declaring them extern "C" makes the C++ test
// link to the C build of the same header functions.
extern "C" void fp_formats_c_unpack(const uint8_t* packed, uint16_t* out, size_t samples);
extern "C" void fp_formats_c_to_columns(const uint16_t* in, uint16_t* out, size_t rows);

namespace {

TEST(Unpack12, TakesTwelveBitsPerSample)
{
    struct Case {
        std::array<uint8_t, 3> bytes;
        uint16_t s0, s1;
    };
    // Three bytes carry two samples, high bits first: the first byte plus the second byte's high
    // nibble form sample 0, e.g. AB CD EF gives 0xABC and 0xDEF.
    const Case cases[] = {
        {{0xAB, 0xCD, 0xEF}, 0xABC, 0xDEF},
        {{0x00, 0x0F, 0xFF}, 0x000, 0xFFF},
        {{0xFF, 0xF0, 0x00}, 0xFFF, 0x000},
        {{0x12, 0x34, 0x56}, 0x123, 0x456},
    };
    for (const Case& c : cases) {
        uint16_t out[2] = {};
        fp_unpack12(c.bytes.data(), out, 2);
        EXPECT_EQ(out[0], c.s0);
        EXPECT_EQ(out[1], c.s1);
        // Packing the unpacked samples must give back the same three bytes, so the two functions
        // are checked as inverses.
        uint8_t packed[3] = {};
        fp_pack12(out, packed, 2);
        EXPECT_EQ(std::vector<uint8_t>(packed, packed + 3), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    }
}

TEST(Unpack12, CAndCppBuildsAgree)
{
    std::vector<uint8_t> packed(FP_RAW_IMAGE_BYTES);
    // The byte pattern i * 37 + 11, cut to 8 bits, varies across the whole raw image; its 6912
    // bytes hold exactly 4608 12-bit samples.
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint16_t> cpp(FP_RA5131A_PIXELS), c(FP_RA5131A_PIXELS);
    fp_unpack12(packed.data(), cpp.data(), cpp.size());
    fp_formats_c_unpack(packed.data(), c.data(), c.size());
    EXPECT_EQ(cpp, c);
    std::vector<uint16_t> cols_cpp(FP_RA5131A_PIXELS), cols_c(FP_RA5131A_PIXELS);
    fp_readout_to_columns(cpp.data(), cols_cpp.data(), FP_RA5131A_ROWS);
    fp_formats_c_to_columns(c.data(), cols_c.data(), FP_RA5131A_ROWS);
    EXPECT_EQ(cols_cpp, cols_c);
}

TEST(ReadoutOrder, TransposesEachBlock)
{
    // Column c of a row is the stored sample 8 * (c mod 8) + c div 8.
    const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 8}, {8, 1}, {9, 9}, {7, 56}, {56, 7}, {63, 63}, {10, 17}};
    // For example, column 10 is 8 * 2 + 1 = 17.
    for (auto [column, stored] : cases)
        EXPECT_EQ(fp_readout_index(column), stored) << "column " << column;

    std::vector<uint16_t> stored(2 * FP_READOUT_ROW);
    // Filling with 0, 1, 2, … makes each output value name the stored index it came from.
    std::iota(stored.begin(), stored.end(), 0);
    std::vector<uint16_t> columns(stored.size()), back(stored.size());
    fp_readout_to_columns(stored.data(), columns.data(), 2);
    EXPECT_EQ(columns[1], 8);
    EXPECT_EQ(columns[8], 1);
    // Row 1 uses the same mapping, offset by one row of 64.
    EXPECT_EQ(columns[64 + 1], 64 + 8);  // rows are independent
    fp_columns_to_readout(columns.data(), back.data(), 2);
    EXPECT_EQ(back, stored);
    // The mapping is its own inverse.
    fp_readout_to_columns(columns.data(), back.data(), 2);
    EXPECT_EQ(back, stored);
}

TEST(Words, AreLittleEndianSigned)
{
    uint8_t bytes[4] = {};
    // The index counts 16-bit words, so word 1 lands in bytes 2 and 3; -2 is stored as 0xFFFE, low
    // byte first.
    fp_set_i16(bytes, 0, -2);
    fp_set_i16(bytes, 1, 0x1234);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x34);
    EXPECT_EQ(bytes[3], 0x12);
    EXPECT_EQ(fp_get_i16(bytes, 0), -2);
    EXPECT_EQ(fp_get_i16(bytes, 1), 0x1234);
}

}  // namespace
