/*
 * Keeps a template as a row of fixed-size slots numbered from 1, each holding records copied from
 * a probe with its counts, an id, its number, touched and replaceable flags and the sensor type.
 * `enroll` loads the probe records, checks that the finger has moved since the last used slot and
 * that no slot duplicates the probe, then stores it through `write_slot` as the next slot. `match`
 * compares the probe with every comparable slot, marks slots graded above the duplicate grade as
 * touched, and turns the best grade into a score. When the grade and coverage are good enough it
 * hands the probe to `learn`, which refreshes, appends or replaces a slot. Both paths decode slots
 * through `compare_slot` and pick the nearest slot with `Closest`, and every limit is read from
 * the shared `config()`.
 */
#include "templates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compare.h"
#include "config.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"

namespace fpm {

namespace {

// Slot numbers start at 1, so number 1 begins at byte 0 and number 3 at 2 * FP_SLOT_BYTES. No
// range check is made here.
uint8_t* slot_at(uint8_t* templ, int number) { return templ + static_cast<std::size_t>(number - 1) * FP_SLOT_BYTES; }

int16_t field(const uint8_t* slot, int index) { return fp_get_i16(slot, static_cast<std::size_t>(index)); }

void set_field(uint8_t* slot, int index, int value) { fp_set_i16(slot, static_cast<std::size_t>(index), value); }

// Read from the configuration on every call, so a setter call between two calls changes the slot
// range.
int templates_per_finger() { return config().templates_per_finger; }

// Header of the feature set: record count P and kind-64 count Pa.
struct Probe {
    // Filled by `probe_header`. The records stay empty until `load_probe_records` runs, and every
    // comparison needs them.
    int32_t count, kind64;
    Records records;
};

Probe probe_header(const uint8_t* features)
{
    return {fp_get_i16(features, FP_FS_COUNT), fp_get_i16(features, FP_FS_KIND64_COUNT), {}};
}

int load_probe_records(const uint8_t* features, Probe& probe, int error)
{
    // Decodes `count` records from the feature set and returns a nonzero error number on failure.
    // `error` is the number to report: 46 from `enroll`, 77 from `match`.
    return decode_records(features, config().record_shorts, static_cast<uint32_t>(probe.count), probe.records, error);
}

// Records a slot holds for comparison: min(max keypoints, record count).
int32_t slot_records(const uint8_t* slot)
{
    // For example, with 128 max keypoints and a stored count of 500, only 128 records are decoded
    // and compared.
    return std::min<int32_t>(static_cast<int32_t>(config().max_keypoints), field(slot, FP_SLOT_COUNT));
}

// Compares the probe with a slot that holds at least one record.
CompareResult compare_slot(const Probe& probe, const uint8_t* slot)
{
    const FpConfig& cfg = config();
    Records records;
    // A decoding failure gives a result carrying only its error number, and the callers stop on
    // it.
    if (int e = decode_records(slot, FP_SLOT_RECORDS_SHORT(cfg.record_shorts),
                               static_cast<uint32_t>(slot_records(slot)), records, 46))
        return {e};
    // The stored kind-64 count is clamped to max keypoints in the same way as the record count.
    const int32_t kind64 = std::min<int32_t>(static_cast<int32_t>(cfg.max_keypoints), field(slot, FP_SLOT_KIND64_COUNT));
    return compare(probe.records, probe.kind64, records, kind64);
}

// The slot closest to the probe among those graded above 30.
struct Closest {
    // Number 0 means no slot has been considered yet.
    int number = 0;
    uint8_t grade = 0;
    int32_t u = 0, v = 0;
    // Starts at the distance of two capped shifts, and only a strictly nearer slot replaces it, so
    // a slot whose shifts both reach the cap is never kept.
    int32_t distance = shift_distance(tuning::kShiftCap, tuning::kShiftCap);

    // Ties keep the first slot seen. The shifts are stored as absolute values for the later column
    // and row limits.
    void consider(int slot_number, const CompareResult& r)
    {
        if (r.grade <= tuning::kDuplicateGrade)
            return;
        const int32_t d = shift_distance(std::abs(r.shift_x), std::abs(r.shift_y));
        if (d < distance) {
            distance = d;
            number = slot_number;
            grade = r.grade;
            u = std::abs(r.shift_x);
            v = std::abs(r.shift_y);
        }
    }
};

// Whether comparisons against the template can run at all (search and match).
bool template_comparable(const Probe& probe, uint8_t* templ)
{
    const FpConfig& cfg = config();
    if (probe.count < tuning::kMinDuplicateProbe || probe.count > static_cast<int32_t>(cfg.max_keypoints))
        return false;
    bool any = false;
    for (int n = 1; n <= templates_per_finger() && !any; ++n)
        any = field(slot_at(templ, n), FP_SLOT_ID) != 0;
    return any && field(slot_at(templ, 1), FP_SLOT_SENSOR_TYPE) == cfg.sensor_type;
}

bool comparable_slot(const uint8_t* slot)
{
    // Slots without an id, or with fewer than kMinSlotRecords records after clamping, are skipped
    // by search and match.
    return field(slot, FP_SLOT_ID) != 0 && slot_records(slot) >= tuning::kMinSlotRecords;
}

// Duplicate search: 1 when the probe duplicates a slot, 0 when not, or a negative error.
int duplicate_search(const Probe& probe, uint8_t* templ)
{
    // Expects the probe records to be loaded already. The first comparison error ends the search
    // with that error negated.
    const FpConfig& cfg = config();
    if (!template_comparable(probe, templ))
        return 0;
    Closest closest;
    uint8_t best = 0;
    for (int n = 1; n <= templates_per_finger(); ++n) {
        const uint8_t* slot = slot_at(templ, n);
        if (!comparable_slot(slot))
            continue;
        const CompareResult r = compare_slot(probe, slot);
        if (r.error)
            return -r.error;
        best = std::max(best, r.grade);
        closest.consider(n, r);
    }
    // Needs the nearest well-graded slot within a fifth of the sensor in each axis. With 64
    // columns and 72 rows that means u < 12 and v < 14.
    return closest.grade > tuning::kDuplicateGrade && best > tuning::kDuplicateGrade &&
           closest.u < static_cast<int32_t>(cfg.columns / 5) && closest.v < static_cast<int32_t>(cfg.rows / 5);
}

// Copies the probe records into a slot and clears the records after them up to max keypoints.
void put_records(uint8_t* slot, const uint8_t* features, int32_t count, bool clear_rest)
{
    // Feature records start one record after the header. With 20 shorts a record is 40 bytes, so
    // 30 records copy 1,200 bytes, and with 128 max keypoints the clear adds 98 * 40 = 3,920 zero
    // bytes. Callers keep the count between 0 and max keypoints.
    const FpConfig& cfg = config();
    const std::size_t record_bytes = cfg.record_shorts * 2;
    uint8_t* records = slot + FP_SLOT_RECORDS_SHORT(cfg.record_shorts) * 2;
    std::memcpy(records, features + record_bytes, count * record_bytes);
    if (clear_rest && count < static_cast<int32_t>(cfg.max_keypoints))
        std::memset(records + count * record_bytes, 0, (cfg.max_keypoints - count) * record_bytes);
}

int score_of(uint8_t grade)
{
    // Only grades 41, 31 and 21 give a score. Any other grade gives 0.
    switch (grade) {
    case 41: return FPM_SCORE_HIGH;
    case 31: return FPM_SCORE_MID;
    case 21: return FPM_SCORE_LOW;
    default: return 0;
    }
}

// Called by `match` with the nearest and best graded slots. It either refreshes the nearest slot,
// appends a slot after the last numbered one, or overwrites one slot in a full template. In every
// other case it writes nothing.
void learn(const Probe& probe, const uint8_t* features, uint8_t* templ, const Closest& closest, uint8_t best_grade,
           int16_t best_id)
{
    const FpConfig& cfg = config();
    const int tpf = templates_per_finger();
    // The last slot number in use and whether any slot is marked replaceable.
    int last = 0;
    bool replaceable = false;
    for (int n = 1; n <= tpf; ++n) {
        const uint8_t* slot = slot_at(templ, n);
        // `last` takes the number stored in the highest-indexed slot that has one, which is not
        // necessarily the largest number.
        if (field(slot, FP_SLOT_NUMBER) != 0)
            last = field(slot, FP_SLOT_NUMBER);
        replaceable = replaceable || field(slot, FP_SLOT_REPLACEABLE) != 0;
    }
    // The slot's id and number stay as they were. Touched is set to 1, so the untouched-slot rule
    // below does not pick a slot that was just refreshed.
    auto take_probe = [&](uint8_t* slot, bool clear_rest) {
        set_field(slot, FP_SLOT_COUNT, probe.count);
        set_field(slot, FP_SLOT_KIND64_COUNT, probe.kind64);
        set_field(slot, FP_SLOT_TOUCHED, 1);
        put_records(slot, features, probe.count, clear_rest);
    };

    // a. Close to its slot: refresh that slot.
    if (closest.grade > tuning::kLearnReplaceGrade && closest.u < static_cast<int32_t>(cfg.columns / 10) &&
        closest.v < static_cast<int32_t>(cfg.rows / 10)) {
        take_probe(slot_at(templ, closest.number), true);
        return;
    }
    // b. Away from every slot: a new slot, or one that may be replaced. A stored slot number outside
    // 1..templates per finger cannot be trusted to place a new slot.
    const int32_t far_x = static_cast<int32_t>(cfg.columns) / cfg.move_divisor;
    const int32_t far_y = static_cast<int32_t>(cfg.rows) / cfg.move_divisor;
    const bool away = closest.u > far_x || closest.v > far_y;
    if (closest.grade <= tuning::kDuplicateGrade || best_grade <= tuning::kDuplicateGrade || !away || last < 1 ||
        last > tpf)
        return;
    if (last < tpf) {
        uint8_t* slot = slot_at(templ, last + 1);
        // The new id keeps the best slot's thousands and adds the new number: best id 1003 with
        // last 3 gives 1004.
        set_field(slot, FP_SLOT_ID, best_id / 1000 * 1000 + last + 1);
        set_field(slot, FP_SLOT_NUMBER, last + 1);
        take_probe(slot, false);
        return;
    }
    // When the template is full, the first replaceable slot is overwritten and its flag is
    // cleared. If no slot is replaceable, the first slot never touched since it was written is
    // used instead. If neither exists, nothing is stored.
    for (int n = 1; n <= tpf; ++n) {
        uint8_t* slot = slot_at(templ, n);
        const bool target = replaceable ? field(slot, FP_SLOT_REPLACEABLE) != 0 : field(slot, FP_SLOT_TOUCHED) == 0;
        if (target) {
            set_field(slot, FP_SLOT_REPLACEABLE, 0);
            take_probe(slot, true);
            return;
        }
    }
}

}  // namespace

// Finds the integer square root by counting up, then rounds it. For (2, 2): sq 8, r 2, and 8 - 4 =
// 4 > 2 gives 3. For (5, 5): sq 50, r 7, and 1 is not > 7, so the result is 7. Callers pass
// absolute values.
int32_t shift_distance(int32_t a, int32_t b)
{
    a = std::min(a, tuning::kShiftCap);
    b = std::min(b, tuning::kShiftCap);
    const uint32_t sq = static_cast<uint32_t>(a * a + b * b);
    uint32_t r = 0;
    while ((r + 1) * (r + 1) <= sq)
        ++r;
    // (r + 1/2)^2 = r^2 + r + 1/4, so the root rounds up exactly when sq - r^2 > r.
    return static_cast<int32_t>(sq - r * r > r ? r + 1 : r);
}

// Refuses, with error left at 0, when the number lies outside 1..templates per finger, the finger
// exceeds max fingers, the record count is out of range, or the slot already holds this exact id.
// The slot is built in a scratch copy and written back whole, so a failed allocation leaves the
// template untouched.
bool write_slot(int finger, int number, const uint8_t* features, uint8_t* templ, int& error)
{
    const FpConfig& cfg = config();
    error = 0;
    const int32_t p = fp_get_i16(features, FP_FS_COUNT), pa = fp_get_i16(features, FP_FS_KIND64_COUNT);
    // Finger 1 and number 4 give id 1004.
    const int id = finger * 1000 + number;
    if (number < 1 || number > templates_per_finger() || finger > cfg.max_fingers ||
        p < tuning::kMinSlotWriterRecords || p > static_cast<int32_t>(cfg.max_keypoints) ||
        field(slot_at(templ, number), FP_SLOT_ID) == id)
        return false;
    Buffer<uint8_t> slot(FP_SLOT_BYTES, 50);
    if (!slot) {
        error = fail(50);
        return false;
    }
    std::memcpy(slot.get(), slot_at(templ, number), FP_SLOT_BYTES);
    // Records after the new count are not cleared, so old ones beyond it remain in the slot.
    put_records(slot.get(), features, p, false);
    set_field(slot.get(), FP_SLOT_ID, id);
    set_field(slot.get(), FP_SLOT_COUNT, p);
    set_field(slot.get(), FP_SLOT_KIND64_COUNT, pa);
    set_field(slot.get(), FP_SLOT_NUMBER, number);
    set_field(slot.get(), FP_SLOT_REPLACEABLE, 0);
    set_field(slot.get(), FP_SLOT_TOUCHED, 0);
    set_field(slot.get(), FP_SLOT_SENSOR_TYPE, cfg.sensor_type);
    std::memcpy(slot_at(templ, number), slot.get(), FP_SLOT_BYTES);
    return true;
}

// Returns FPM_NOT_STORED when `write_slot` refuses without an error, such as a probe count outside
// the range it accepts.
int enroll(const uint8_t* features, uint8_t* templ)
{
    const FpConfig& cfg = config();
    const int tpf = templates_per_finger();
    Probe probe = probe_header(features);
    const bool probe_fits = probe.count >= 0 && probe.count <= static_cast<int32_t>(cfg.max_keypoints);

    int used = 0;
    for (int n = 1; n <= tpf; ++n) {
        // `used` is a count of slots with a plausible id, not a position. Ids 1001 and 1002 give
        // 2, so slot 2 is compared and slot 3 is written.
        const int id_mod = field(slot_at(templ, n), FP_SLOT_ID) % 100;
        if (id_mod >= 1 && id_mod <= tpf)
            ++used;
    }
    // The first sample, or a probe whose count does not fit, skips both checks and goes straight
    // to `write_slot`, which refuses an unfitting count.
    if (used > 0 && probe_fits) {
        if (int e = load_probe_records(features, probe, 46))
            return -e;
        // The finger must have moved since the last accepted sample.
        const uint8_t* last = slot_at(templ, used);
        // The position check runs only when both the probe and the last slot hold at least min
        // pairs records.
        if (probe.count >= cfg.min_pairs && field(last, FP_SLOT_COUNT) >= cfg.min_pairs) {
            const CompareResult r = compare_slot(probe, last);
            if (r.error)
                return -r.error;
            if (r.grade > cfg.grade_threshold && std::abs(r.shift_x) < cfg.shift_limit_x &&
                std::abs(r.shift_y) < cfg.shift_limit_y)
                return FPM_SAME_POSITION;
        }
        const int dup = duplicate_search(probe, templ);
        if (dup < 0)
            return dup;
        if (dup)
            return FPM_ALREADY_ENROLLED;
    }
    int error = 0;
    if (!write_slot(1, used + 1, features, templ, error))
        return error ? -error : FPM_NOT_STORED;
    return FPM_OK;
}

int match(const uint8_t* features, uint8_t* templ)
{
    const FpConfig& cfg = config();
    Probe probe = probe_header(features);
    // An incomparable template scores 0 without loading or comparing anything.
    if (!template_comparable(probe, templ))
        return 0;
    if (load_probe_records(features, probe, 77))
        return -77;

    Closest closest;
    uint8_t best = 0;
    int16_t best_id = 0;
    for (int n = 1; n <= templates_per_finger(); ++n) {
        uint8_t* slot = slot_at(templ, n);
        if (!comparable_slot(slot))
            continue;
        const CompareResult r = compare_slot(probe, slot);
        if (r.error)
            return 0;  // the error number stays in the configuration
        if (r.grade > tuning::kDuplicateGrade) {
            // Touched marks are written into the caller's template even when a later comparison
            // fails.
            set_field(slot, FP_SLOT_TOUCHED, 1);
            closest.consider(n, r);
        }
        if (r.grade > best) {
            best = r.grade;
            best_id = field(slot, FP_SLOT_ID);
        }
    }
    // Learning needs a best grade above the duplicate grade, a coverage above kLearnCoverage from
    // the last coverage measurement, and more probe records than the bonus base.
    if (best > tuning::kDuplicateGrade && cfg.coverage_result > tuning::kLearnCoverage &&
        probe.count > cfg.bonus_base)
        learn(probe, features, templ, closest, best, best_id);
    return best > cfg.grade_threshold ? score_of(best) : 0;
}

}  // namespace fpm
