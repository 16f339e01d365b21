/*
 * Finds blob keypoints in an 8-bit image and writes their descriptor records into a feature
 * buffer. extract_keypoints() pads the image, then detect() fills one vector of points from a
 * box-filter Hessian built on summed-area tables. orient() overwrites each point's value with an
 * orientation 0..179 taken from gradient sums. describe() samples a rotated grid around each point
 * and writes one or two records plus the header counts. The stages must run in this order, because
 * value holds the response before orient() and the angle after it.
 */
#include "keypoints.h"

#include <algorithm>
#include <cstdlib>

#include "config.h"
#include "fp_formats.h"

namespace fpm {

namespace {

// Summed-area table over a PH x PW image: at(r, c) = sum over rows 0..r and columns 0..c.
class Integral {
public:
    // build() must be given the same row count as the constructor, since that sizes the sum
    // buffer.
    Integral(uint32_t rows, uint32_t cols, int error) : cols_(cols), sums_(static_cast<std::size_t>(rows) * cols, error) {}
    explicit operator bool() const { return static_cast<bool>(sums_); }

    template <typename Value>
    void build(uint32_t rows, Value value)
    {
        for (uint32_t r = 0; r < rows; ++r) {
            int64_t row_sum = 0;
            for (uint32_t c = 0; c < cols_; ++c) {
                row_sum += value(r, c);
                sums_[r * cols_ + c] = row_sum + (r > 0 ? sums_[(r - 1) * cols_ + c] : 0);
            }
        }
    }

    // Sum over rows r1..r2 and columns c1..c2 (inclusive, r1 <= r2, c1 <= c2).
    int64_t box(int r1, int r2, int c1, int c2) const
    {
        // Indices of -1 read as 0, so boxes touching row or column 0 need no special case: box(0,
        // 2, 0, 2) is just at(2, 2).
        auto at = [&](int r, int c) -> int64_t { return r < 0 || c < 0 ? 0 : sums_[r * cols_ + c]; };
        return at(r2, c2) - at(r1 - 1, c2) - at(r2, c1 - 1) + at(r1 - 1, c1 - 1);
    }

private:
    uint32_t cols_;
    Buffer<int64_t> sums_;
};

}  // namespace

void pad_image(const uint8_t* image, uint8_t* padded)
{
    const FpConfig& cfg = config();
    const int b = cfg.border;
    const int rows = static_cast<int>(cfg.rows), cols = static_cast<int>(cfg.columns);
    const int pw = static_cast<int>(cfg.padded_columns), ph = static_cast<int>(cfg.padded_rows);
    for (int r = 0; r < ph; ++r) {
        const int sr = std::clamp(r - b, 0, rows - 1);
        for (int c = 0; c < pw; ++c)
            padded[r * pw + c] = image[sr * cols + std::clamp(c - b, 0, cols - 1)];
    }
}

int detect(const uint8_t* p, std::vector<DetectorPoint>& points)
{
    const FpConfig& cfg = config();
    const int pw = static_cast<int>(cfg.padded_columns), ph = static_cast<int>(cfg.padded_rows);
    const uint32_t max_kp = cfg.max_keypoints;
    // The output holds at most max keypoints points: sized once, filled without allocating.
    std::vector<DetectorPoint> dark;
    if (!allocate(points, max_kp, 84) || !allocate(dark, max_kp, 84))
        return fail(84);
    points.clear();
    dark.clear();

    Integral integral(ph, pw, 82);
    if (!integral)
        return fail(82);
    integral.build(ph, [&](uint32_t r, uint32_t c) { return p[r * pw + c]; });
    Buffer<int32_t> response(static_cast<std::size_t>(ph) * pw, 83);
    if (!response)
        return fail(83);

    // Step 2: box-filter Hessian.
    int64_t positive_sum = 0, positive_count = 0;
    // Each 9 x 5 box minus three times its middle 3 x 5 box weights the outer rows +1 and the
    // middle -2. dxy sums four 4 x 3 boxes with alternating signs. Positions 5..size-5 keep every
    // box inside the image.
    for (int r = 5; r <= ph - 5; ++r) {
        for (int c = 5; c <= pw - 5; ++c) {
            const int64_t dyy = integral.box(r - 4, r + 4, c - 2, c + 2) - 3 * integral.box(r - 1, r + 1, c - 2, c + 2);
            const int64_t dxx = integral.box(r - 2, r + 2, c - 4, c + 4) - 3 * integral.box(r - 2, r + 2, c - 1, c + 1);
            const int64_t dxy = integral.box(r, r + 3, c + 1, c + 3) - integral.box(r, r + 3, c - 3, c - 1) +
                                integral.box(r - 3, r, c - 3, c - 1) - integral.box(r - 3, r, c + 1, c + 3);
            // dxy is weighted by 0.9 squared. Negative determinants become 0 and stay out of the
            // mean.
            int64_t rv = dyy * dxx - dxy * dxy * 81 / 100;
            if (rv < 0)
                rv = 0;
            response[r * pw + c] = static_cast<int32_t>(rv);
            if (rv > 0) {
                // Summing hundredths keeps the sum small, and the mean is rebuilt in steps of 100:
                // responses 250 and 390 give (2 + 3) / 2 = 2, so a mean of 200.
                positive_sum += rv / 100;
                ++positive_count;
            }
        }
    }
    // Step 3.
    const int64_t mean = positive_count == 0 ? 0 : positive_sum / positive_count * 100;
    // detector_factor is in tenths: 15 puts the threshold at 1.5 times the mean.
    const int64_t threshold = cfg.detector_factor * mean / 10;

    // Step 4: candidates with a clear blob sign that no neighbour outdoes.
    Buffer<uint8_t> mark(static_cast<std::size_t>(ph) * pw, 86);
    if (!mark)
        return fail(86);
    uint32_t marked = 0;
    // Positions 7..size-7 keep the 9 x 9 box inside the image and every 3 x 3 neighbour within
    // 5..size-5, where responses were written.
    for (int r = 7; r <= ph - 7; ++r) {
        for (int c = 7; c <= pw - 7; ++c) {
            const int32_t rv = response[r * pw + c];
            if (rv <= threshold)
                continue;
            const int64_t s5 = integral.box(r - 2, r + 2, c - 2, c + 2);
            const int64_t s9 = integral.box(r - 4, r + 4, c - 4, c + 4);
            // s9 - s5 is the 56-pixel ring, so ring is 56 times (ring mean - centre mean).
            // Example: a centre mean of 200 and a ring mean of 100 give 5600 - 11200 = -5600,
            // which is bright when 5600 exceeds laplacian_threshold.
            const int64_t ring = s9 - s5 - s5 * 56 / 25;
            int kind = 0;
            if (ring < -cfg.laplacian_threshold)
                kind = FP_KIND_BRIGHT;
            else if (ring > cfg.laplacian_threshold)
                kind = FP_KIND_DARK;
            if (kind == 0)
                continue;
            bool suppressed = false;
            for (int dr = -1; dr <= 1 && !suppressed; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (response[(r + dr) * pw + c + dc] > rv) {
                        suppressed = true;
                        break;
                    }
            if (!suppressed) {
                mark[r * pw + c] = static_cast<uint8_t>(kind);
                ++marked;
            }
        }
    }

    // Step 5: keep the strongest when there are too many (stable: ties keep row-major order).
    if (marked > max_kp) {
        // Marked points are listed in scan order and stably sorted by response, highest first.
        // Every point past max_kp is then unmarked.
        Buffer<DetectorPoint> list(marked, 84);
        if (!list)
            return fail(84);
        uint32_t n = 0;
        for (int i = 0; i < ph * pw; ++i)
            if (mark[i])
                list[n++] = {mark[i], i % pw, i / pw, response[i]};
        std::stable_sort(list.get(), list.get() + n,
                         [](const DetectorPoint& a, const DetectorPoint& b) { return a.value > b.value; });
        for (uint32_t k = max_kp; k < n; ++k)
            mark[list[k].y * pw + list[k].x] = 0;
    }

    // Step 6: kind 64 first, then kind 128, each in scan order.
    uint32_t taken = 0;
    for (int i = 0; i < ph * pw && taken < max_kp; ++i) {
        if (!mark[i])
            continue;
        const DetectorPoint pt{mark[i], i % pw, i / pw, response[i]};
        (pt.kind == FP_KIND_BRIGHT ? points : dark).push_back(pt);
        ++taken;
    }
    points.insert(points.end(), dark.begin(), dark.end());
    return 0;
}

int32_t orientation_from_sums(int64_t sxy, int64_t d)
{
    const auto& a_tab = tables().atan;
    // d is the windowed sum of gx² - gy² and u twice the sum of gx·gy. a is in units where 16384
    // is 180 degrees, so 4096 is 45.
    const int64_t u = 2 * sxy;
    int64_t a;
    if (d == 0) {
        a = u >= 0 ? 4096 : 12288;
    } else {
        // q is |u / d| in 2048ths, made negative when u and d differ in sign. Beyond roughly
        // ±114.6 it saturates at ±4096.
        const int64_t magnitude = std::llabs(u) * 2048 / std::llabs(d);
        const int64_t q = ((d > 0) == (u > 0)) ? magnitude : -magnitude;
        // For ratios above 1 the index (v - 2048) * 2048 / (v + 2048) stays below 2048, so the
        // table is only read at 0..2048.
        auto wide = [&](int64_t v) { return (a_tab[(v - 2048) * 2048 / (v + 2048)] + 4096) >> 1; };
        if (q >= 234680)
            a = 4096;
        else if (q < -234679)
            a = -4096;
        else if (q >= 0 && q <= 2048)
            a = a_tab[q] >> 1;
        else if (q > 2048)
            a = wide(q);
        else if (q >= -2048)
            a = -(a_tab[-q] >> 1);
        else
            a = -wide(-q);
        // The signs place a in its range: d > 0 gives 45..135 degrees, d < 0 with u < 0 gives
        // 135..180, and d < 0 with u > 0 gives 0..45.
        if (d > 0)
            a = 8192 - a;
        else if (u < 0)
            a = 16384 - a;
        else if (u > 0)
            a = -a;
    }
    // Rounds to whole degrees and folds 180 onto 179: a = 4096 gives 45, and a = 16384 gives 179.
    const int64_t angle = (a * 180 + 8192) / 16384;
    return static_cast<int32_t>(angle > 179 ? 179 : angle);
}

int orient(const uint8_t* p, std::vector<DetectorPoint>& points)
{
    const FpConfig& cfg = config();
    const int pw = static_cast<int>(cfg.padded_columns), ph = static_cast<int>(cfg.padded_rows);
    // Sobel-style gradients halved by an arithmetic shift. Pixels on the outermost rows and
    // columns have none and add 0 to both tables.
    auto gradients = [&](uint32_t ur, uint32_t uc, int64_t& gx, int64_t& gy) {
        const int r = static_cast<int>(ur), c = static_cast<int>(uc);
        if (r < 1 || r > ph - 2 || c < 1 || c > pw - 2)
            return false;
        auto P = [&](int rr, int cc) -> int64_t { return p[rr * pw + cc]; };
        gx = (2 * P(r, c + 1) - 2 * P(r, c - 1) + P(r - 1, c + 1) + P(r + 1, c + 1) - P(r - 1, c - 1) - P(r + 1, c - 1)) >> 1;
        gy = (2 * P(r + 1, c) - 2 * P(r - 1, c) + P(r + 1, c - 1) + P(r + 1, c + 1) - P(r - 1, c - 1) - P(r - 1, c + 1)) >> 1;
        return true;
    };
    Integral products(ph, pw, 79);
    if (!products)
        return fail(79);
    products.build(ph, [&](uint32_t r, uint32_t c) {
        int64_t gx, gy;
        return gradients(r, c, gx, gy) ? gx * gy : 0;
    });
    Integral differences(ph, pw, 80);
    if (!differences)
        return fail(80);
    differences.build(ph, [&](uint32_t r, uint32_t c) {
        int64_t gx, gy;
        return gradients(r, c, gx, gy) ? gx * gx - gy * gy : 0;
    });
    for (DetectorPoint& pt : points) {
        // Centres are clamped to 8..size-8 so the 15 x 15 window stays inside the tables. The
        // orientation replaces the detector response in value.
        const int y = std::clamp(pt.y, 8, ph - 8), x = std::clamp(pt.x, 8, pw - 8);
        pt.value = orientation_from_sums(products.box(y - 7, y + 7, x - 7, x + 7),
                                         differences.box(y - 7, y + 7, x - 7, x + 7));
    }
    return 0;
}

namespace {

constexpr int kGrid = 15;
constexpr int kCentres = 11;

// The 16 descriptor values normalised to mean 128.
void normalise(int64_t (&v)[FP_KP_DESCRIPTOR_VALUES])
{
    int64_t sum = 0;
    for (int64_t x : v)
        sum += x;
    // The mean and variance are truncated, with squared deviations taken in tenths. The floor
    // bounds k = kDescriptorScale / var, and a variance above kDescriptorScale gives k = 0.
    const int64_t m = sum / FP_KP_DESCRIPTOR_VALUES;
    int64_t var = 0;
    for (int64_t x : v)
        var += (x - m) * (x - m) / 10;
    var /= FP_KP_DESCRIPTOR_VALUES;
    if (var < tuning::kDescriptorMinVariance)
        var = tuning::kDescriptorMinVariance;
    const uint32_t k = var > tuning::kDescriptorScale ? 0 : tuning::kDescriptorScale / static_cast<uint32_t>(var);
    const int64_t s = newton_sqrt(k);
    for (int64_t& x : v)
        x = ((x - m) * s + tuning::kDescriptorOffset) / 1000;
}

// Samples the rotated 15 x 15 grid around a point. False when it leaves the padded image.
bool sample_grid(const uint8_t* p, const DetectorPoint& pt, int32_t (&g)[kGrid][kGrid])
{
    const FpConfig& cfg = config();
    const int64_t pw = cfg.padded_columns, ph = cfg.padded_rows;
    const Tables& t = tables();
    // Degrees map to a circle of 16384 steps with rounding, so a value of 90 gives index 4096. cos
    // and sine are in 16384ths, and each grid point is rotated and placed in hundredths of a
    // pixel.
    const int i = (pt.value * 16384 + 180) / 360;
    const int64_t c = t.cos[i], s = t.sine(i);
    for (int j = -7; j <= 7; ++j) {
        for (int k = -7; k <= 7; ++k) {
            const int64_t x100 = ((k * c + j * s + pt.x * 16384LL) * 100 + 8192) >> 14;
            const int64_t y100 = ((j * c - k * s + pt.y * 16384LL) * 100 + 8192) >> 14;
            // Truncation toward zero: -99..-1 gives 0 with a negative fraction (extrapolation).
            const int64_t x = x100 / 100, y = y100 / 100, fx = x100 % 100, fy = y100 % 100;
            if (x < 0 || y < 0 || x >= pw || y >= ph)
                return false;
            auto P = [&](int64_t rr, int64_t cc) -> int64_t { return p[rr * pw + cc]; };
            int64_t v;
            // Bilinear weights in hundredths give v in ten-thousandths. On the last column or row
            // only one direction is interpolated, since x + 1 or y + 1 would leave the image.
            if (x == pw - 1 && y == ph - 1)
                v = P(y, x) * 10000;
            else if (x == pw - 1)
                v = P(y, x) * (100 - fy) * 100 + P(y + 1, x) * 100 * fy;
            else if (y == ph - 1)
                v = P(y, x) * 100 * (100 - fx) + P(y, x + 1) * 100 * fx;
            else
                v = (P(y, x) * (100 - fy) + P(y + 1, x) * fy) * (100 - fx) +
                    (P(y, x + 1) * (100 - fy) + P(y + 1, x + 1) * fy) * fx;
            g[j + 7][k + 7] = static_cast<int32_t>((v + 5000) / 10000);
        }
    }
    return true;
}

void write_record(uint8_t* features, uint32_t position, const DetectorPoint& pt, int angle,
                  const int64_t (&v)[FP_KP_DESCRIPTOR_VALUES])
{
    const std::size_t base = static_cast<std::size_t>(position) * config().record_shorts;
    fp_set_i16(features, base + FP_KP_KIND, pt.kind);
    fp_set_i16(features, base + FP_KP_X, pt.x);
    fp_set_i16(features, base + FP_KP_Y, pt.y);
    fp_set_i16(features, base + FP_KP_ANGLE, angle);
    for (int i = 0; i < FP_KP_DESCRIPTOR_VALUES; ++i)
        fp_set_i16(features, base + FP_KP_DESCRIPTOR + i, static_cast<int>(v[i]));
}

}  // namespace

void describe(const uint8_t* p, const std::vector<DetectorPoint>& points, uint8_t* features)
{
    const FpConfig& cfg = config();
    const uint32_t max_kp = cfg.max_keypoints;
    uint32_t d = 0;
    for (const DetectorPoint& pt : points) {
        if (d >= max_kp)
            d = max_kp - 1;  // further records overwrite the last places
        int32_t g[kGrid][kGrid];
        // A point whose grid leaves the padded image gets no record.
        if (!sample_grid(p, pt, g))
            continue;
        // Haar responses at the 11 x 11 centres, summed per quadrant (middle row and column out).
        int64_t sdx[4] = {}, sdy[4] = {}, sadx[4] = {}, sady[4] = {};
        // Centres 2..12 keep every five-wide Haar sum inside the grid. dx is the two columns to
        // the right minus the two to the left, and dy the two rows below minus the two above.
        // Quadrants are 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right.
        for (int u = 2; u <= 12; ++u) {
            for (int v = 2; v <= 12; ++v) {
                const int row = u - 2, col = v - 2;
                if (row == kCentres / 2 || col == kCentres / 2)
                    continue;
                int64_t dx = 0, dy = 0;
                for (int i = -2; i <= 2; ++i) {
                    dx += g[u + i][v + 1] + g[u + i][v + 2] - g[u + i][v - 1] - g[u + i][v - 2];
                    dy += g[u + 1][v + i] + g[u + 2][v + i] - g[u - 1][v + i] - g[u - 2][v + i];
                }
                const int q = (row > kCentres / 2 ? 2 : 0) + (col > kCentres / 2 ? 1 : 0);
                sdx[q] += dx;
                sdy[q] += dy;
                sadx[q] += std::llabs(dx);
                sady[q] += std::llabs(dy);
            }
        }
        int64_t f[FP_KP_DESCRIPTOR_VALUES], b[FP_KP_DESCRIPTOR_VALUES];
        int64_t flip = 0;
        // Per quadrant, f holds signed dx, signed dy, |dy| and |dx|. b is the patch turned 180
        // degrees: quadrant q moves to 3 - q and the signed sums change sign. flip is the total
        // signed dy.
        for (int q = 0; q < 4; ++q) {
            f[4 * q] = sdx[q];
            f[4 * q + 1] = sdy[q];
            f[4 * q + 2] = sady[q];
            f[4 * q + 3] = sadx[q];
            b[4 * (3 - q)] = -sdx[q];
            b[4 * (3 - q) + 1] = -sdy[q];
            b[4 * (3 - q) + 2] = sady[q];
            b[4 * (3 - q) + 3] = sadx[q];
            flip += sdy[q];
        }
        normalise(f);
        normalise(b);
        // A clear flip sign keeps one record, either forward at the angle or reversed at angle +
        // 180, so stored angles run 0..359. An unclear sign writes both, starting at position 1.
        if (flip > cfg.flip_threshold) {
            write_record(features, ++d, pt, pt.value, f);
        } else if (flip < -cfg.flip_threshold) {
            write_record(features, ++d, pt, pt.value + 180, b);
        } else {
            write_record(features, ++d, pt, pt.value, f);
            write_record(features, ++d, pt, pt.value + 180, b);
        }
    }
    const uint32_t count = std::min(d, max_kp - 1);
    // The header is written only after all records, with the kind-64 count read back from the
    // records themselves.
    for (int i = 0; i < FP_FS_HEADER_CLEARED; ++i)
        fp_set_i16(features, i, 0);
    // Records past the count were overwritten in place and do not count; the kind-64 count is
    // that of the records 1..count.
    uint32_t bright = 0;
    for (uint32_t k = 1; k <= count; ++k)
        if (fp_get_i16(features, static_cast<std::size_t>(k) * cfg.record_shorts + FP_KP_KIND) == FP_KIND_BRIGHT)
            ++bright;
    fp_set_i16(features, FP_FS_COUNT, static_cast<int>(count));
    fp_set_i16(features, FP_FS_KIND64_COUNT, static_cast<int>(bright));
}

int extract_keypoints(const uint8_t* image, uint8_t* features)
{
    const FpConfig& cfg = config();
    Buffer<uint8_t> padded(cfg.padded_pixels, 86);
    if (!padded)
        return fail(86);
    pad_image(image, padded.get());
    std::vector<DetectorPoint> points;
    // Errors from detect() or orient() return at once, before describe() writes the feature
    // buffer.
    if (int e = detect(padded.get(), points))
        return e;
    if (int e = orient(padded.get(), points))
        return e;
    describe(padded.get(), points, features);
    return 0;
}

}  // namespace fpm
