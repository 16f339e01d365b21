/*
 * Pairs a probe's keypoint records with a template slot's records by squared descriptor distance,
 * then votes on rotation and on column and row shifts, and grades the number of pairs that agree.
 * compare checks the record counts. pair_records picks a distance routine and keeps at most one
 * pair per slot record. vote turns the probe by the voted angle, and two shift votes then narrow
 * the list. Every step reads the process-wide config(), so the sensor type and record width set
 * beforehand must match the records, and failed allocations leave their number in
 * config().last_error through fail.
 */
#include "compare.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "config.h"
#include "fp_formats.h"

namespace fpm {

// Reads count × record_shorts 16-bit values through fp_get_i16, starting at short index
// first_short, so the records take the record width in force now.
int decode_records(const uint8_t* bytes, std::size_t first_short, uint32_t count, Records& out, int error)
{
    out.shorts = config().record_shorts;
    if (!allocate(out.values, static_cast<std::size_t>(count) * out.shorts, error))
        return fail(error);
    for (std::size_t i = 0; i < out.values.size(); ++i)
        out.values[i] = fp_get_i16(bytes, first_short + i);
    return 0;
}

namespace {

// Whether every descriptor value of both record sets lies within a span small enough that each
// difference fits in 16 bits and a whole record's sum of squares in a signed 32-bit value.
bool descriptors_within_narrow_span(const Records& probe, const Records& slot, uint32_t shorts, uint32_t first_value)
{
    // Starting with lo above hi means that when neither set holds a value past first_value, the lo
    // > hi test below passes.
    int32_t lo = INT16_MAX, hi = INT16_MIN;
    for (const Records* r : {&probe, &slot}) {
        for (uint32_t k = 0; k < r->size(); ++k) {
            const int16_t* v = &r->values[static_cast<std::size_t>(k) * shorts];
            for (uint32_t i = first_value; i < shorts; ++i) {
                lo = std::min<int32_t>(lo, v[i]);
                hi = std::max<int32_t>(hi, v[i]);
            }
        }
    }
    if (lo > hi)
        return true;
    const uint64_t span = static_cast<uint64_t>(hi - lo);
    // The widest difference squared, times the number of summed values, must fit a signed 32-bit
    // sum: a span of 1000 over 18 values gives 18,000,000. With no summed values the product is 0
    // and the test passes.
    return span * span * (shorts - first_value) <= INT32_MAX;
}

// The full squared distance over a descriptor of fixed width (the caller has checked the span). Summing every value gives the same choice as stopping at the second best:
// a sum that reaches it replaces neither.
template <uint32_t Width>
struct NarrowDistance {
    uint32_t first_value;
    int64_t operator()(const int16_t* q, const int16_t* t, int64_t) const
    {
        q += first_value;
        t += first_value;
        int32_t dist = 0;
        for (uint32_t i = 0; i < Width; ++i) {
            // The span check keeps every difference within int16, so this cast keeps the exact
            // value.
            const auto diff = static_cast<int16_t>(q[i] - t[i]);
            dist += diff * diff;  // a 16-bit multiply-add, as the vector units have it
        }
        return dist;
    }
};

// Any descriptor values: 64-bit sums, stopped once a partial sum reaches d2 (it can change
// neither d1 nor d2 then).
int64_t wide_range_distance(const int16_t* q, const int16_t* t, uint32_t width, int64_t d2)
{
    int64_t dist = 0;
    // The loop ends once the partial sum reaches d2, so the value returned is then at least d2
    // rather than the full distance.
    for (uint32_t i = 0; i < width && dist < d2; ++i) {
        const int64_t diff = q[i] - t[i];
        dist += diff * diff;
    }
    return dist;
}

// For each slot record j, searches only the probe records of the same group: slot records below sa
// meet probe records below pa, the rest meet probe records from pa on. It tracks the nearest (d1,
// best) and second-nearest (d2) distances and writes at most one pair per slot record, so n never
// exceeds the slot count and pairs come out in slot order.
template <typename Distance>
std::size_t pair_with(const Records& probe, uint32_t pa, const Records& slot, uint32_t sa, uint32_t shorts,
                      bool wide, int64_t bound, Distance distance, std::vector<Pair>& pairs)
{
    const uint32_t p = probe.size(), s = slot.size();
    std::size_t n = 0;
    for (uint32_t j = 0; j < s; ++j) {
        const bool bright = j < sa;
        const uint32_t k_begin = bright ? 0 : pa, k_end = bright ? pa : p;
        const int16_t* t = &slot.values[static_cast<std::size_t>(j) * shorts];
        // Both distances start at kPairInitialDistance, so a probe record becomes best only with a
        // distance strictly below it.
        int64_t d1 = tuning::kPairInitialDistance, d2 = tuning::kPairInitialDistance;
        int32_t best = -1;
        for (uint32_t k = k_begin; k < k_end; ++k) {
            const int16_t* q = &probe.values[static_cast<std::size_t>(k) * shorts];
            int64_t dist;
            // For wide records, a difference above kPairPrefilterWide in short 4 or 5 gives the
            // initial distance, which changes neither d1 nor d2.
            if (wide && (std::abs(q[4] - t[4]) > tuning::kPairPrefilterWide ||
                         std::abs(q[5] - t[5]) > tuning::kPairPrefilterWide))
                dist = tuning::kPairInitialDistance;
            else
                dist = distance(q, t, d2);
            if (dist < d1) {
                d2 = d1;
                d1 = dist;
                best = static_cast<int32_t>(k);
            } else if (dist < d2) {
                d2 = dist;
            }
        }
        // Accepts the nearest record only within the bound and when it passes the ratio test d1 ×
        // 5 / 3 < d2: for d1 = 900 the second best must exceed 1500. With a single candidate in
        // the group, d2 stays at the initial distance and the test passes.
        if (best >= 0 && d1 <= bound && d1 * 5 / 3 < d2)
            pairs[n++] = {best, static_cast<int32_t>(j), static_cast<int32_t>(d1)};
    }
    return n;
}

}  // namespace

int pair_records(const Records& probe, uint32_t pa, const Records& slot, uint32_t sa, std::vector<Pair>& pairs)
{
    const FpConfig& cfg = config();
    const bool wide = is_wide_record_type(cfg.sensor_type);
    const uint32_t s = slot.size(), shorts = cfg.record_shorts;
    // Wide records carry two more shorts before the descriptor, so the summed values start two
    // later.
    const uint32_t first_value = wide ? FP_KP_DESCRIPTOR + 2 : FP_KP_DESCRIPTOR;
    const int64_t bound = wide ? tuning::kPairMaxDistanceWide : tuning::kPairMaxDistance;
    // One entry per slot record is the most pair_with can write; error 76 on failure.
    if (!allocate(pairs, s, 76))
        return fail(76);
    // Only the two fixed widths use the 32-bit sums, and only when the span check passes; any
    // other case uses the 64-bit routine with early stopping, and both choose the same pairs.
    const uint32_t width = shorts - first_value;
    std::size_t n;
    // The two record layouts have fixed descriptor widths: sums over them vectorise.
    if (width == FP_KP_DESCRIPTOR_VALUES && descriptors_within_narrow_span(probe, slot, shorts, first_value))
        n = pair_with(probe, pa, slot, sa, shorts, wide, bound, NarrowDistance<FP_KP_DESCRIPTOR_VALUES>{first_value},
                      pairs);
    else if (width == FP_KP_DESCRIPTOR_VALUES + 2 && descriptors_within_narrow_span(probe, slot, shorts, first_value))
        n = pair_with(probe, pa, slot, sa, shorts, wide, bound,
                      NarrowDistance<FP_KP_DESCRIPTOR_VALUES + 2>{first_value}, pairs);
    else
        n = pair_with(probe, pa, slot, sa, shorts, wide, bound,
                      [first_value, width](const int16_t* q, const int16_t* t, int64_t d2) {
                          return wide_range_distance(q + first_value, t + first_value, width, d2);
                      },
                      pairs);
    // Truncates to max_keypoints; since pairs are in slot order, any dropped belong to the latest
    // slot records.
    pairs.resize(std::min<std::size_t>(n, cfg.max_keypoints));
    return 0;
}

int rotate_records(const Records& records, int angle, Records& out)
{
    const FpConfig& cfg = config();
    out.shorts = records.shorts;
    // Error 73 when room for the copy cannot be allocated; the assignment then copies every field,
    // and only X, Y and angle are rewritten.
    if (!allocate(out.values, records.values.size(), 73))
        return fail(73);
    out.values = records.values;
    if (angle < 0)
        angle += 360;
    // Degrees become a table index of 16384 steps per turn: 90 gives 4096.
    const int i = angle * 16384 / 360;
    // Both values are scaled by 16384; sine reads cos a quarter turn (4096 steps) earlier.
    const int64_t c = tables().cos[i], s = tables().sine(i);
    const int64_t half_w = cfg.padded_columns / 2, half_h = cfg.padded_rows / 2;
    for (uint32_t k = 0; k < records.size(); ++k) {
        // Each point turns about the padded image's centre, and the shift by 14 removes the 16384
        // scale. At 90 degrees c is 0 and s is 16384, so u = 10, v = 0 gives X = half_w and Y =
        // half_h − 10.
        const int64_t u = records.at(k, FP_KP_X) - half_w, v = records.at(k, FP_KP_Y) - half_h;
        out.at(k, FP_KP_X) = static_cast<int16_t>(((u * c + v * s) >> 14) + half_w);
        out.at(k, FP_KP_Y) = static_cast<int16_t>(((v * c - u * s) >> 14) + half_h);
        // The record's own angle turns by the same amount and is brought below 360 by one
        // subtraction.
        int turned = angle + records.at(k, FP_KP_ANGLE);
        if (turned >= 360)
            turned -= 360;
        out.at(k, FP_KP_ANGLE) = static_cast<int16_t>(turned);
    }
    return 0;
}

uint8_t grade_for_count(int c)
{
    const FpConfig& cfg = config();
    const int m = cfg.min_pairs, bonus = cfg.bonus_base / 5;
    // With min_pairs 7 there are two grades: with bonus_base 40 (bonus 8), 15 or more pairs give
    // 41, 7 to 14 give 31, fewer give 0.
    if (m == 7)
        return c >= 7 + bonus ? 41 : c >= 7 ? 31 : 0;
    // Otherwise three grades: with min_pairs 5 and bonus_base 25 (bonus 5), 10 or more give 41, 6
    // to 9 give 31, exactly 5 gives 21.
    return c >= m + bonus ? 41 : c >= m + 1 ? 31 : c >= m ? 21 : 0;
}

namespace {

constexpr int kAngleBins = 360;
constexpr int kWrapBins = 6;

// Weighted mean bin of the best window of seven bins (windows starting at 0..last_start).
int32_t window_mean(const std::array<int32_t, kAngleBins + kWrapBins>& hist, int last_start)
{
    // win starts zeroed, so starts past last_start hold 0; max_element returns the first of equal
    // maxima, so ties go to the lowest start.
    std::array<int32_t, kAngleBins> win{};
    int32_t sum = 0;
    for (int i = 0; i < tuning::kVoteWindow; ++i)
        sum += hist[i];
    for (int j = 0; j <= last_start; ++j) {
        win[j] = sum;  // hist[j] + ... + hist[j + window - 1]
        if (j < last_start)
            sum += hist[j + tuning::kVoteWindow] - hist[j];
    }
    const int best = static_cast<int>(std::max_element(win.begin(), win.end()) - win.begin());
    int64_t total = 0, weighted = 0;
    for (int j = best; j < best + tuning::kVoteWindow; ++j) {
        total += hist[j];
        weighted += static_cast<int64_t>(hist[j]) * j;
    }
    // Rounded weighted mean: bins 10 and 11 holding 3 and 1 votes give (2 + 41) / 4 = 10. For
    // rotation the window can run into the wrap bins, giving 360 or more.
    return static_cast<int32_t>((total / 2 + weighted) / total);
}

// Bin of a coordinate difference around the 180 offset.
int shift_bin(int difference)
{
    // Differences below 180 move up by 180 and all others land in bin 359; results below 0 clamp
    // to 0. So -5 gives 175, 200 gives 359, -190 gives 0.
    int a = difference < tuning::kShiftOffset ? difference + tuning::kShiftOffset : kAngleBins - 1;
    return a < 0 ? 0 : a;
}

// Keeps the pairs whose coordinate difference falls within the tolerance of the voted mean.
// Returns the mean bin.
int32_t vote_shift(const Records& rotated, const Records& slot, const std::vector<Pair>& pairs,
                   std::vector<int32_t>& values, int field, std::vector<Pair>& kept)
{
    std::array<int32_t, kAngleBins + kWrapBins> hist{};
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        values[k] = shift_bin(slot.at(pairs[k].slot, field) - rotated.at(pairs[k].probe, field));
        ++hist[values[k]];
    }
    // A last start of 353 keeps every window within bins 0..359, so shifts do not wrap.
    const int32_t mean = window_mean(hist, kAngleBins - tuning::kVoteWindow);
    kept.clear();
    for (std::size_t k = 0; k < pairs.size(); ++k)
        if (std::abs(values[k] - mean) <= tuning::kVoteTolerance)
            kept.push_back(pairs[k]);
    return mean;
}

bool same_point(const Records& r, int32_t a, int32_t b)
{
    return r.at(a, FP_KP_KIND) == r.at(b, FP_KP_KIND) && r.at(a, FP_KP_X) == r.at(b, FP_KP_X) &&
           r.at(a, FP_KP_Y) == r.at(b, FP_KP_Y);
}

}  // namespace

CompareResult vote(const Records& probe, const Records& slot, const std::vector<Pair>& pairs)
{
    const FpConfig& cfg = config();
    const std::size_t n = pairs.size();
    const std::size_t min_pairs = cfg.min_pairs;
    // Per-pair values and the three kept lists, each sized for every pair, so that filling them
    // never allocates again.
    std::vector<int32_t> values;
    std::vector<Pair> kept, by_x, by_y;
    if (!allocate(values, n, 74) || !allocate(kept, n, 74) || !allocate(by_x, n, 74) || !allocate(by_y, n, 74))
        return {fail(74)};
    // kept keeps its capacity of n, so the push_back calls below never reallocate; by_x and by_y
    // are cleared in vote_shift.
    kept.clear();

    // Rotation.
    std::array<int32_t, kAngleBins + kWrapBins> hist{};
    for (std::size_t k = 0; k < n; ++k) {
        const int delta = slot.at(pairs[k].slot, FP_KP_ANGLE) - probe.at(pairs[k].probe, FP_KP_ANGLE);
        // Angle differences become 0..359: -10 gives 350.
        values[k] = ((delta % kAngleBins) + kAngleBins) % kAngleBins;
        ++hist[values[k]];
    }
    // Repeats bins 0..5 in the wrap bins, so windows starting near 359 count votes just past 0.
    for (int i = 0; i < kWrapBins; ++i)
        hist[kAngleBins + i] = hist[i];
    int32_t rot = window_mean(hist, kAngleBins - 1);
    if (rot < 0)
        rot += kAngleBins;
    else if (rot >= kAngleBins)
        rot -= kAngleBins;
    for (std::size_t k = 0; k < n; ++k) {
        // Distance on the circle: with rot 1, a value of 358 gives off 357 and is kept.
        const int off = std::abs(values[k] - rot);
        if (off <= tuning::kVoteTolerance || off >= kAngleBins - tuning::kVoteTolerance)
            kept.push_back(pairs[k]);
    }
    // Too few pairs agree on rotation: a default result, grade 0 and no error.
    if (kept.size() < min_pairs)
        return {};

    Records rotated;
    if (int e = rotate_records(probe, rot, rotated))
        return {e};

    // Column shift, then row shift over the pairs that agree on the column.
    CompareResult result;
    // The column vote's mean bin minus 180 is the shift, from -180 to 179.
    result.shift_x = vote_shift(rotated, slot, kept, values, FP_KP_X, by_x) - tuning::kShiftOffset;
    if (by_x.size() < min_pairs)
        return {};
    // The row vote uses only the pairs that agreed on the column and overwrites values again.
    result.shift_y = vote_shift(rotated, slot, by_x, values, FP_KP_Y, by_y) - tuning::kShiftOffset;
    if (by_y.size() < min_pairs)
        return {};

    // Agreement: runs of pairs that share a slot point or a probe point count once.
    int count = 0;
    int64_t dmin = 0, dsum = 0;
    for (std::size_t k = 0; k < by_y.size(); ++k) {
        const bool last = k + 1 == by_y.size();
        // Only neighbouring entries are compared: a pair followed by one with the same slot or
        // probe point is skipped, so each such run counts once, by its last pair, whose distance
        // feeds dmin and dsum.
        if (!last && (same_point(slot, by_y[k].slot, by_y[k + 1].slot) ||
                      same_point(probe, by_y[k].probe, by_y[k + 1].probe)))
            continue;
        dmin = count == 0 ? by_y[k].distance : std::min<int64_t>(dmin, by_y[k].distance);
        dsum += by_y[k].distance;
        ++count;
    }

    // Type 41 counts 6 or more as 31 and fewer than min_pairs as 0; otherwise a mean distance
    // above 1400 with a minimum of at least 800 gives 0. With 5 pairs summing to 7500 (mean 1500),
    // dmin 900 gives 0 but dmin 700 gives 21.
    if (cfg.sensor_type != 41) {
        result.grade = grade_for_count(count);
    } else if (count >= tuning::kDistanceTestGoodCount) {
        result.grade = 31;
    } else if (count < static_cast<int>(min_pairs)) {
        result.grade = 0;
    } else if (dsum / count > tuning::kDistanceTestMeanLimit && dmin >= tuning::kDistanceTestMinLimit) {
        result.grade = 0;
    } else {
        result.grade = 21;
    }
    if (result.grade == 0)
        result.shift_x = result.shift_y = 0;
    return result;
}

CompareResult compare(const Records& probe, int32_t probe_kind64, const Records& slot, int32_t slot_kind64)
{
    const FpConfig& cfg = config();
    const uint32_t p = probe.size(), s = slot.size();
    // The group sizes are clamped to the record counts, so they cannot point past the records.
    const uint32_t pa = static_cast<uint32_t>(std::clamp<int64_t>(probe_kind64, 0, p));
    const uint32_t sa = static_cast<uint32_t>(std::clamp<int64_t>(slot_kind64, 0, s));
    // Fewer records than min_pairs on either side gives grade 0 without pairing.
    if (p < cfg.min_pairs || s < cfg.min_pairs)
        return {};
    std::vector<Pair> pairs;
    if (int e = pair_records(probe, pa, slot, sa, pairs))
        return {e};
    if (pairs.size() < cfg.min_pairs)
        return {};
    return vote(probe, slot, pairs);
}

}  // namespace fpm
