#include "coverage.h"

#include "config.h"

namespace fpm {

namespace {

// First index of the largest (or smallest) H[i] over first..last.
int first_max(const int64_t* h, int first, int last)
{
    int best = first;
    for (int i = first + 1; i <= last; ++i)
        if (h[i] > h[best])
            best = i;
    return best;
}

int first_min(const int64_t* h, int first, int last)
{
    int best = first;
    for (int i = first + 1; i <= last; ++i)
        if (h[i] < h[best])
            best = i;
    return best;
}

// Index of the smallest window sum over start down to m, counting only sums below W[255]; the
// first such minimum met scanning downward wins; 256 when none is below W[255].
int lowest_window(const int64_t* w, int start, int m)
{
    int64_t best = w[255];
    int index = 256;
    for (int j = start; j >= m; --j)
        if (w[j] < best) {
            best = w[j];
            index = j;
        }
    return index;
}

// Pixels in the bins below `end`.
int64_t count_below(const int64_t* h, int end)
{
    int64_t s = 0;
    for (int i = 0; i < end; ++i)
        s += h[i];
    return s;
}

uint8_t percent(int64_t count, int64_t n) { return static_cast<uint8_t>(count * 100 / n); }

}  // namespace

CoverageResult measure_coverage(uint8_t* image, int32_t threshold)
{
    FpConfig& cfg = config();
    const int64_t n = cfg.pixels;
    Buffer<int64_t> hist(256, 88);
    if (!hist)
        return {fail(88), false};
    Buffer<int64_t> windows(256, 89);
    if (!windows)
        return {fail(89), false};
    int64_t* h = hist.get();
    int64_t* w = windows.get();

    // Step 1: histogram, with everything above 244 taken as empty sensor.
    for (int64_t i = 0; i < n; ++i) {
        if (image[i] > 244)
            image[i] = 255;
        ++h[image[i]];
    }
    // Step 2: anything at all.
    const int64_t filled = n - h[255];
    cfg.coverage_result = percent(filled, n);
    const int64_t need = static_cast<int64_t>(threshold) * n / 100;
    if (filled < need)
        return {0, false};

    // Step 3: the ends of the populated range and the peak.
    int lo = 0;
    for (int i = 0; i <= 254; ++i)
        if (h[i] > 49 && h[i + 1] > 49) {
            lo = i;
            break;
        }
    int hi = 0;
    for (int o = 254; o >= lo + 1; --o)
        if (h[o] > 29 && h[o - 1] > 29) {
            hi = o;
            break;
        }
    const int peak = first_max(h, 0, 255);

    // Step 4: when the histogram ends below 254, count what lies below its end.
    if (hi < 254) {
        if (hi < 245)
            hi = 245;
        const int64_t s = count_below(h, hi);
        cfg.coverage_result = percent(s, n);
        if (s < need)
            return {0, false};
    }

    // Step 5: sums of eleven bins.
    const int nstart = lo > 11 ? lo : 11;
    for (int j = 255; j >= nstart; --j) {
        int64_t s = 0;
        for (int i = j - 10; i <= j; ++i)
            s += h[i];
        w[j] = s;
    }

    // Step 6: the median bin.
    int m = 1;
    {
        int64_t s = h[0];
        for (int j = 1; j <= 255; ++j) {
            s += h[j];
            if (s > filled / 2) {
                m = j;
                break;
            }
        }
    }

    // Step 7: the cut level.
    int t;
    bool adjust = true;
    auto from_windows = [&](int start) {
        t = lowest_window(w, start, m) - 5;
        if (t - m >= 0 && t - m <= 29) {
            t = m + 30;
            if (t > 255) {
                t = 245;
                adjust = false;
            }
        }
    };
    int d = 0;
    for (int i = 240; i <= 254; ++i)
        if (h[i] >= h[255])
            ++d;
    if (d >= 12) {
        t = first_min(h, 240, 255);
    } else if (peak >= 240 && peak <= 254) {
        t = first_min(h, peak, 255);
    } else {
        const int k = first_max(h, 0, 254);
        const bool k_high = k >= 235 && k <= 249;
        if (peak == 255 && k_high) {
            t = first_min(h, k, 254);
        } else if (peak == 255 && nstart <= 100) {
            t = lowest_window(w, 254, m) - 5;
        } else if (peak == 255) {
            int d2 = 0;
            for (int i = 240; i <= 254; ++i)
                if (h[i] >= h[254])
                    ++d2;
            if (d2 >= 12)
                t = first_min(h, 240, 255);
            else
                from_windows(254);
        } else {
            from_windows(255);
        }
    }

    // Step 8.
    if (adjust) {
        if (t >= 251)
            t -= 10;
        else if (t >= 241)
            t -= 5;
    }
    // Step 9.
    if (t < 240)
        t = 240;
    const int64_t covered = count_below(h, t);
    cfg.coverage_result = percent(covered, n);
    return {0, covered >= need};
}

}  // namespace fpm
