// The exports: argument checks, sizes written, result codes, setter rules and error numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "fpm_test_support.h"

namespace {

using fpm_test::pack_columns;
using fpm_test::store_flat_calibration;

// 72 rows of 64 columns: 4,608 samples.
constexpr int kPixels = FP_RA5131A_PIXELS;

// Background 3200 with a fixed pattern; a finger frame with `contact` (rows x 64, column order)
// pressed `depth` counts below it; off contact the samples lie just above the background.
struct Frames {
    std::vector<uint8_t> background;
    std::vector<uint8_t> finger;
};

// Uses a fixed-seed linear congruential generator, so every run builds the same frames. Background
// samples lie in 3200..3239. Contact samples lie 400..1799 below their background sample, and
// samples from row `contact_rows` on lie 5 above it.
Frames speckle_frames(int contact_rows = FP_RA5131A_ROWS)
{
    std::vector<uint16_t> bg(kPixels), fg(kPixels);
    uint32_t x = 99;
    for (int i = 0; i < kPixels; ++i) {
        // Each pixel takes two draws, one for the background and one for the depth, so changing
        // either changes every later pixel.
        x = x * 1103515245u + 12345u;
        bg[i] = static_cast<uint16_t>(3200 + (x >> 16) % 40);
        x = x * 1103515245u + 12345u;
        const int row = i / 64;
        fg[i] = row < contact_rows ? static_cast<uint16_t>(bg[i] - 400 - (x >> 16) % 1400) : static_cast<uint16_t>(bg[i] + 5);
    }
    // `pack_columns` turns both sample arrays into the raw byte frames the exports take.
    return {pack_columns(bg), pack_columns(fg)};
}

class Exports : public fpm_test::Clean {
protected:
    // Built fresh for each test, so the calibration and frames never carry over between tests.
    Frames frames_ = speckle_frames();
    std::vector<uint8_t> features_ = std::vector<uint8_t>(FP_FEATURE_BUFFER_BYTES, 0);
    // Starts at -7 so a test can tell whether a call wrote the size.
    int size_ = -7;

    void calibrate_with_background()
    {
        // Stores the background frame, then an all-0xFF gain frame with no defect list. Extraction
        // needs both stored before it accepts a finger frame.
        rud_fps_saveadjust(frames_.background.data());
        const std::vector<uint8_t> ff(FP_RAW_IMAGE_BYTES, 0xFF);
        rud_fps_saveadjust2(ff.data(), 0, nullptr);
    }
    // Passes 64 and 72 as the frame dimensions and writes into the fixture's feature buffer and
    // size.
    int extract(const std::vector<uint8_t>& raw) { return ExtractFinger(raw.data(), 64, 72, features_.data(), &size_); }
};

TEST_F(Exports, ExtractFingerOnAFrameWithDetail)
{
    calibrate_with_background();
    EXPECT_EQ(extract(frames_.finger), FPM_OK);
    EXPECT_EQ(size_, FPM_FEATURE_SIZE);
    const int count = fp_get_i16(features_.data(), FP_FS_COUNT);
    EXPECT_GE(count, 30);
    EXPECT_LE(count, 127);
    // Every pixel is covered, but edge pixels amplified by their gains below 2048 fold onto grey
    // 240..255 in the shift conversion and do not count.
    EXPECT_EQ(fpm::config().coverage_result, 99);
    // On an accepted frame this judge returns 0, while `JudgeFinger` returns the coverage
    // percentage.
    EXPECT_EQ(JudgeFinger_EnrolandMatch(64, 72, frames_.finger.data()), 0);
    EXPECT_EQ(JudgeFinger(64, 72, frames_.finger.data()), 99);
}

TEST_F(Exports, ExtractFingerRefusals)
{
    // A flat first 4,608 bytes (the pixel count, not the frame's 6,912) means no finger, before any
    // calibration is needed.
    std::vector<uint8_t> flat(FP_RAW_IMAGE_BYTES, 0x80);
    // Only the first 4,608 bytes are flat. The tail differs, which shows the flatness check reads
    // no further.
    std::fill(flat.begin() + kPixels, flat.end(), 0x12);
    EXPECT_EQ(extract(flat), FPM_NO_FINGER);
    EXPECT_EQ(size_, FPM_FEATURE_SIZE);
    EXPECT_EQ(JudgeFinger_EnrolandMatch(64, 72, flat.data()), FPM_NO_FINGER);

    size_ = -7;
    // A missing feature buffer is refused, but the size is still written.
    EXPECT_EQ(ExtractFinger(frames_.finger.data(), 64, 72, nullptr, &size_), FPM_BAD_BUFFER);
    EXPECT_EQ(size_, FPM_FEATURE_SIZE);

    // Calibration before any stored frame.
    EXPECT_EQ(extract(frames_.finger), -61);
    EXPECT_EQ(fpm::config().last_error, 61);
    EXPECT_EQ(JudgeFinger_EnrolandMatch(64, 72, frames_.finger.data()), -61);
    EXPECT_EQ(JudgeFinger(64, 72, frames_.finger.data()), -61);
    std::vector<uint8_t> image(kPixels, 0x5A);
    EXPECT_EQ(rud_fps_image_16bit8(frames_.finger.data(), image.data(), 0), -61);
    // The output image is left unchanged on this refusal.
    EXPECT_EQ(image, std::vector<uint8_t>(kPixels, 0x5A));

    // Covered below the threshold: 30 of 72 rows at threshold 50.
    calibrate_with_background();
    // 30 of 72 rows covered gives 41%, below the default threshold of 50.
    const Frames partial = speckle_frames(30);
    EXPECT_EQ(extract(partial.finger), FPM_NO_FINGER);
    EXPECT_EQ(fpm::config().coverage_result, 41);
    EXPECT_EQ(JudgeFinger(64, 72, partial.finger.data()), 41);
    // The first argument sets the coverage threshold. At 40 the same 41% frame passes.
    rud_fps_set_sensor_area(40, 0, 0, 0, 0, 20, 0);
    EXPECT_NE(extract(partial.finger), FPM_NO_FINGER);

    // Full contact without any detail gives no keypoints.
    std::vector<uint16_t> bg(kPixels), fg(kPixels);
    // An even press of 1000 over a background with only a 0..6 ripple leaves too little detail for
    // keypoints. The gain frame from the earlier calibration still applies, because only the
    // background is replaced.
    for (int i = 0; i < kPixels; ++i) {
        bg[i] = static_cast<uint16_t>(3200 + i % 7);
        fg[i] = static_cast<uint16_t>(bg[i] - 1000);
    }
    rud_fps_saveadjust(pack_columns(bg).data());
    EXPECT_EQ(extract(pack_columns(fg)), FPM_FEW_KEYPOINTS);
    EXPECT_EQ(JudgeFinger_EnrolandMatch(64, 72, pack_columns(fg).data()), FPM_FEW_KEYPOINTS);
}

TEST_F(Exports, ExtractFingerAllocationFailures)
{
    calibrate_with_background();
    // The calibration's mask exists only with a defect list.
    const std::vector<uint16_t> defects = {5 * 256 + 5};
    const std::vector<uint8_t> ff(FP_RAW_IMAGE_BYTES, 0xFF);
    rud_fps_saveadjust2(ff.data(), 1, defects.data());
    // Each number names the allocation made to fail. Extraction returns it negated and stores it
    // as the last error.
    for (int error : {58, 87, 86, 52, 88, 89, 82, 83, 84, 79, 80}) {
        fpm_fail_next_allocation(error);
        EXPECT_EQ(extract(frames_.finger), -error) << error;
        EXPECT_EQ(fpm::config().last_error, error);
    }
    fpm_fail_next_allocation(58);
    std::vector<uint8_t> image(kPixels);
    // The image conversion reports any allocation failure as -1 and keeps the number only in the
    // last error.
    EXPECT_EQ(rud_fps_image_16bit8(frames_.finger.data(), image.data(), 0), -1);
    EXPECT_EQ(fpm::config().last_error, 58);
    for (int error : {105, 106}) {
        fpm_fail_next_allocation(error);
        EXPECT_EQ(JudgeFinger(64, 72, frames_.finger.data()), -error);
    }
    // The last error is cleared by the next call.
    EXPECT_EQ(extract(frames_.finger), FPM_OK);
    EXPECT_EQ(fpm::config().last_error, 0);
}

TEST_F(Exports, WideRecordTypesAreRefusedBeforeTouchingBuffers)
{
    // Sensor types 11 and 12 use their own pixel counts and 24-short records. The four extraction,
    // enroll and match exports refuse them with FPM_BAD_BUFFER yet still write the sizes.
    for (int type : {11, 12}) {
        fpm_reset_for_tests();
        rud_fps_set_version(0, nullptr, type);
        const uint32_t pixels = fpm::config().pixels;
        store_flat_calibration(3000, pixels);
        std::vector<uint16_t> samples(pixels, 2000);
        const auto raw = fpm_test::pack_plain(samples);
        std::vector<uint8_t> features(FP_FEATURE_BUFFER_BYTES, 0x33);
        std::vector<uint8_t> templ(FP_TEMPLATE_BYTES, 0x44);
        int fsize = 0, tsize = 0;
        EXPECT_EQ(ExtractFinger(raw.data(), 0, 0, features.data(), &fsize), FPM_BAD_BUFFER);
        EXPECT_EQ(fsize, FPM_FEATURE_SIZE);
        EXPECT_EQ(JudgeFinger_EnrolandMatch(0, 0, raw.data()), FPM_BAD_BUFFER);
        EXPECT_EQ(EnrollFinger(features.data(), 8640, 0, 0, templ.data(), &tsize, 0, nullptr), FPM_BAD_BUFFER);
        EXPECT_EQ(tsize, FPM_TEMPLATE_SIZE);
        tsize = 0;
        EXPECT_EQ(MatchFinger(raw.data(), 0, 0, features.data(), 8640, templ.data(), &tsize), FPM_BAD_BUFFER);
        EXPECT_EQ(tsize, FPM_TEMPLATE_SIZE);
        // The 0x33 and 0x44 fills must survive, showing the refusals write nothing into either
        // buffer.
        EXPECT_EQ(features, std::vector<uint8_t>(FP_FEATURE_BUFFER_BYTES, 0x33));
        EXPECT_EQ(templ, std::vector<uint8_t>(FP_TEMPLATE_BYTES, 0x44));
        // Their frames still calibrate and convert.
        std::vector<uint8_t> image(pixels);
        EXPECT_EQ(rud_fps_image_16bit8(raw.data(), image.data(), 9), 0);
        EXPECT_EQ(JudgeFinger(0, 0, raw.data()), 100);
    }
}

TEST_F(Exports, EnrollAndMatchArgumentChecks)
{
    using Call = int (*)(const uint8_t*, int, uint8_t*, int*);
    // Enroll passes 1 and a null pointer as its last two arguments; match passes no raw frame.
    const Call enroll = [](const uint8_t* f, int n, uint8_t* t, int* s) { return EnrollFinger(f, n, 0, 0, t, s, 1, nullptr); };
    const Call match = [](const uint8_t* f, int n, uint8_t* t, int* s) { return MatchFinger(nullptr, 0, 0, f, n, t, s); };
    struct Case {
        const char* what;
        int records;  // header [0]
        int size;
        bool features, templ;
        int result;
        int reported;  // template size afterwards (-7: untouched)
    };
    // The feature buffer needs room for the header plus every record at 40 bytes each. 128 records
    // need 129 * 40 = 5,160 bytes, and 127 need 128 * 40 = 5,120.
    const Case cases[] = {
        {"5,119 bytes", 40, 5119, true, true, FPM_BAD_BUFFER, FPM_TEMPLATE_SIZE},
        {"no feature buffer", 40, 6400, false, true, FPM_BAD_BUFFER, -7},
        {"no template", 40, 6400, true, false, FPM_BAD_BUFFER, FPM_TEMPLATE_SIZE},
        {"128 records need 5,160 bytes", 128, 5120, true, true, FPM_BAD_BUFFER, FPM_TEMPLATE_SIZE},
        {"127 records fit 5,120 bytes", 127, 5120, true, true, FPM_OK, FPM_TEMPLATE_SIZE},
        {"a count outside 1..128 is left to the algorithm", 500, 5120, true, true, FPM_OK, FPM_TEMPLATE_SIZE},
    };
    for (const Case& c : cases) {
        for (bool is_enroll : {true, false}) {
            fpm_reset_for_tests();
            // Builds at most 127 records, then overwrites the header count, so the count can
            // exceed the records actually present.
            auto f = fpm_test::features_of(fpm_test::make_records(std::min(c.records, 127), 20), 20);
            fp_set_i16(f.data(), FP_FS_COUNT, c.records);
            std::vector<uint8_t> templ(FP_TEMPLATE_BYTES, 0);
            int reported = -7;
            const int r = (is_enroll ? enroll : match)(c.features ? f.data() : nullptr, c.size, c.templ ? templ.data() : nullptr, &reported);
            // With a count of 500 the size checks pass. Enroll then reaches `write_slot`, which
            // refuses the count, while match is expected to return FPM_OK.
            const int expected = c.result == FPM_OK && is_enroll && c.records > 128 ? FPM_NOT_STORED : c.result;
            EXPECT_EQ(r, expected) << c.what << (is_enroll ? " (enroll)" : " (match)");
            // The size stays -7 only when the feature buffer is missing; a missing template still
            // gets its size written.
            EXPECT_EQ(reported, c.reported) << c.what;
        }
    }
}

TEST_F(Exports, SensorAreaSetter)
{
    struct Case {
        int move, cut, result, limit_x, limit_y;
    };
    // The shift limits are columns * move / 100 and rows * move / 100. Move 25 gives 64 * 25 / 100
    // = 16 and 72 * 25 / 100 = 18. Only the low byte of move and cut is used, and move is kept
    // within 1..100.
    const Case cases[] = {
        {25, 0, 0, 16, 18},    // SensorBench's settings
        {0, 9, 9, 0, 0},       // move 0 is taken as 1: 64 / 100 and 72 / 100
        {250, 8, 8, 64, 72},   // above 100 taken as 100
        {100, 0x1FF, 255, 64, 72},
        {256 + 25, 0, 0, 16, 18},  // the low byte counts
        {50, 0, 0, 32, 36},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rud_fps_set_sensor_area(-5, 50, 60, 60, 20, c.move, c.cut), c.result) << c.move;
        EXPECT_EQ(fpm::config().shift_limit_x, c.limit_x) << c.move;
        EXPECT_EQ(fpm::config().shift_limit_y, c.limit_y) << c.move;
        // The setter returns the stored cut method, which is the low byte of the argument: 0x1FF
        // gives 255.
        EXPECT_EQ(fpm::config().cut_method, c.result);
        EXPECT_EQ(fpm::config().coverage_threshold, -5);  // unchanged, any value
    }
}

TEST_F(Exports, TemplateSetter)
{
    struct Case {
        int max_fingers, enroll, per_finger, same;
        int stored_fingers, stored_enroll, stored_per_finger;
    };
    // The cases keep stored fingers at 5 or below, the enroll count at 30 or below, and the count
    // per finger within 20..99, raised to the enroll argument where that is larger. Only the low
    // byte of each argument counts: 258, 264 and 306 give 2, 8 and 50.
    const Case cases[] = {
        {0, 40, 10, 0, 5, 30, 40},    // per finger 20, raised to the enroll argument 40
        {10, 8, 99, 0, 5, 8, 99},     // SensorBench: fingers above 5 taken as 5
        {3, 8, 19, 1, 3, 8, 20},
        {5, 30, 200, 0, 5, 30, 99},   // 199, more than the template holds: 99
        {1, 255, 0, 0, 1, 30, 99},    // raised to 255, then 99
        {256 + 2, 256 + 8, 256 + 50, 0, 2, 8, 50},
    };
    for (const Case& c : cases) {
        // The return value is the stored enroll count, not the argument.
        EXPECT_EQ(rud_fps_set_template(c.max_fingers, c.enroll, c.per_finger, c.same), c.stored_enroll);
        EXPECT_EQ(fpm::config().max_fingers, c.stored_fingers);
        EXPECT_EQ(fpm::config().enroll_count, c.stored_enroll);
        EXPECT_EQ(fpm::config().templates_per_finger, c.stored_per_finger);
        EXPECT_EQ(fpm::config().same_position, c.same);
    }
}

TEST_F(Exports, TemplatePathSetterKeepsPathsThatWouldNotFit)
{
    auto path = [](int i) { return std::string(fpm::config().paths[i].data()); };
    EXPECT_EQ(path(0), "minutiae.txt");
    EXPECT_EQ(path(1), "fps_database.txt");
    EXPECT_EQ(path(2), "db_bak.txt");
    // The folder is prepended as given, with no separator added.
    EXPECT_EQ(rud_fps_set_template_path("C:\\Tmp"), 0);  // no separator is added
    EXPECT_EQ(path(0), "C:\\Tmpminutiae.txt");
    EXPECT_EQ(path(1), "C:\\Tmpfps_database.txt");
    EXPECT_EQ(path(2), "C:\\Tmpdb_bak.txt");
    // 86 characters: 86 + 12 + 1 = 99 and 86 + 10 + 1 = 97 fit, 86 + 16 + 1 = 103 does not.
    const std::string folder(86, 'f');
    EXPECT_EQ(rud_fps_set_template_path(folder.c_str()), 0);
    EXPECT_EQ(path(0), folder + "minutiae.txt");
    EXPECT_EQ(path(1), "C:\\Tmpfps_database.txt");
    EXPECT_EQ(path(2), folder + "db_bak.txt");
    EXPECT_EQ(rud_fps_set_template_path(std::string(88, 'g').c_str()), 0);  // 88 + 13 = 101
    EXPECT_EQ(path(0), folder + "minutiae.txt");
}

TEST_F(Exports, VersionSetterSelectsTheSensorType)
{
    struct Case {
        int requested, type, rows, cols, padded_rows, padded_cols, max_kp, shorts, move_div, bonus, detector;
    };
    // Requests 31 and 32 select type 31, and 7 and 31 + 256 select type 12. Each type brings its
    // own sizes, record layout, divisors and detector factor.
    const Case cases[] = {
        {32, 31, 72, 64, 78, 70, 128, 20, 5, 40, 6},
        {31, 31, 72, 64, 78, 70, 128, 20, 5, 40, 6},
        {41, 41, 56, 64, 62, 70, 128, 20, 6, 25, 6},
        {11, 11, 128, 66, 128, 66, 178, 24, 4, 60, 11},
        {12, 12, 96, 96, 96, 96, 178, 24, 3, 70, 11},
        {7, 12, 96, 96, 96, 96, 178, 24, 3, 70, 11},
        {31 + 256, 12, 96, 96, 96, 96, 178, 24, 3, 70, 11},
    };
    for (const Case& c : cases) {
        fpm_reset_for_tests();
        char version[8];
        std::memset(version, '#', sizeof version);
        EXPECT_EQ(rud_fps_set_version(0x1234, version, c.requested), 0);
        EXPECT_EQ(std::string(version), "V1.64");
        // "V1.64" plus its terminator is six bytes, so the seventh byte keeps its fill.
        EXPECT_EQ(version[6], '#');  // six bytes written
        const fpm::FpConfig& cfg = fpm::config();
        EXPECT_EQ(cfg.sensor_type, c.type) << c.requested;
        EXPECT_EQ(cfg.rows, static_cast<uint32_t>(c.rows));
        EXPECT_EQ(cfg.columns, static_cast<uint32_t>(c.cols));
        EXPECT_EQ(cfg.pixels, static_cast<uint32_t>(c.rows * c.cols));
        EXPECT_EQ(cfg.padded_rows, static_cast<uint32_t>(c.padded_rows));
        EXPECT_EQ(cfg.padded_columns, static_cast<uint32_t>(c.padded_cols));
        EXPECT_EQ(cfg.padded_pixels, static_cast<uint32_t>(c.padded_rows * c.padded_cols));
        EXPECT_EQ(cfg.max_keypoints, static_cast<uint32_t>(c.max_kp));
        EXPECT_EQ(cfg.record_shorts, static_cast<uint32_t>(c.shorts));
        EXPECT_EQ(cfg.move_divisor, c.move_div);
        EXPECT_EQ(cfg.bonus_base, c.bonus);
        EXPECT_EQ(cfg.detector_factor, c.detector);
        EXPECT_EQ(cfg.min_pairs, c.type == 41 ? 5 : 7);
        EXPECT_EQ(cfg.image_key, 0x1234);
    }
    // Min pairs stays 5 after a later switch away from 41.
    rud_fps_set_version(0, nullptr, 41);
    rud_fps_set_version(0, nullptr, 31);
    EXPECT_EQ(fpm::config().min_pairs, 5);
}

TEST_F(Exports, ImageCodeXorsWithTheKey)
{
    const std::vector<uint16_t> src = {0x0000, 0x1234, 0xFFFF};
    std::vector<uint16_t> dst(3, 0x7777);
    EXPECT_EQ(rud_fps_image_code(src.data(), dst.data(), 3), 0);
    EXPECT_EQ(dst, src);  // the built-in key is 0
    rud_fps_set_version(0xA5F0, nullptr, 31);
    // Each 16-bit word is XORed with the key: 0x1234 ^ 0xA5F0 = 0xB7C4. With a count of 2 the
    // third word keeps its earlier value.
    EXPECT_EQ(rud_fps_image_code(src.data(), dst.data(), 2), 0);
    EXPECT_EQ(dst, (std::vector<uint16_t>{0xA5F0, 0xB7C4, 0xFFFF}));
    dst.assign(3, 0x7777);
    EXPECT_EQ(rud_fps_image_code(src.data(), dst.data(), 0), 0);
    // A count of zero or below writes nothing and still returns 0.
    EXPECT_EQ(rud_fps_image_code(src.data(), dst.data(), -4), 0);
    EXPECT_EQ(dst, std::vector<uint16_t>(3, 0x7777));
}

TEST_F(Exports, ImageConversions)
{
    store_flat_calibration(3000);
    std::vector<uint8_t> image(kPixels);
    const auto raw = fpm_test::uniform_frame(2000);
    // Cut method 9 converts each sample by dividing by 8 and keeping the low byte. An interior
    // sample becomes 3095 / 8 = 386, which is stored as 130. Edge pixels come out different.
    rud_fps_set_sensor_area(50, 0, 0, 0, 0, 25, 9);  // fixed conversion
    EXPECT_EQ(rud_fps_image_16bit8(raw.data(), image.data(), 0), 0);
    EXPECT_EQ(image[30 * 64 + 30], 3095 / 8 % 256);
    EXPECT_EQ(image[0], 2870 / 8 % 256);
    // Stretched: m = 3073, var = 220, K = 1,818,181, s = 1348; the interior 3095 gives
    // ((22 * 1348 + 204800) / 100) / 16.
    rud_fps_set_sensor_area(50, 0, 0, 0, 0, 25, 8);
    EXPECT_EQ(rud_fps_image_16bit8(raw.data(), image.data(), 0), 0);
    EXPECT_EQ(image[30 * 64 + 30], 146);

    std::vector<uint16_t> wide = {2047, 2048, 4095, 8, 65535};
    wide.resize(kPixels, 0);
    // The normalizing conversion also keeps the low byte of sample / 8: 2048 gives 256 and stores
    // 0, and 65535 gives 8191 and stores 255.
    EXPECT_EQ(rud_fps_image_normalizing(wide.data(), image.data(), 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 5), (std::vector<uint8_t>{255, 0, 255, 1, 255}));
    fpm_fail_next_allocation(58);
    EXPECT_EQ(rud_fps_image_normalizing(wide.data(), image.data(), 0), -1);
    EXPECT_EQ(fpm::config().last_error, 58);
}

TEST_F(Exports, GainFrameStoreRefusesBadCounts)
{
    const std::vector<uint16_t> list = {1 * 256 + 1, 2 * 256 + 2};
    rud_fps_saveadjust2(fpm_test::uniform_frame(1000).data(), 2, list.data());
    ASSERT_EQ(fpm::config().defect_count, 2);
    const std::vector<uint16_t> many(kPixels + 1, 0);
    // A negative count, a count above the pixel count, or a missing list with a nonzero count
    // refuses the whole call, leaving the gain frame and list unchanged.
    rud_fps_saveadjust2(fpm_test::uniform_frame(2000).data(), -1, list.data());
    rud_fps_saveadjust2(fpm_test::uniform_frame(2000).data(), kPixels + 1, many.data());
    rud_fps_saveadjust2(fpm_test::uniform_frame(2000).data(), 3, nullptr);
    const fpm::FpConfig& cfg = fpm::config();
    EXPECT_EQ(cfg.defect_count, 2);
    EXPECT_EQ(cfg.defects, list);
    EXPECT_EQ(cfg.gain_frame[100], 1000);
    // The whole frame may be listed.
    rud_fps_saveadjust2(fpm_test::uniform_frame(2000).data(), kPixels, many.data());
    EXPECT_EQ(cfg.defect_count, kPixels);
    EXPECT_EQ(cfg.gain_frame[100], 2000);
    // The list is a copy.
    std::vector<uint16_t> mine = {3 * 256 + 3};
    rud_fps_saveadjust2(fpm_test::uniform_frame(2000).data(), 1, mine.data());
    mine[0] = 0;
    EXPECT_EQ(cfg.defects[0], 3 * 256 + 3);
}

TEST_F(Exports, EdgeGainsInTableOrder)
{
    store_flat_calibration(3000);
    std::vector<uint16_t> gains(16, 1024);
    // A gain of 1024 leaves the difference from calibration unchanged, 2048 doubles it and 512
    // halves it. The row at 2048 gives 4095 - 2000 = 2095, and 2095 / 8 = 261 is stored as 5.
    gains[4] = 2048;   // first of the last four rows (row 68)
    gains[11] = 512;   // column 3
    rud_fps_saveadjustround(gains.data());
    std::vector<uint16_t> out(kPixels);
    rud_fps_set_sensor_area(50, 0, 0, 0, 0, 25, 9);
    std::vector<uint8_t> image(kPixels);
    ASSERT_EQ(rud_fps_image_16bit8(fpm_test::uniform_frame(2000).data(), image.data(), 0), 0);
    EXPECT_EQ(image[68 * 64 + 30], (4095 - 2000) / 8 % 256);  // 4095 - 1000 * 2
    EXPECT_EQ(image[30 * 64 + 3], (4095 - 500) / 8 % 256);
    EXPECT_EQ(image[30 * 64 + 30], 3095 / 8 % 256);
}

TEST_F(Exports, DoNothingExports)
{
    // These exports do no work and only return fixed values.
    EXPECT_EQ(rud_fps_alg_init(), 0);
    EXPECT_EQ(rud_fps_write_template(), 0);
    rud_fps_alg_remove();
    EXPECT_EQ(rud_fps_remove_template(), 1);
}

TEST_F(Exports, ResetRestoresTheLoadTimeConfiguration)
{
    calibrate_with_background();
    rud_fps_set_version(0x55, nullptr, 41);
    rud_fps_set_template(2, 3, 40, 1);
    rud_fps_set_sensor_area(10, 0, 0, 0, 0, 50, 9);
    rud_fps_set_template_path("x/");
    // Resetting also drops the stored background, so extraction-side calls report the missing
    // calibration as -61 again.
    fpm_reset_for_tests();
    const fpm::FpConfig& cfg = fpm::config();
    EXPECT_EQ(cfg.sensor_type, 31);
    EXPECT_EQ(cfg.pixels, 4608u);
    EXPECT_EQ(cfg.min_pairs, 7);
    EXPECT_EQ(cfg.templates_per_finger, 99);
    EXPECT_EQ(cfg.coverage_threshold, 50);
    EXPECT_EQ(cfg.shift_limit_x, 20);
    EXPECT_EQ(cfg.cut_method, 0);
    EXPECT_EQ(cfg.image_key, fpm::kBuiltInImageKey);
    EXPECT_FALSE(cfg.has_background);
    EXPECT_TRUE(cfg.background.empty());
    EXPECT_EQ(std::string(cfg.paths[0].data()), "minutiae.txt");
    EXPECT_EQ(JudgeFinger(64, 72, frames_.finger.data()), -61);
}

}  // namespace
