// SensorBench's controller against the bench's module running its own firmware, with the
// scheduled empty sensor, glue block and synthetic fingers: the production calibration writes
// the module's flash, fingers are enrolled into their template files and searched.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "bench/bench.h"
#include "fingers/schedule.h"
#include "fpmatch/fpmatch.h"
#include "fpmatch_testing.h"
#include "module_protocol.h"
#include "platform/clock.h"
#include "platform/language.h"
#include "qv03/module.h"
#include "qv03/scheduled_frames.h"
#include "recorder.h"
#include "file_size_limit.h"
#include "recording_prompt.h"
#include "scratch.h"
#include "sensorbench/controller.h"

namespace sensorbench {
namespace {

namespace fs = std::filesystem;
using fingers::Scene;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using testsupport::Shown;
using testing::default_values;
using testing::ends_by_itself;
using Kind = fingers::Scene::Kind;
using Schedule = std::vector<Scene>;

// Files in `folder` whose names end in ".tmp": a write that was not finished left them.
int TemporaryFiles(const fs::path& folder) {
  // Only the folder's own entries are looked at. Each match adds the bool as 0 or 1.
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".tmp";
  return count;
}

// A scene of finger n's impression, served for the given number of captures.
Scene finger(int n, int impression, uint32_t captures = 1) { return {Kind::Finger, n, impression, captures}; }
Scene empty() { return {Kind::Empty, 0, 0, 1}; }

// Impressions first..last of finger n, one capture each. The firmware serves no capture of the
// empty sensor (it finds no finger and answers so), so a schedule's fingers follow each other and
// the workers here run without waiting for the finger to leave.
Schedule impressions(int n, int first, int last) {
  // An empty schedule when first is greater than last.
  Schedule s;
  for (int k = first; k <= last; ++k) s.push_back(finger(n, k));
  return s;
}

// Takes the left side by value and appends to that copy, so neither operand changes.
Schedule operator+(Schedule a, const Schedule& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class OnTheBench : public ::testing::Test {
 protected:
  // The matching library's state is reset for every test. The texts are set to English, so the
  // expected strings below hold.
  void SetUp() override {
    fpm_reset_for_tests();
    platform::set_system_default_lang_id(platform::kLangEnglish);
  }
  void TearDown() override {
    // The controller goes first and joins any worker while the bus it talks through still exists.
    // The backend scope goes next and the bench last. Restoring the language to nullopt returns to
    // the system default.
    ctl_.reset();
    scoped_.reset();
    bench_.reset();
    platform::set_system_default_lang_id(std::nullopt);
  }
  // A bench with the module only, and the program opened on it.
  void start(const Schedule& schedule, bool blank = false, std::optional<Events> events = std::nullopt) {
    bench::Settings s;
    s.folder = (dir_.path() / "bench").string();
    // No probe on the bench, so the module is the only device. With blank set, the module starts
    // without a calibration record.
    s.probe.reset();
    s.blank_module = blank;
    s.schedule = schedule;
    bench_ = std::make_unique<bench::Bench>(std::move(s));
    // A fatal assertion in this helper only returns from the helper. The test that called it then
    // goes on with whatever was built so far.
    ASSERT_NE(bench_->module(), nullptr);
    // The controller's device calls go to the bench's bus while scoped_ lives.
    scoped_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
    ctl_ = std::make_unique<Controller>(dir_.path().string(), events ? *events : rec_.events());
    ctl_->open_device();
    ASSERT_EQ(prompt_.take(), (std::vector<Shown>{{ctl_->tr(text::kOpenOk), "Information"}}));
    EXPECT_EQ(rec_.device_lines().back().substr(0, 3), "SN=");
    // ",Ver=" plus the 14-character firmware version makes the 19 characters compared. That
    // version has no known device kind.
    EXPECT_EQ(rec_.device_lines().back().substr(rec_.device_lines().back().size() - 19), ",Ver=RE5131Z_OV0.09");
  }
  // Calibrates and applies the settings with `enroll_nums` samples a finger.
  void ready(int enroll_nums = 8) {
    // Both prompts must appear in this order: the calibration, then the settings. The recorder is
    // then cleared, so each test sees only what it starts.
    ctl_->calibrate();
    ctl_->init_alg_set(values(enroll_nums));
    ASSERT_EQ(prompt_.take(), (std::vector<Shown>{{"Adjust OK.", "SensorBench"},
                                                {"Set OK!\r\nNow you can start Enroll and Start!", "SensorBench"}}));
    rec_.clear();
  }
  ControlValues values(int enroll_nums = 8) {
    ControlValues v = default_values(folder().string());
    v.edits[kEnrollNums] = std::to_string(enroll_nums);
    // The leave check is off because a schedule has no empty capture between fingers, so waiting
    // for the finger to leave would never end.
    v.leave_check = false;
    return v;
  }
  // The template folder under the test's temporary folder. It is the one the default control
  // values name.
  fs::path folder() const { return dir_.path() / "Tmp"; }
  // The last console lines and statuses, for failure messages.
  std::string tail() const {
    std::string out;
    const auto console = rec_.console();
    // The last twelve console lines, or all of them when there are fewer.
    for (std::size_t i = console.size() > 12 ? console.size() - 12 : 0; i < console.size(); ++i) out += console[i];
    const auto statuses = rec_.statuses();
    if (!statuses.empty()) out += "status: " + statuses.back();
    if (bench_) out += "\ncaptures served: " + std::to_string(bench_->sensor()->schedule().captures_served());
    return out;
  }
  uint32_t served() { return bench_->sensor()->schedule().captures_served(); }
  // Enrolls finger n from its impressions first..last.
  void enroll(int n, int enroll_nums = 8) {
    ControlValues v = values(enroll_nums);
    ASSERT_TRUE(ctl_->start_enroll(n, v));
    // ends_by_itself() checks that the worker stops without a cancel. On failure the console tail
    // and the captures served are printed.
    ASSERT_TRUE(ends_by_itself(*ctl_)) << tail();
    ASSERT_TRUE(ctl_->enrolled(n)) << rec_.statuses().back();
  }

  // Members are destroyed in reverse order of declaration, so the scoped clock outlives the bench
  // and the controller.
  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  TempDir dir_;
  std::unique_ptr<bench::Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> scoped_;
  testsupport::RecordingPrompt prompt_;
  testing::Recorder rec_;
  std::unique_ptr<Controller> ctl_;
};

// This firmware reports a version of no known kind, so even after calibration and settings the
// capture worker refuses to start.
TEST_F(OnTheBench, TheCaptureWorkerStartsNothingForTheFirmwaresVersion) {
  start({});
  EXPECT_EQ(ctl_->kind(), DeviceKind::Other);
  ready();
  EXPECT_FALSE(ctl_->start_capture(values()));
  EXPECT_FALSE(ctl_->running());
}

TEST_F(OnTheBench, ProductionCalibratesABlankModule) {
  // A blank module with an empty sensor, then a glue block, one capture each. Before the
  // production steps, both the judge and the calibration find no adjust image.
  start({empty(), {Kind::GlueBlock, 0, 0, 1}}, /*blank=*/true);
  ctl_->judge_adj_data();
  ctl_->calibrate();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: No AdjImg!!!", "SensorBench"}, {"ERR: AdjImg failed", "SensorBench"}}));
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{"GetAdjImg. ret=209\n", "GetAdjImg. ret=209\n"}));

  // The no-block step takes the empty capture and the glue-block step takes the block, so exactly
  // two captures are served.
  ctl_->no_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Success", "SensorBench"}}));
  ctl_->have_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Success.", "SensorBench"}}));
  EXPECT_EQ(served(), 2u);

  // The module's flash holds the record: the empty sensor's frame, no defects, LMT1.
  const auto area = bench_->module()->chip().flash.dump(START_FLASH_ADD, CALIB_AREA_SIZE);
  EXPECT_EQ(area[CALIB_AREA_VALID_FLAG], CALIB_AREA_FLAG0);
  // The first capture of the schedule (its read noise chosen by seed 1).
  fingers::SceneSensor model(bench::kSensorSeed);
  const std::vector<uint8_t> frame0 = model.capture(empty(), 1).frame;
  EXPECT_EQ(std::vector<uint8_t>(area.begin() + CALIB_AREA_RECORD, area.begin() + CALIB_AREA_RECORD + MP_FRAME_SIZE),
            frame0);
  // The bytes from the defect count up to the threshold, that is the count and every defect entry,
  // are all zero.
  EXPECT_EQ(std::vector<uint8_t>(area.begin() + CALIB_AREA_RECORD + CALIB_RECORD_DEFECT_COUNT,
                                 area.begin() + CALIB_AREA_RECORD + CALIB_RECORD_THRESHOLD),
            std::vector<uint8_t>(22, 0))
      << "no defects";
  // Lmt1 is read from the flash high byte first. The console line must name the same value.
  const std::string lmt1 = std::to_string(mp_get_u16be(&area[CALIB_AREA_THRESHOLD]));
  EXPECT_EQ(rec_.console_starting("T_SetAdjData1"),
            (std::vector<std::string>{"T_SetAdjData1. ret=0, Lmt1=" + lmt1 + ",BadPixelNum=0\n"}));

  // With the record in flash, the judge now finds the adjust image and the calibration succeeds.
  ctl_->judge_adj_data();
  ctl_->calibrate();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Get AdjImg OK.", "SensorBench"}, {"Adjust OK.", "SensorBench"}}));
}

TEST_F(OnTheBench, EnrollmentWritesTheTemplateAfterTheLastAcceptedSample) {
  // Impression 3 twice: the repeat is refused and does not count.
  // Whether the template file existed whenever a sample was taken.
  std::vector<bool> file_at_sample;
  const fs::path mbx = folder() / "1.mbx";
  // The status event is wrapped: each "Enroll OK." records whether the template file already
  // exists, and the text is then passed to the recorder.
  Events events = rec_.events();
  auto status = events.status;
  events.status = [&, status](const std::string& text) {
    if (text.find("Enroll OK.") != std::string::npos) file_at_sample.push_back(fs::exists(mbx));
    status(text);
  };
  // Nine captures: impressions 1, 2, 3, 3 again and 4 to 8, all of finger 1.
  start(impressions(1, 1, 3) + impressions(1, 3, 3) + impressions(1, 4, 8), false, events);
  ready();
  enroll(1);
  // Seven "Enroll OK." statuses, for samples 1 to 7. The eighth sample brings "Enroll Finished"
  // instead, and the file was absent at every one of them.
  EXPECT_EQ(file_at_sample, std::vector<bool>(7, false));
  EXPECT_EQ(fs::file_size(mbx), 640000u);
  // The flags file holds one byte for each of the ten fingers, and only finger 1's is set.
  EXPECT_EQ(read_file(folder() / "FID.txt"), std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10));
  for (int n = 1; n <= 8; ++n) {
    // Each sample image is an 8-bit BMP: 1078 bytes of header and palette plus 64 times 72 pixels.
    EXPECT_EQ(read_file(folder() / ("1_" + std::to_string(n) + ".bmp")).size(), 1078u + 64 * 72) << n;
  }
  EXPECT_FALSE(fs::exists(folder() / "1_9.bmp"));

  const auto enrolls = rec_.console_starting("[");
  // Nine attempts for eight samples. The fourth is the repeated impression, which EnrollFinger
  // rejects with one of two codes.
  ASSERT_EQ(enrolls.size(), 9u);
  EXPECT_EQ(enrolls[0], "[1].Enroll. ret=0, nSize_MB=640000\n");
  EXPECT_TRUE(std::regex_match(enrolls[3], std::regex("\\[4\\]\\.Enroll\\. ret=10[34], nSize_MB=640000\n"))) << enrolls[3];
  EXPECT_EQ(enrolls[8], "[8].Enroll. ret=0, nSize_MB=640000\n");
  // One numbered FingerTh line per frame: the rejected frame counts as an attempt, though not as a
  // sample.
  EXPECT_EQ(rec_.console_starting("<").size(), 9u) << "one attempt a frame";
  EXPECT_EQ(rec_.console().front(), "Enter J_gEnroll. nFgID=1\n");

  const auto statuses = rec_.statuses();
  EXPECT_EQ(statuses.front(), ">>Please touch on you finger...");
  EXPECT_TRUE(std::regex_match(statuses.back(), std::regex("Capture OK! Time [0-9]+ ms\\.\r\nEnroll Finished\\.FgID=1\r\n")))
      << statuses.back();
  bool refused = false, second = false;
  for (const auto& s : statuses) {
    refused |= std::regex_match(s, std::regex("4\\. \\[ERR\\] EnrollFinger failed\\.\\(ret=10[34]\\)\\. Please Re-touch!\r\n"));
    second |= std::regex_match(
        s, std::regex("Capture OK! Time [0-9]+ ms\\.\r\nEnroll OK\\. Size_MB=640000\r\n\r\n>>2\\.Please Re-touch you finger\\.\\.\\."));
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(second);
  // At the end the finger box is ticked and Search is enabled.
  EXPECT_EQ(rec_.finger_boxes().back(), std::make_pair(1, true));
  EXPECT_TRUE(rec_.enablings().back().at(kSearch));
}

TEST_F(OnTheBench, ATemplateThatCannotBeWrittenLeavesTheFingerNotEnrolled) {
  // Two rounds of finger 2's first three impressions, one for each enrollment in this test.
  start(impressions(2, 1, 3) + impressions(2, 1, 3));
  ready(3);
  {
    // The limit sits below the template's 640,000 bytes, so its write fails and
    // finish_enrollment() leaves the flag cleared.
    const testsupport::FileSizeLimit limit(600000);  // the template is 640,000 bytes
    ASSERT_TRUE(ctl_->start_enroll(2, values(3)));
    ASSERT_TRUE(ends_by_itself(*ctl_));
  }
  EXPECT_EQ(rec_.statuses().back(), "ERR: Write file failed! " + (folder() / "2.mbx").string());
  EXPECT_FALSE(ctl_->enrolled(2));
  EXPECT_FALSE(fs::exists(folder() / "2.mbx"));
  EXPECT_EQ(read_file(folder() / "FID.txt"), std::string(10, '\0'));
  EXPECT_EQ(rec_.finger_boxes().back(), std::make_pair(2, false));

  // Flags that cannot be written take the template with them.
  // (a folder where the flags file should be)
  fs::remove(folder() / "FID.txt");
  fs::create_directory(folder() / "FID.txt");
  rec_.clear();
  ASSERT_TRUE(ctl_->start_enroll(2, values(3)));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  EXPECT_EQ(rec_.statuses().back(), "ERR: Write file failed! " + (folder() / "FID.txt").string());
  EXPECT_FALSE(ctl_->enrolled(2));
  EXPECT_FALSE(fs::exists(folder() / "2.mbx"));
  EXPECT_EQ(TemporaryFiles(folder()), 0);
}

TEST_F(OnTheBench, SearchFindsGenuineFingersLearnsAndMissesImpostors) {
  // Finger 3 is enrolled from impressions 1 to 8. Then comes a ninth capture of a new impression
  // of finger 3, followed by the same impression number of finger 5 as the impostor.
  start(impressions(3, 1, 8) + Schedule{finger(3, 16), finger(5, 16)});
  ready();
  enroll(3);
  const std::string enrolled = read_file(folder() / "3.mbx");
  // Ticking SaveImgs makes the image folder that the saved search images need.
  ctl_->save_imgs_changed(true);
  ControlValues v = values();
  v.once = true;
  v.save_imgs = true;
  rec_.clear();
  ASSERT_TRUE(ctl_->start_search(v));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  const std::string hit = rec_.statuses().back();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(hit, m, std::regex("Capture OK! Time [0-9]+ ms\\.\r\nSearck OK, nFgID=3, LEFT-3,Score=([0-9]+)"
                                                  "\r\n\r\n>>Please Re-touch you finger\\.\\.\\.")))
      << hit;
  EXPECT_GE(std::stoi(m[1]), FPM_SCORE_LOW);
  const std::string learned = read_file(folder() / "3.mbx");
  EXPECT_EQ(learned.size(), 640000u);
  // The hit rewrote finger 3's file with the template MatchFinger updated, so its bytes differ
  // from the enrolled ones.
  EXPECT_NE(learned, enrolled) << "the template learned from the frame";
  EXPECT_EQ(rec_.console_starting("Re-write"),
            (std::vector<std::string>{"Re-write template. nSize_MB=640000, szFile=" + (folder() / "3.mbx").string() + "\n"}));
  EXPECT_EQ(TemporaryFiles(folder()), 0);
  EXPECT_TRUE(fs::exists(fs::path(ctl_->image_folder()) / "Search_OK_03_0001.bmp"));

  rec_.clear();
  ASSERT_TRUE(ctl_->start_search(v));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  EXPECT_TRUE(std::regex_match(rec_.statuses().back(),
                               std::regex("Capture OK! Time [0-9]+ ms\\.\r\nSearch failed,ret=-1\r\n>>Please Re-touch "
                                          "you finger\\.\\.\\.")))
      << rec_.statuses().back();
  // The controller's counters survive rec_.clear(): the second search is the second frame and one
  // of them matched, hence "2/1".
  EXPECT_EQ(rec_.counters(), (std::vector<std::string>{"2/1"}));
  EXPECT_EQ(read_file(folder() / "3.mbx"), learned) << "a miss rewrites nothing";
  EXPECT_TRUE(fs::exists(fs::path(ctl_->image_folder()) / "Search_Fail_0001.bmp"));
}

TEST_F(OnTheBench, AMatchedTemplateThatCannotBeRewrittenStaysAsItWas) {
  start(impressions(3, 1, 8) + Schedule{finger(3, 16)});
  ready();
  enroll(3);
  const std::string enrolled = read_file(folder() / "3.mbx");
  ControlValues v = values();
  v.once = true;
  rec_.clear();
  {
    // The limit blocks the rewrite after the match. The file keeps its enrolled bytes, and the hit
    // still counts, so the counters line reads "1/1".
    const testsupport::FileSizeLimit limit(600000);  // the template is 640,000 bytes
    ASSERT_TRUE(ctl_->start_search(v));
    ASSERT_TRUE(ends_by_itself(*ctl_));
  }
  EXPECT_EQ(rec_.statuses().back(), "ERR: Write file failed! " + (folder() / "3.mbx").string());
  EXPECT_EQ(read_file(folder() / "3.mbx"), enrolled);
  EXPECT_EQ(rec_.counters(), (std::vector<std::string>{"1/1"}));
}

TEST_F(OnTheBench, ChineseTextsNameTheFinger) {
  // Finger 8's texts are in Chinese, including its name, while the "Capture OK!" prefix stays in
  // English.
  platform::set_system_default_lang_id(platform::kLangChinese);
  start(impressions(8, 1, 4) + Schedule{finger(8, 17)});
  ctl_->calibrate();
  ctl_->init_alg_set(values(4));
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"校准完成.", "SensorBench"}, {"设置成功！\r\n可以开始录入和搜索.", "SensorBench"}}));
  enroll(8, 4);
  ControlValues v = values(4);
  v.once = true;
  rec_.clear();
  ASSERT_TRUE(ctl_->start_search(v));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  EXPECT_EQ(rec_.statuses().front(), ">>请将手指平放在传感器上...");
  EXPECT_TRUE(std::regex_match(rec_.statuses().back(),
                               std::regex("Capture OK! 耗时 [0-9]+ 毫秒\\.\r\n搜索到指纹,nFgID=8, 右手-中指,得分=[0-9]+\r\n\r\n>>请放手指\\.\\.\\.")))
      << rec_.statuses().back();
}

}  // namespace
}  // namespace sensorbench
