// Frames and argument sets for the FpQuality tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fp_formats.h"
#include "fpquality/fpquality.h"

namespace fpq_test {

constexpr int kRows = FP_RA5131A_ROWS;
constexpr int kColumns = FP_RA5131A_COLUMNS;
constexpr int kPixels = FP_RA5131A_PIXELS;
constexpr uint16_t kUnwritten = 0xBEEF;  // what a 16-bit output holds until the export writes it
constexpr uint8_t kUnwrittenByte = 0xEE;

// Samples of one frame, row-major; the order (stored or column) is the test's.
struct Image {
    std::vector<uint16_t> samples;
    explicit Image(uint16_t level = 0) : samples(kPixels, level) {}
    uint16_t& at(int row, int index) { return samples[static_cast<std::size_t>(row) * kColumns + index]; }
};

// Packs samples as they are stored in the frame (no reordering).
inline std::vector<uint8_t> pack_stored(const Image& image)
{
    std::vector<uint8_t> raw(FP_RAW_IMAGE_BYTES);
    fp_pack12(image.samples.data(), raw.data(), kPixels);
    return raw;
}

// Packs samples given in column order the way the sensor sends them (read-out order).
inline std::vector<uint8_t> pack_columns(const Image& image)
{
    std::vector<uint16_t> readout(kPixels);
    fp_columns_to_readout(image.samples.data(), readout.data(), kRows);
    std::vector<uint8_t> raw(FP_RAW_IMAGE_BYTES);
    fp_pack12(readout.data(), raw.data(), kPixels);
    return raw;
}

inline std::array<uint16_t, FP_REGISTER_SAMPLES> registers(uint16_t value)
{
    std::array<uint16_t, FP_REGISTER_SAMPLES> r;
    r.fill(value);
    return r;
}

inline std::array<uint8_t, FP_CHECK_BYTES> valid_check_bytes()
{
    std::array<uint8_t, FP_CHECK_BYTES> check;
    fp_check_bytes_make(0x3C, 0xD1, check.data());
    return check;
}

// One call of rud_finger_quality_judge. The captures are given in column order; by default they
// are flat: A = 2500, B = 1500, so the difference image D = B + 4095 - A is 3095 everywhere.
struct JudgeCall {
    Image without_block{2500};
    Image with_block{1500};
    std::array<uint16_t, FP_REGISTER_SAMPLES> samples_without = registers(40000);
    std::array<uint16_t, FP_REGISTER_SAMPLES> samples_with = registers(30000);
    std::array<uint8_t, FP_CHECK_BYTES> check = valid_check_bytes();
    uint16_t count = kUnwritten;
    uint16_t lmt1 = kUnwritten;
    // The list plus guard bytes behind its 128 bytes.
    std::array<uint8_t, FPQ_DEFECT_LIST_BYTES + 16> list;

    JudgeCall() { list.fill(kUnwrittenByte); }

    // Makes pixel (row, column) of D darker by `delta` (brighter when negative).
    void plant(int row, int column, int delta) { with_block.at(row, column) -= static_cast<uint16_t>(delta); }

    uint16_t run(uint16_t rows = kRows, uint16_t columns = kColumns)
    {
        const std::vector<uint8_t> a = pack_columns(without_block), b = pack_columns(with_block);
        return rud_finger_quality_judge(rows, columns, a.data(), b.data(), samples_without.data(),
                                        samples_with.data(), &count, list.data(), &lmt1, check.data());
    }

    // The first n list entries as (column + 1, row + 1) pairs.
    std::vector<std::pair<int, int>> entries(int n) const
    {
        std::vector<std::pair<int, int>> e;
        for (int i = 0; i < n; ++i)
            e.emplace_back(list[2 * i], list[2 * i + 1]);
        return e;
    }

    bool list_untouched_from(int entry) const
    {
        for (std::size_t i = 2 * static_cast<std::size_t>(entry); i < list.size(); ++i)
            if (list[i] != kUnwrittenByte)
                return false;
        return true;
    }
};

}  // namespace fpq_test
