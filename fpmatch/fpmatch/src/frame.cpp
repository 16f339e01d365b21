/*
 * Turns a raw sensor frame into a calibrated 12-bit image and then into bytes, all driven by the
 * shared config(). calibrate() unpacks the raw data, either in readout order with row-0 repair for
 * the RA5131A family or plainly and then unscrambled. It compares each sample with the stored
 * background so that 4095 means no difference, and finishes with repair_defects(). The convert
 * functions then map 0..4095 to 8 bits by a cut, a shift or a mean and variance stretch.
 */
#include "frame.h"

#include <algorithm>
#include <cstdlib>

#include "config.h"
#include "fp_formats.h"

namespace fpm {

// Column 0 copies the pixel below it. Columns 8k + 1 average their right neighbour with the pixel
// below. Columns 8k (k ≥ 1) average their left neighbour, which is never repaired itself, with the
// pixel below. Halves round up.
void repair_row0(uint16_t* f, uint32_t columns)
{
    // The first samples the sensor sends are not usable: columns 8k and 8k + 1 of row 0.
    const uint16_t* row1 = f + columns;
    f[0] = row1[0];
    f[1] = static_cast<uint16_t>((f[2] + row1[1] + 1) / 2);
    // Example for k = 1: f[7] = 103 and row1[8] = 100 give f[8] = (203 + 1) / 2 = 102.
    for (uint32_t k = 1; k < columns / 8; ++k) {
        f[8 * k] = static_cast<uint16_t>((row1[8 * k] + f[8 * k - 1] + 1) / 2);
        f[8 * k + 1] = static_cast<uint16_t>((f[8 * k + 2] + row1[8 * k + 1] + 1) / 2);
    }
}

void unpack(const uint8_t* raw, uint16_t* out, bool reordered)
{
    const FpConfig& cfg = config();
    if (!reordered) {
        fp_unpack12(raw, out, cfg.pixels);
        return;
    }
    uint16_t row[FP_READOUT_ROW];
    for (uint32_t r = 0; r < cfg.rows; ++r) {
        fp_unpack12(raw + r * FP_RAW_BYTES(FP_READOUT_ROW), row, FP_READOUT_ROW);
        fp_readout_to_columns(row, out + r * FP_READOUT_ROW, 1);
    }
    // Runs only after every row is written, because the repair reads row 1.
    repair_row0(out, cfg.columns);
}

void unscramble(uint16_t* f, uint16_t* row_words)
{
    const FpConfig& cfg = config();
    const uint32_t cols = cfg.columns;
    // Type 12 XORs every sample of row r with r + image_key cut to 16 bits; every other type takes
    // the path below. Both paths fill row_words.
    if (cfg.sensor_type == 12) {
        for (uint32_t r = 0; r < cfg.rows; ++r) {
            row_words[r] = static_cast<uint16_t>(r + cfg.image_key);
            for (uint32_t c = 0; c < cols; ++c)
                f[r * cols + c] ^= row_words[r];
        }
        return;
    }
    for (uint32_t r = 0; r < cfg.rows; ++r) {
        uint16_t* s = f + r * cols;
        // The word is built from the low four bits of columns 0 and 63, read before the row
        // changes, so at least 64 columns are needed. Example: low bits 3 and 5 give (3 * 16 + 5)
        // * 16 = 848 to XOR with the key.
        row_words[r] = static_cast<uint16_t>(cfg.image_key ^ ((((s[0] % 16) * 16) + (s[63] % 16)) * 16));
        const uint16_t w = row_words[r];
        // Columns 0 and 63 keep their low four bits, the bits the word was built from.
        for (uint32_t c = 0; c < cols; ++c)
            s[c] ^= (c == 0 || c == 63) ? static_cast<uint16_t>(w & 0xFFF0) : w;
    }
}

namespace {

// Gain is in 1024ths: a difference of 200 at gain 2048 gives 4095 - 400 = 3695, and negative
// results become 0.
uint16_t edge_gained(int64_t diff, uint16_t gain)
{
    int64_t v = 4095 - diff * gain / 1024;
    return static_cast<uint16_t>(v <= 0 ? 0 : v);
}

void calibrate_edge_gains(const uint16_t* sample, uint16_t* out)
{
    const FpConfig& cfg = config();
    const uint32_t rows = cfg.rows, cols = cfg.columns;
    const auto& g = cfg.edge_gains;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t i = r * cols + c;
            const int64_t cval = sample[i], d = cfg.background[i];
            if (d < cval) {
                out[i] = 4095;
                continue;
            }
            const int64_t diff = d - cval;
            int64_t v = 4095 - diff;
            // Later tests win, so a corner pixel takes its column's gain.
            if (r < 4)
                v = edge_gained(diff, g[r]);
            if (r >= rows - 4)
                v = edge_gained(diff, g[4 + r - (rows - 4)]);
            if (c < 4)
                v = edge_gained(diff, g[8 + c]);
            if (c >= cols - 4)
                v = edge_gained(diff, g[12 + c - (cols - 4)]);
            out[i] = static_cast<uint16_t>(v <= 0 ? 0 : v);
        }
    }
}

// Per-pixel gain in 1024ths: a difference of 300 at gain 1536 gives e = 450 and an output of 3645.
// Any e above 4094 gives 0.
void calibrate_gain_frame(const uint16_t* sample, uint16_t* out)
{
    const FpConfig& cfg = config();
    for (uint32_t i = 0; i < cfg.pixels; ++i) {
        const int64_t c = sample[i], b = cfg.background[i], q = cfg.gain_frame[i];
        if (b < c) {
            out[i] = 4095;
            continue;
        }
        const int64_t e = (b - c) * q / 1024;
        out[i] = static_cast<uint16_t>(e > 4094 ? 0 : 4095 - e);
    }
}

}  // namespace

int calibrate(const uint8_t* raw, uint16_t* out)
{
    FpConfig& cfg = config();
    cfg.last_error = 0;
    // Both stored frames must be present and cover every pixel, even on the edge-gain path, which
    // reads only the background.
    if (!cfg.has_background || !cfg.has_gain_frame || cfg.background.size() != cfg.pixels ||
        cfg.gain_frame.size() != cfg.pixels)
        return fail(61);
    Buffer<uint16_t> sample(cfg.pixels, 87);
    if (!sample)
        return fail(87);
    if (is_ra5131a_family(cfg.sensor_type)) {
        unpack(raw, sample.get(), true);
        calibrate_edge_gains(sample.get(), out);
    } else {
        fp_unpack12(raw, sample.get(), cfg.pixels);
        Buffer<uint16_t> row_words(cfg.rows, 88);
        if (!row_words)
            return fail(88);
        unscramble(sample.get(), row_words.get());
        calibrate_gain_frame(sample.get(), out);
    }
    return repair_defects(out);
}

// Entries hold the row in the high byte and the column in the low byte, so 773 is row 3, column 5.
// Entries outside the frame are skipped.
int repair_defects(uint16_t* image)
{
    const FpConfig& cfg = config();
    const uint32_t n = cfg.defect_count;
    if (n == 0)
        return 0;
    const uint32_t rows = cfg.rows, cols = cfg.columns;
    Buffer<uint8_t> marked(cfg.pixels, 86);
    if (!marked)
        return fail(86);
    auto inside = [&](uint16_t entry) { return entry / 256u < rows && entry % 256u < cols; };
    // Every listed pixel is marked before any is rewritten. So no defect feeds another's mean, and
    // neither list order nor duplicates change the result.
    for (uint32_t k = 0; k < n; ++k)
        if (inside(cfg.defects[k]))
            marked[cfg.defects[k] / 256u * cols + cfg.defects[k] % 256u] = 1;
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t entry = cfg.defects[k];
        if (!inside(entry))
            continue;
        const uint32_t row = entry / 256u, col = entry % 256u;
        uint32_t sum = 0, count = 0;
        for (uint32_t r = row == 0 ? 0 : row - 1; r <= std::min(row + 1, rows - 1); ++r)
            for (uint32_t c = col == 0 ? 0 : col - 1; c <= std::min(col + 1, cols - 1); ++c)
                if (!marked[r * cols + c]) {
                    sum += image[r * cols + c];
                    ++count;
                }
        // The mean over the clipped 3 x 3 window is truncated. A defect whose whole window is
        // marked keeps its value.
        if (count > 0)
            image[row * cols + col] = static_cast<uint16_t>(sum / count);
    }
    return 0;
}

// The cast keeps the low eight bits, so 2048..4095 map to (v - 2048) / 8: 3000 gives 375, then
// 119.
void convert_fixed(const uint16_t* image, uint8_t* out, uint32_t pixels)
{
    for (uint32_t i = 0; i < pixels; ++i)
        out[i] = image[i] < 2048 ? 0 : static_cast<uint8_t>(image[i] / 8);
}

void convert_shift(const uint16_t* image, uint8_t* out, uint32_t pixels)
{
    for (uint32_t i = 0; i < pixels; ++i)
        out[i] = static_cast<uint8_t>(image[i] / 8);
}

void convert_stretched(const uint16_t* image, uint8_t* out, uint32_t pixels)
{
    using tuning::kStretchSaturated;
    int64_t count = 0, sum = 0;
    for (uint32_t i = 0; i < pixels; ++i)
        if (image[i] <= kStretchSaturated) {
            sum += image[i];
            ++count;
        }
    if (count == 0)
        count = 1;
    const int64_t m = (sum + count / 2) / count;
    int64_t var_sum = 0;
    for (uint32_t i = 0; i < pixels; ++i)
        if (image[i] <= kStretchSaturated) {
            const int64_t d = image[i] - m;
            var_sum += d * d / 16;
        }
    const int64_t var = (var_sum + count / 2) / count;
    // Squared deviations were divided by 16 before summing; a variance of 0 divides by 1.
    // Saturated pixels become 255 below.
    const uint32_t k = tuning::kStretchScale / static_cast<uint32_t>(var == 0 ? 1 : var);
    const int64_t s = newton_sqrt(k);
    for (uint32_t i = 0; i < pixels; ++i) {
        const int64_t e = image[i] > kStretchSaturated ? 4095 : ((image[i] - m) * s + tuning::kStretchOffset) / 100;
        out[i] = e < 0 ? 0 : e < 4096 ? static_cast<uint8_t>(e / 16) : 255;
    }
}

void convert_by_cut_method(const uint16_t* image, uint8_t* out)
{
    const FpConfig& cfg = config();
    // convert_shift is never chosen here.
    if (cfg.cut_method > 8)
        convert_fixed(image, out, cfg.pixels);
    else
        convert_stretched(image, out, cfg.pixels);
}

}  // namespace fpm
