// The exports of FpMatch: argument checks, the order of the stages, and the set-up calls.
#include "fpmatch/fpmatch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "config.h"
#include "coverage.h"
#include "fp_formats.h"
#include "frame.h"
#include "keypoints.h"
#include "templates.h"

using namespace fpm;

namespace {

// Size outputs are optional: a null pointer is skipped.
void report_size(int* out, int value)
{
    if (out)
        *out = value;
}

// A frame whose first N bytes (N = pixel count) are all equal carries no finger.
bool flat_frame(const uint8_t* raw, uint32_t n)
{
    // With n = 0 the test holds and the frame counts as flat.
    return std::all_of(raw, raw + n, [&](uint8_t b) { return b == raw[0]; });
}

// Calibrates the frame, measures the coverage on the shift conversion and extracts the keypoints
// of the cut-method conversion into `features`: the result of ExtractFinger.
int extract(const uint8_t* raw, uint8_t* features)
{
    FpConfig& cfg = config();
    if (is_wide_record_type(cfg.sensor_type))
        return FPM_BAD_BUFFER;  // their records do not fit the feature buffer or a slot
    if (flat_frame(raw, cfg.pixels))
        return FPM_NO_FINGER;
    // Errors come back negated: -fail(58) leaves 58 in last_error and returns -58.
    Buffer<uint16_t> calibrated(cfg.pixels, 58);
    if (!calibrated)
        return -fail(58);
    if (int e = calibrate(raw, calibrated.get()))
        return -e;
    Buffer<uint8_t> gray(cfg.pixels, 52);
    if (!gray)
        return -fail(52);
    // The shift conversion feeds the coverage test, which sets bytes above 244 to 255; the same
    // buffer then takes the cut-method conversion used for keypoints.
    convert_shift(calibrated.get(), gray.get(), cfg.pixels);
    const CoverageResult coverage = measure_coverage(gray.get(), cfg.coverage_threshold);
    if (coverage.error)
        return -coverage.error;
    if (!coverage.present)
        return FPM_NO_FINGER;
    convert_by_cut_method(calibrated.get(), gray.get());
    if (int e = extract_keypoints(gray.get(), features))
        return -e;
    // The record count is read back from the feature header; fewer than kMinRecords gives
    // FPM_FEW_KEYPOINTS although the features were written.
    return fp_get_i16(features, FP_FS_COUNT) < tuning::kMinRecords ? FPM_FEW_KEYPOINTS : FPM_OK;
}

// Checks shared by EnrollFinger and MatchFinger; 0 when the call may go on.
int check_feature_call(const uint8_t* features, int feature_size, const uint8_t* templ, int* template_size)
{
    const FpConfig& cfg = config();
    if (!features)
        return FPM_BAD_BUFFER;
    // The template size is reported before the remaining checks, so a refused call still reports
    // it unless features is null.
    report_size(template_size, FPM_TEMPLATE_SIZE);
    const int64_t record_bytes = cfg.record_shorts * 2;
    // With 20 shorts a record is 40 bytes, so for types 31 and 41 feature_size must be at least
    // 128 × 40 = 5120.
    if (is_wide_record_type(cfg.sensor_type) || !templ || feature_size < cfg.max_keypoints * record_bytes)
        return FPM_BAD_BUFFER;
    // The header's count must be backed by the records the caller says it passed.
    const int32_t p = fp_get_i16(features, FP_FS_COUNT);
    // The header takes one record's room. Only a count equal to max_keypoints asks for more than
    // the check above: 129 × 40 = 5160. Counts outside 1..max_keypoints pass here.
    if (p >= 1 && p <= static_cast<int32_t>(cfg.max_keypoints) && feature_size < (p + 1) * record_bytes)
        return FPM_BAD_BUFFER;
    return 0;
}

// Runs a storing step and turns std::bad_alloc into false. The steps build their vectors before
// swapping anything into the configuration, so a failed allocation leaves it as it was.
template <typename Store>
bool store_frame(Store store)
{
    try {
        store();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

extern "C" {

// The feature size is reported and last_error cleared before features is checked; the two int
// arguments are not read.
FPMATCH_API int TK_STDCALL ExtractFinger(const uint8_t* raw, int, int, uint8_t* features, int* feature_size)
{
    report_size(feature_size, FPM_FEATURE_SIZE);
    config().last_error = 0;
    if (!features)
        return FPM_BAD_BUFFER;
    return extract(raw, features);
}

FPMATCH_API int TK_STDCALL EnrollFinger(const uint8_t* features, int feature_size, int, int, uint8_t* templ,
                                        int* template_size, int, void*)
{
    config().last_error = 0;
    if (int refused = check_feature_call(features, feature_size, templ, template_size))
        return refused;
    return enroll(features, templ);
}

// The first three arguments are not read; matching uses features and templ only.
FPMATCH_API int TK_STDCALL MatchFinger(const uint8_t*, int, int, const uint8_t* features, int feature_size,
                                       uint8_t* templ, int* template_size)
{
    config().last_error = 0;
    if (int refused = check_feature_call(features, feature_size, templ, template_size))
        return refused;
    return match(features, templ);
}

// Returns the coverage percentage that measure_coverage stores, not the presence flag; it is set
// even when coverage falls short. Allocation errors 105 and 106 come back negated.
FPMATCH_API int TK_STDCALL JudgeFinger(int, int, const uint8_t* raw)
{
    FpConfig& cfg = config();
    Buffer<uint8_t> gray(cfg.pixels, 105);
    if (!gray)
        return -fail(105);
    Buffer<uint16_t> calibrated(cfg.pixels, 106);
    if (!calibrated)
        return -fail(106);
    if (int e = calibrate(raw, calibrated.get()))
        return -e;
    convert_shift(calibrated.get(), gray.get(), cfg.pixels);
    const CoverageResult coverage = measure_coverage(gray.get(), cfg.coverage_threshold);
    if (coverage.error)
        return -coverage.error;
    return cfg.coverage_result;
}

// Runs the whole extraction into a stack buffer that is then dropped, so only the result code
// reaches the caller.
FPMATCH_API int TK_STDCALL JudgeFinger_EnrolandMatch(int, int, const uint8_t* raw)
{
    config().last_error = 0;
    uint8_t scratch[FP_FEATURE_BUFFER_BYTES];
    return extract(raw, scratch);
}

FPMATCH_API int TK_STDCALL rud_fps_image_16bit8(const uint8_t* raw, uint8_t* image, int)
{
    FpConfig& cfg = config();
    cfg.last_error = 0;
    Buffer<uint16_t> calibrated(cfg.pixels, 58);
    // On allocation failure this returns -1, while last_error holds 58.
    if (!calibrated) {
        fail(58);
        return -1;
    }
    if (int e = calibrate(raw, calibrated.get()))
        return -e;
    convert_by_cut_method(calibrated.get(), image);
    return 0;
}

FPMATCH_API int TK_STDCALL rud_fps_image_normalizing(const uint16_t* image16, uint8_t* image, int)
{
    FpConfig& cfg = config();
    cfg.last_error = 0;
    Buffer<uint16_t> copy(cfg.pixels, 58);
    if (!copy) {
        fail(58);
        return -1;
    }
    // Reads cfg.pixels values from image16 and converts a copy of them.
    std::copy(image16, image16 + cfg.pixels, copy.get());
    convert_shift(copy.get(), image, cfg.pixels);
    return 0;
}

FPMATCH_API int TK_STDCALL rud_fps_image_code(const uint16_t* source, uint16_t* destination, int count)
{
    // Each value is XORed with the image key, so applying the call twice gives back the source; a
    // count of 0 or less writes nothing.
    const uint16_t key = config().image_key;
    for (int i = 0; i < count; ++i)
        destination[i] = static_cast<uint16_t>(source[i] ^ key);
    return 0;
}

FPMATCH_API void TK_STDCALL rud_fps_saveadjust(const uint8_t* raw)
{
    FpConfig& cfg = config();
    if (!raw)
        return;
    // The frame is kept at the pixel count in force now; a later change of sensor type makes
    // calibration refuse it rather than read past it.
    store_frame([&] {
        std::vector<uint16_t> frame(cfg.pixels);
        // The unpacking depends on whether the type is 31 or 41.
        unpack(raw, frame.data(), is_ra5131a_family(cfg.sensor_type));
        // The new frame is swapped in only when complete, and the old one is freed with the
        // lambda's local vector.
        cfg.background.swap(frame);
        cfg.has_background = true;
    });
}

FPMATCH_API void TK_STDCALL rud_fps_saveadjust2(const uint8_t* raw, int count, const uint16_t* defects)
{
    FpConfig& cfg = config();
    // Refuses a null frame, a negative count, more defects than pixels, or a missing list when
    // count > 0; the stored frames then stay.
    if (!raw || count < 0 || static_cast<uint32_t>(count) > cfg.pixels || (count > 0 && !defects))
        return;
    store_frame([&] {
        std::vector<uint16_t> frame(cfg.pixels);
        std::vector<uint16_t> list(defects, defects + count);
        fp_unpack12(raw, frame.data(), cfg.pixels);
        cfg.gain_frame.swap(frame);
        cfg.has_gain_frame = true;
        cfg.defects.swap(list);
        // count is at most the pixel count, at most 9216 in the sensor table, so it fits uint16_t.
        cfg.defect_count = static_cast<uint16_t>(count);
    });
}

FPMATCH_API void TK_STDCALL rud_fps_saveadjustround(const uint16_t* gains)
{
    // Exactly 16 gains are copied.
    if (gains)
        std::copy(gains, gains + 16, config().edge_gains.begin());
}

FPMATCH_API int TK_STDCALL rud_fps_set_sensor_area(int coverage_threshold, int, int, int, int, int move,
                                                   int cut_method)
{
    FpConfig& cfg = config();
    cfg.coverage_threshold = coverage_threshold;
    // Only the low byte of move counts. It is clamped to 1..100 and taken as a percentage of the
    // sensor: 25 on 64 columns and 72 rows gives limits 16 and 18.
    uint32_t m = static_cast<uint8_t>(move);
    if (m == 0)
        m = 1;
    if (m > 100)
        m = 100;
    cfg.shift_limit_x = static_cast<uint8_t>(m * cfg.columns / 100);
    cfg.shift_limit_y = static_cast<uint8_t>(m * cfg.rows / 100);
    cfg.cut_method = static_cast<uint8_t>(cut_method);
    return cfg.cut_method;
}

FPMATCH_API int TK_STDCALL rud_fps_set_template(int max_fingers, int enroll_count, int templates_per_finger,
                                                int same_position)
{
    FpConfig& cfg = config();
    const uint8_t enroll_byte = static_cast<uint8_t>(enroll_count);
    // Takes the low byte, clamps it to 20..199, raises it to the enroll byte before that byte is
    // capped at 30, then caps it at the usable slots; for example, 10 with enroll 8 gives 20.
    uint32_t tpf = static_cast<uint8_t>(templates_per_finger);
    tpf = std::clamp<uint32_t>(tpf, 20, 199);
    tpf = std::max<uint32_t>(tpf, enroll_byte);
    // The template holds 99 usable slots; more would walk past its 640,000 bytes.
    cfg.templates_per_finger = static_cast<uint8_t>(std::min<uint32_t>(tpf, FP_TEMPLATE_USABLE_SLOTS));
    const uint8_t fingers = static_cast<uint8_t>(max_fingers);
    // 0 fingers, or more than 5, means 5.
    cfg.max_fingers = (fingers == 0 || fingers > 5) ? 5 : fingers;
    cfg.same_position = static_cast<uint8_t>(same_position);
    cfg.enroll_count = enroll_byte > 30 ? 30 : enroll_byte;
    return cfg.enroll_count;
}

FPMATCH_API int TK_STDCALL rud_fps_set_template_path(const char* folder)
{
    FpConfig& cfg = config();
    if (!folder)
        return 0;
    static const char* const kNames[3] = {"minutiae.txt", "fps_database.txt", "db_bak.txt"};
    const std::size_t folder_len = std::strlen(folder);
    for (int i = 0; i < 3; ++i) {
        const std::size_t name_len = std::strlen(kNames[i]);
        // Each name follows the folder directly, with no separator added. It is stored only if
        // folder, name and terminator fit in 100 bytes (a folder of at most 83 characters for
        // fps_database.txt), so some paths may change while others stay.
        if (folder_len + name_len + 1 > kPathBytes)
            continue;  // would not fit: the stored path stays
        std::memcpy(cfg.paths[i].data(), folder, folder_len);
        std::memcpy(cfg.paths[i].data() + folder_len, kNames[i], name_len + 1);
    }
    return 0;
}

FPMATCH_API int TK_STDCALL rud_fps_set_version(int image_key, char* version, int sensor_type)
{
    FpConfig& cfg = config();
    // Writes six bytes, terminator included.
    if (version)
        std::memcpy(version, "V1.64", 6);
    const SensorTypeEntry& e = sensor_type_entry(sensor_type);
    cfg.sensor_type = e.type;
    cfg.rows = e.rows;
    cfg.columns = e.columns;
    // Every size follows the table entry: type 41 gives 56 × 64 = 3584 pixels and a padded 62 × 70
    // = 4340.
    cfg.pixels = e.rows * e.columns;
    cfg.border = e.border;
    cfg.padded_rows = e.rows + 2 * e.border;
    cfg.padded_columns = e.columns + 2 * e.border;
    cfg.padded_pixels = cfg.padded_rows * cfg.padded_columns;
    cfg.max_keypoints = e.max_keypoints;
    cfg.record_shorts = e.record_shorts;
    cfg.move_divisor = e.move_divisor;
    cfg.bonus_base = e.bonus_base;
    cfg.detector_factor = e.detector_factor;
    if (e.min_pairs != 0)
        cfg.min_pairs = e.min_pairs;  // only type 41 changes it, and nothing changes it back
    // Only the low 16 bits of image_key are kept.
    cfg.image_key = static_cast<uint16_t>(image_key);
    return 0;
}

// These calls do no work; each returns its fixed value.
FPMATCH_API int TK_STDCALL rud_fps_alg_init(void) { return 0; }

FPMATCH_API int TK_STDCALL rud_fps_write_template(void) { return 0; }

FPMATCH_API void TK_STDCALL rud_fps_alg_remove(void) {}

FPMATCH_API int TK_STDCALL rud_fps_remove_template(void) { return 1; }

}  // extern "C"
