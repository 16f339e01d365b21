// The bench's fingerprint module through SensorLink, as SensorBench uses it, and the module's
// real firmware: a new module is production-calibrated (or blank), the scheduled empty sensor and
// glue block pass FpQuality's production tests, scheduled fingers are captured, enrolled and
// matched by FpMatch, and a long run of exchanges leaves the memory as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "fingers/production.h"
#include "fingers/schedule.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"
#include "fpquality/fpquality.h"
#include "heap_in_use.h"
#include "module_protocol.h"
#include "platform/clock.h"
#include "qv03/module.h"
#include "qv03/scheduled_frames.h"
#include "sensorlink/sensorlink.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using fingers::Scene;
using Kind = fingers::Scene::Kind;

class ModuleBench : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("bench_module_" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    if (h_) QVH_CloseDevice(h_);
    scoped_.reset();
    bench_.reset();
    fs::remove_all(dir_);
  }
  // A bench with the module only, opened through SensorLink.
  void open(bool blank, std::vector<Scene> schedule = {}) {
    Settings s;
    s.folder = dir_.string();
    s.probe.reset();
    s.blank_module = blank;
    s.schedule = std::move(schedule);
    bench_ = std::make_unique<Bench>(std::move(s));
    ASSERT_NE(bench_->module(), nullptr);
    scoped_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
    ASSERT_EQ(QVH_OpenDevice(0, &h_), 0);
  }
  void close() {
    QVH_CloseDevice(h_);
    h_ = nullptr;
    scoped_.reset();
    bench_.reset();
  }
  std::vector<uint8_t> frame() {
    std::vector<uint8_t> f(MP_FRAME_SIZE);
    EXPECT_EQ(QVH_RA5131A_GetImgSrc(h_, f.data()), 0);
    return f;
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  fs::path dir_;
  std::unique_ptr<Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> scoped_;
  void* h_ = nullptr;
};

TEST_F(ModuleBench, ANewModuleIsProductionCalibrated) {
  open(false);
  const std::vector<uint8_t> area = production_calibration_area(kSensorSeed, kProductionCaptureSeed);
  ASSERT_EQ(area.size(), CALIB_AREA_SIZE);
  // The record as production writes it: the empty sensor's frame, no defects, LMT1 high byte first.
  const auto captures = fingers::production_captures(kSensorSeed, kProductionCaptureSeed);
  EXPECT_TRUE(std::equal(captures.adj_data0.begin(), captures.adj_data0.begin() + MP_FRAME_SIZE,
                         area.begin() + CALIB_AREA_RECORD));
  EXPECT_EQ(mp_get_u16be(&area[CALIB_AREA_RECORD + CALIB_RECORD_DEFECT_COUNT]), 0);
  EXPECT_NE(mp_get_u16be(&area[CALIB_AREA_THRESHOLD]), 0);
  EXPECT_EQ(std::vector<uint8_t>(area.begin() + CALIB_AREA_OTP, area.end()),
            std::vector<uint8_t>(captures.adj_data1.begin() + MP_OTP_OFFSET, captures.adj_data1.end()));

  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE);
  ASSERT_EQ(QVH_RA5131A_GetAdjustImg(h_, record.data()), 0);
  EXPECT_EQ(record, std::vector<uint8_t>(area.begin() + CALIB_AREA_RECORD,
                                         area.begin() + CALIB_AREA_RECORD + CALIB_RECORD_READ_SIZE));
  EXPECT_EQ(bench_->module()->chip().flash.dump(START_FLASH_ADD, CALIB_AREA_SIZE), area);
}

TEST_F(ModuleBench, ABlankModuleHasNoCalibrationAndKeepsWhatItIsGiven) {
  open(true);
  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE);
  EXPECT_EQ(QVH_RA5131A_GetAdjustImg(h_, record.data()), QVH_NO_CALIB_DATA);
  // The firmware copied the sensor's OTP bytes at its start.
  const auto otp = fingers::otp_bytes(kSensorSeed);
  EXPECT_EQ(bench_->module()->chip().flash.dump(START_FLASH_ADD + CALIB_AREA_OTP, MP_OTP_SIZE),
            std::vector<uint8_t>(otp.begin(), otp.end()));
  // An upload lands in the module's file and is there for the next bench, whatever its setting.
  std::vector<uint8_t> upload(CALIB_RECORD_SIZE, 0x21);
  ASSERT_EQ(QVH_RA5131A_T_SetAdjData1(h_, upload.data(), static_cast<int>(upload.size())), 0);
  close();
  open(false);
  ASSERT_EQ(QVH_RA5131A_GetAdjustImg(h_, record.data()), 0);
  EXPECT_EQ(record, std::vector<uint8_t>(CALIB_RECORD_READ_SIZE, 0x21));
}

TEST_F(ModuleBench, TheEmptySensorAndTheGlueBlockPassProduction) {
  open(false, {{Kind::Empty, 0, 0, 1}, {Kind::GlueBlock, 0, 0, 1}});
  std::vector<uint8_t> d0(MP_ADJ_DATA0_SIZE), d1(MP_ADJ_DATA1_SIZE);
  int len = 0;
  ASSERT_EQ(QVH_RA5131A_T_GetAdjData0(h_, d0.data(), &len), 0);
  ASSERT_EQ(QVH_RA5131A_T_GetAdjData1(h_, d1.data(), &len), 0);
  bench_->module()->advance(qv03::ms(200));  // the sensor goes to sleep after the reply
  EXPECT_EQ(bench_->sensor()->schedule().captures_served(), 2u);
  // As SensorBench: the register samples to host order, then the two tests.
  std::array<uint16_t, MP_REG_SAMPLE_COUNT> s0{}, s1{};
  for (std::size_t i = 0; i < s0.size(); ++i) {
    s0[i] = mp_get_u16be(&d0[MP_REG_SAMPLES_OFFSET + 2 * i]);
    s1[i] = mp_get_u16be(&d1[MP_REG_SAMPLES_OFFSET + 2 * i]);
  }
  std::array<uint16_t, FPQ_ADJUST_OUTPUTS> adjust{};
  EXPECT_EQ(rud_get_adjustdata(MP_FRAME_ROWS, MP_FRAME_COLS, d0.data(), s0.data(), adjust.data()), FPQ_ADJUST_PASS);
  uint16_t count = 0xFFFF, lmt1 = 0;
  std::array<uint8_t, FPQ_DEFECT_LIST_BYTES> defects{};
  EXPECT_EQ(rud_finger_quality_judge(MP_FRAME_ROWS, MP_FRAME_COLS, d0.data(), d1.data(), s0.data(), s1.data(), &count,
                                     defects.data(), &lmt1, &d1[MP_OTP_OFFSET]),
            QJ_OK);
  EXPECT_EQ(count, 0);
  // The module reported the sensor's own captures and check bytes.
  fingers::SceneSensor model(kSensorSeed);
  EXPECT_EQ(std::vector<uint8_t>(d0.begin(), d0.begin() + MP_FRAME_SIZE), model.capture({Kind::Empty, 0, 0, 1}, 1).frame);
  const auto otp = fingers::otp_bytes(kSensorSeed);
  EXPECT_EQ(std::vector<uint8_t>(d1.begin() + MP_OTP_OFFSET, d1.end()), std::vector<uint8_t>(otp.begin(), otp.end()));
}

TEST_F(ModuleBench, ScheduledFingersAreEnrolledAndMatchedThroughTheFirmware) {
  std::vector<Scene> schedule;
  for (int k = 1; k <= fingers::kEnrollmentImpressions; ++k) schedule.push_back({Kind::Finger, 1, k, 1});
  schedule.push_back({Kind::Finger, 1, 16, 1});
  schedule.push_back({Kind::Finger, 2, 16, 1});
  open(false, schedule);

  // SensorBench: its settings, then the calibration from the module's stored frame.
  rud_fps_set_template(10, fingers::kEnrollmentImpressions, 99, 0);
  rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE);
  ASSERT_EQ(QVH_RA5131A_GetAdjustImg(h_, record.data()), 0);
  rud_fps_saveadjust(record.data());
  const std::vector<uint8_t> no_gain(FP_RAW_IMAGE_BYTES, 0xFF);
  rud_fps_saveadjust2(no_gain.data(), 0, nullptr);

  std::vector<uint8_t> templ(FP_TEMPLATE_BYTES, 0), features(FP_FEATURE_BUFFER_BYTES);
  int size = 0;
  for (int k = 1; k <= fingers::kEnrollmentImpressions; ++k) {
    const auto raw = frame();
    ASSERT_EQ(ExtractFinger(raw.data(), 64, 72, features.data(), &size), FPM_OK) << "impression " << k;
    EXPECT_GT(fp_get_i16(features.data(), FP_FS_COUNT), 0) << "keypoints of impression " << k;
    EXPECT_EQ(EnrollFinger(features.data(), FP_FEATURE_BUFFER_BYTES, 64, 72, templ.data(), &size, k == 1, nullptr),
              FPM_OK)
        << "impression " << k;
  }
  int scores[2] = {};
  for (int& score : scores) {
    const auto raw = frame();
    ASSERT_EQ(ExtractFinger(raw.data(), 64, 72, features.data(), &size), FPM_OK);
    auto copy = templ;
    score = MatchFinger(raw.data(), 64, 72, features.data(), FP_FEATURE_BUFFER_BYTES, copy.data(), &size);
  }
  EXPECT_GE(scores[0], FPM_SCORE_LOW) << "another impression of the enrolled finger";
  EXPECT_EQ(scores[1], 0) << "another finger";
  // The schedule is over: the sensor is empty, so a capture gets the fail answer.
  std::vector<uint8_t> f(MP_FRAME_SIZE);
  EXPECT_EQ(QVH_RA5131A_GetImgSrc(h_, f.data()), 1);
}

// The bench serves a program for as long as it runs, and SensorBench captures back to back: the
// module records none of the exchanges, so the bench's memory stays as it was.
TEST_F(ModuleBench, ALongRunOfExchangesAndCapturesLeavesTheMemoryAsItWas) {
  open(false, {{Kind::Finger, 1, fingers::kEnrollmentImpressions + 1, 1000000}});
  const auto run = [&](int exchanges, int captures) {
    std::vector<uint8_t> info(TDEVINFO_SIZE), f(MP_FRAME_SIZE);
    for (int i = 0; i < exchanges; ++i) ASSERT_EQ(QVH_GetDevInfo(h_, info.data()), 0);
    for (int i = 0; i < captures; ++i) ASSERT_EQ(QVH_RA5131A_GetImgSrc(h_, f.data()), 0);
  };
  run(1000, 5);
  const std::size_t before = testsupport::heap_in_use();
  for (int round = 0; round < 20; ++round) run(1000, 5);
  const std::size_t after = testsupport::heap_in_use();
  EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << (after - before) << " bytes";

  qv03::Chip& chip = bench_->module()->chip();
  EXPECT_TRUE(chip.usb.log.entries().empty());
  EXPECT_TRUE(chip.scm.writes.entries().empty());
  EXPECT_TRUE(chip.spi0.tx_levels.entries().empty());
  EXPECT_TRUE(chip.spi1.tx_levels.entries().empty());
  EXPECT_TRUE(chip.sensor.writes.entries().empty());
  EXPECT_TRUE(chip.sensor.reads.entries().empty());
  EXPECT_TRUE(chip.sensor.bursts.entries().empty());
  EXPECT_TRUE(bench_->module()->host().in_packets.entries().empty());
  EXPECT_TRUE(bench_->bus().trace().empty());
  EXPECT_EQ(bench_->sensor()->schedule().captures_served(), 104u) << "every capture served, the last still in hand";
}

}  // namespace
}  // namespace bench
