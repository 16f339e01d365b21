// SensorBench's controller against scripted modules: the enabling table, the settings, the
// module and calibration handlers, the production steps, the capture worker, the finger boxes
// and the template files.
#include "sensorbench/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <regex>

#include "bench.h"  // DevLink's test bench: the module's USB path, a VE5111A frame
#include "devices/sim_bus.h"
#include "devlink/usb_bulk_if.h"
#include "file_size_limit.h"
#include "fingers/fingers.h"
#include "fingers/schedule.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"
#include "fpmatch_testing.h"
#include "fpquality/fpquality.h"
#include "module_protocol.h"
#include "platform/clock.h"
#include "platform/language.h"
#include "recorder.h"
#include "recording_prompt.h"
#include "scratch.h"
#include "sim/fp_module.h"

namespace sensorbench {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using testsupport::Shown;
using testing::default_values;
using testing::ends_by_itself;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- enabling

// The controls the routine turns on for a state; every other governed control is off.
std::vector<int> on(const EnableState& state) {
  // The ids that enabling() turns on, in the order it yields them. The expected lists are written
  // in ascending order to match.
  std::vector<int> ids;
  for (const auto& [id, enabled] : enabling(state))
    if (enabled) ids.push_back(id);
  return ids;
}

TEST(Enabling, Table) {
  // The three switch sets are the ones run_worker() and the open and close handlers pass. The
  // working set is the one a worker uses while it runs.
  const Switches start{true, false, false, false};
  const Switches open{false, true, false, true};
  const Switches working{false, false, true, false};
  const auto ra = DeviceKind::Ra5131a, ve = DeviceKind::Ve5111a, other = DeviceKind::Other;
  // The ten finger boxes. The console lines below show that a box's id is 1018 plus its finger
  // number: finger 2 is 1020 and finger 4 is 1022.
  const std::vector<int> boxes = {1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028};
  const std::vector<int> edits = {1010, 1012, 1013, 1014, 1015, 1016, 1018, 1031};
  const auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  };
  // Each case gives the switches, the device kind and the two flags the names call calibrated and
  // applied. An RA5131A gains controls with calibration, and applying the settings swaps the edits
  // for the finger boxes. The three ids from 1032 to 1034 follow the kind, even with the module
  // closed or a worker running.
  const struct {
    const char* name;
    EnableState state;
    std::vector<int> on;
  } cases[] = {
      {"start-up", {start, ve, false, false}, {1000}},
      {"VE5111A open", {open, ve, false, false}, {1002, 1004, 1005, 1017, 1036, 1060}},
      {"VE5111A open, calibrated flag", {open, ve, true, false}, join({1002, 1004, 1005, 1017, 1036, 1060}, edits)},
      {"RA5131A open", {open, ra, false, false}, {1002, 1003, 1017, 1032, 1033, 1034, 1036, 1060}},
      {"RA5131A calibrated",
       {open, ra, true, false},
       join({1002, 1003, 1004, 1005, 1017, 1032, 1033, 1034, 1036, 1060, 1061}, edits)},
      {"RA5131A settings applied",
       {open, ra, true, true},
       join({1002, 1003, 1004, 1005, 1017, 1029, 1030, 1032, 1033, 1034, 1036, 1060, 1061}, boxes)},
      {"other module calibrated, applied",
       {open, other, true, true},
       join({1002, 1003, 1004, 1005, 1017, 1029, 1030, 1032, 1033, 1034, 1036, 1060, 1061}, boxes)},
      {"worker running", {working, ra, true, true}, {1008, 1032, 1033, 1034}},
      {"closed after an RA5131A", {start, ra, false, true}, {1000, 1032, 1033, 1034}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(on(c.state), c.on);
  }
  // JudgeFingerEx. is left as it was for a VE5111A module.
  EXPECT_EQ(enabling({open, ve, true, false}).count(kJudgeFingerEx), 0u);
  EXPECT_EQ(enabling({open, ra, true, false}).count(kJudgeFingerEx), 1u);
}

// ---------------------------------------------------------------- settings

TEST(Controls, EditsTakeOnlyTheirRanges) {
  platform::set_system_default_lang_id(platform::kLangEnglish);
  const struct {
    int id;
    std::string text;
    std::optional<std::string> message;
  } cases[] = {
      {kEnrollNums, "30", std::nullopt},
      {kEnrollNums, "31", "1.2 Enroll Nums: Please enter an integer between 1 and 30."},
      {kEnrollNums, "0", "1.2 Enroll Nums: Please enter an integer between 1 and 30."},
      {kMaxFingers, "11", "1.1 Max Finger Nums: Please enter an integer between 1 and 10."},
      {kAreaLmt, "101", "3.1 Enroll Area Lmt: Please enter an integer between 0 and 100."},
      {kMoveXy, "-1", "3.2 Enroll-movexy: Please enter an integer between 0 and 100."},
      {kCutMethod, "-1", "3.3 CutMethod: Please enter an integer between 0 and 2147483647."},
      {kCutMethod, "12", std::nullopt},
      {kConEnroll, "x", "1.4 Allow Con-Enroll by same locate: Please enter an integer."},
      {kSafeLevel, "", "2.1 Safe Level: Please enter an integer."},
      {kInvalidVar, "99999999999", "3.4 invalid_var: Please enter an integer."},
      {kInvalidVar, " -7 ", std::nullopt},
  };
  // Each case changes one edit of the defaults. A rejected value leaves the whole Settings as it
  // was, including the once flag and the folder taken from the same controls.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ControlValues v = default_values("/t");
    v.edits[c.id] = c.text;
    v.once = true;
    Settings s;
    s.enroll_nums = 5;
    const Settings before = s;
    const auto message = read_controls(v, s);
    EXPECT_EQ(message, c.message);
    if (c.message) {
      EXPECT_EQ(s.enroll_nums, 5) << "nothing is applied";
      EXPECT_EQ(s.once, before.once);
      EXPECT_EQ(s.template_folder, before.template_folder);
    } else {
      EXPECT_TRUE(s.once);
      EXPECT_EQ(s.template_folder, "/t");
    }
  }
  // Spaces around a number are accepted, while a value beyond int's range, such as 99999999999, is
  // not taken as an integer.
  Settings s;
  ControlValues v = default_values("/t");
  v.edits[kEnrollNums] = "12";
  v.edits[kInvalidVar] = " -7 ";
  ASSERT_EQ(read_controls(v, s), std::nullopt);
  EXPECT_EQ(s.enroll_nums, 12);
  EXPECT_EQ(s.invalid_var, -7);

  platform::set_system_default_lang_id(platform::kLangChinese);
  v.edits[kEnrollNums] = "31";
  // In Chinese only the request is translated; the numbered label stays in English.
  EXPECT_EQ(read_controls(v, s), "1.2 Enroll Nums: 请输入 1 到 30 之间的整数.");
  platform::set_system_default_lang_id(std::nullopt);
}

TEST(DeviceKind, FromTheVersionText) {
  // The kind is taken from the start of the version, with any suffix allowed, and case matters: a
  // lower-case name or an empty version is Other.
  EXPECT_EQ(device_kind_of("VE5111A_V2"), DeviceKind::Ve5111a);
  EXPECT_EQ(device_kind_of("RA5131A"), DeviceKind::Ra5131a);
  EXPECT_EQ(device_kind_of("RE5131Z_OV0.09"), DeviceKind::Other);
  EXPECT_EQ(device_kind_of("ra5131a"), DeviceKind::Other);
  EXPECT_EQ(device_kind_of(""), DeviceKind::Other);
}

// ---------------------------------------------------------------- a scripted module

// The module's interface path on its USB driver.
const std::string kUsbPath = ::bench::usb_path(::bench::kUsbInstance);

// The calibration record of a module whose stored frame is its sensor's empty frame.
Bytes stored_record() {
  // The record holds the sensor's adjust image at its start and two threshold bytes, high byte
  // first. Every other byte stays zero, so it lists no defects.
  const fingers::Sensor sensor(sim::FpModule::kSensorSeed);
  Bytes record(CALIB_RECORD_SIZE, 0);
  const Bytes adjust = sensor.adjust_image();
  std::copy(adjust.begin(), adjust.end(), record.begin());
  record[CALIB_RECORD_THRESHOLD] = 0x27;
  record[CALIB_RECORD_THRESHOLD + 1] = 0x10;
  return record;
}

// Finger `finger`'s impression `impression` on the scripted module's sensor.
Bytes finger_frame(int finger, int impression) {
  // A new scene sensor with the module's seed, and always capture index 3, for each frame asked
  // for.
  fingers::SceneSensor sensor(sim::FpModule::kSensorSeed);
  return sensor.capture({fingers::Scene::Kind::Finger, finger, impression, 1}, 3).frame;
}

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    fpm_reset_for_tests();
    platform::set_system_default_lang_id(platform::kLangEnglish);
    // The virtual clock is moved ahead before the controller is made, so every time the controller
    // reads lies after that point.
    clock_.advance_ms(5000);
    ctl_ = std::make_unique<Controller>(dir_.path().string(), rec_.events());
  }
  void TearDown() override {
    ctl_.reset();
    platform::set_system_default_lang_id(std::nullopt);
  }
  void attach(const std::string& version) {
    // The version is set before the module is attached, so the open handler reads the new one.
    module_->set_version(version);
    module_->attach_usb(bus_, kUsbPath);
  }
  // Opens the module, answering the box; the log starts empty afterwards.
  void open(const std::string& version) {
    attach(version);
    ctl_->open_device();
    ASSERT_TRUE(ctl_->is_open());
    ASSERT_EQ(prompt_.take(), (std::vector<Shown>{{"Open device OK!", "Information"}}));
    // Both logs start empty after a successful open, so a test sees only the requests and texts of
    // its own steps.
    module_->clear_log();
    rec_.clear();
  }
  // An RA5131A module calibrated from its stored frame, its sensor showing `frame`.
  void open_calibrated_ra(const Bytes& frame) {
    // The record is stored and the frame set before opening, so the calibration below reads the
    // stored frame and every capture returns the given frame.
    module_->store_calibration(stored_record());
    module_->frame = frame;
    open("RA5131A_V1.0");
    ctl_->calibrate();
    ASSERT_EQ(prompt_.take(), (std::vector<Shown>{{"Adjust OK.", "SensorBench"}}));
    rec_.clear();
  }
  std::string folder() const { return (dir_.path() / "Tmp").string(); }
  std::vector<uint8_t> sub_commands() const {
    std::vector<uint8_t> out;
    // The first payload byte of each request, which the tests compare as the sub-command. Requests
    // with no payload are left out.
    for (const auto& r : module_->requests())
      if (!r.payload.empty()) out.push_back(r.payload[0]);
    return out;
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  // scoped_bus_ is declared after bus_, so it is destroyed first and stops sending calls to a bus
  // that is already gone.
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<sim::FpModule> module_ = std::make_shared<sim::FpModule>();
  TempDir dir_;
  testsupport::RecordingPrompt prompt_;
  testing::Recorder rec_;
  std::unique_ptr<Controller> ctl_;
};

TEST_F(Scripted, OpenShowsTheDeviceLineAndTakesTheKindFromTheVersion) {
  const struct {
    const char* version;
    DeviceKind kind;
  } cases[] = {
      {"VE5111A_V1.2", DeviceKind::Ve5111a},
      {"RA5131A_V1.0", DeviceKind::Ra5131a},
      {"RE5131Z_OV0.09", DeviceKind::Other},
      {"RA5131A_16chars!", DeviceKind::Ra5131a},  // no terminating zero in the record
  };
  module_->set_serial("230615A00017");
  module_->attach_usb(bus_, kUsbPath);
  // The same attached module is opened and closed for every version, so each case also checks that
  // closing re-enables Open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    module_->set_version(c.version);
    ctl_->open_device();
    EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Open device OK!", "Information"}}));
    EXPECT_EQ(rec_.device_lines().back(), std::string("SN=230615A00017,Ver=") + c.version);
    EXPECT_EQ(ctl_->kind(), c.kind);
    ASSERT_FALSE(rec_.enablings().empty());
    const auto enabled = rec_.enablings().back();
    EXPECT_FALSE(enabled.at(kOpen));
    EXPECT_TRUE(enabled.at(kClose));
    EXPECT_EQ(enabled.at(kCalibrate), c.kind != DeviceKind::Ve5111a);
    EXPECT_EQ(enabled.at(kConGetImg), c.kind == DeviceKind::Ve5111a) << "an RA5131A captures once calibrated";
    ctl_->close_device();
    EXPECT_EQ(rec_.device_lines().back(), "Device is Closed.");
    EXPECT_EQ(ctl_->enabled_controls().at(kOpen), true);
  }
}

TEST_F(Scripted, OpenWithoutAModuleWarns) {
  ctl_->open_device();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Open device failed!", "Warning"}}));
  // A failed open changes no control, so no enabling is reported.
  EXPECT_FALSE(ctl_->is_open());
  EXPECT_TRUE(rec_.enablings().empty());

  platform::set_system_default_lang_id(platform::kLangChinese);
  // A second controller made in Chinese. Its failure box has a Chinese title, but the success box
  // keeps the "Information" title.
  Controller chinese(dir_.path().string(), rec_.events());
  chinese.open_device();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"打开设备失败!", "温馨提示"}}));
  attach("RA5131A");
  chinese.open_device();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"打开设备成功!", "Information"}}));
  chinese.close_device();
  EXPECT_EQ(rec_.device_lines().back(), "设备已关闭.");
}

TEST_F(Scripted, CalibrateFromTheStoredFrame) {
  ctl_->calibrate();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: Please open device first!!!", "SensorBench"}}));

  // With nothing stored, GetAdjImg fails and the controller stays uncalibrated.
  open("RA5131A_V1.0");  // nothing stored yet
  ctl_->calibrate();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: AdjImg failed", "SensorBench"}}));
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{"GetAdjImg. ret=209\n"}));
  EXPECT_FALSE(ctl_->calibrated());

  module_->store_calibration(stored_record());
  module_->frame = finger_frame(3, 16);
  rec_.clear();
  Bytes image(kRaWidth * kRaHeight);
  // Before calibrate() hands the stored frame to the matching library, the 8-bit conversion
  // refuses a finger frame. Afterwards it converts the frame.
  EXPECT_NE(rud_fps_image_16bit8(module_->frame.data(), image.data(), 0), 0) << "FpMatch is not calibrated yet";
  ctl_->calibrate();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Adjust OK.", "SensorBench"}}));
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{"GetAdjImg. ret=0\n", "rud_fps_saveadjust/2 .\n"}));
  EXPECT_TRUE(ctl_->calibrated());
  EXPECT_TRUE(rec_.enablings().back().at(kConGetImg));
  EXPECT_EQ(rud_fps_image_16bit8(module_->frame.data(), image.data(), 0), 0);

  ctl_->close_device();
  // Closing the device clears the controller's calibrated state.
  EXPECT_FALSE(ctl_->calibrated()) << "closing forgets the calibration";
}

TEST_F(Scripted, JudgeAdjDataTellsWhetherTheModuleHoldsCalibration) {
  ctl_->judge_adj_data();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: Please open device first!", "SensorBench"}}));
  open("RA5131A");
  // Three judgements: nothing stored, a reply the module is scripted to fail, and a stored record.
  // Only the last succeeds, and none of them calibrates the controller.
  ctl_->judge_adj_data();
  module_->script_reply({RT_FAIL, {}});
  ctl_->judge_adj_data();
  module_->store_calibration(stored_record());
  ctl_->judge_adj_data();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: No AdjImg!!!", "SensorBench"},
                                              {"ERR: Get AdjImg failed!", "SensorBench"},
                                              {"Get AdjImg OK.", "SensorBench"}}));
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{"GetAdjImg. ret=209\n", "GetAdjImg. ret=1\n", "GetAdjImg. ret=0\n"}));
  EXPECT_FALSE(ctl_->calibrated());
}

// ---------------------------------------------------------------- InitAlgSet and FinishAlg

TEST_F(Scripted, InitAlgSetInAMissingFolderThatIsNotTheDefaultChangesNothing) {
  // A missing folder other than the default is neither created nor applied, and the earlier
  // settings, the default folder and 8 samples, stay.
  ControlValues v = default_values((dir_.path() / "elsewhere").string());
  v.edits[kEnrollNums] = "5";
  ctl_->init_alg_set(v);
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: The Tmp_Path is not exist!", "SensorBench"}}));
  EXPECT_EQ(ctl_->settings().enroll_nums, 8);
  EXPECT_EQ(ctl_->settings().template_folder, folder());
  EXPECT_FALSE(ctl_->applied());
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));

  // An empty template path gets a message of its own and applies nothing.
  ctl_->init_alg_set(default_values(""));
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Please set template path first!", "SensorBench"}}));
  EXPECT_FALSE(ctl_->applied());
}

TEST_F(Scripted, AFirstInitAlgSetCreatesTheDefaultFolderAndAnEmptyFlagsFile) {
  ControlValues v = default_values(folder());
  v.edits[kEnrollNums] = "5";
  // The default folder is created when it is missing, with a flags file of ten zero bytes. All ten
  // finger boxes are reported.
  ctl_->init_alg_set(v);
  EXPECT_EQ(prompt_.take(),
            (std::vector<Shown>{{"Set OK!\r\nNow you can start Enroll and Start!", "SensorBench"}}));
  EXPECT_EQ(read_file(fs::path(folder()) / "FID.txt"), std::string(10, '\0'));
  EXPECT_TRUE(ctl_->applied());
  EXPECT_EQ(ctl_->settings().enroll_nums, 5);
  EXPECT_EQ(rec_.finger_boxes().size(), 10u);

  ctl_->finish_alg();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Do Finish!\r\nThe scene has been cleaned up and written back.",
                                               "SensorBench"}}));
  EXPECT_FALSE(ctl_->applied());
}

TEST_F(Scripted, InitAlgSetReadsTheFlagsFileAndTicksTheEnrolledFingers) {
  fs::create_directories(folder());
  // A flags file of three bytes is read as its three bytes followed by zeros.
  write_file(fs::path(folder()) / "FID.txt", std::string("\x00\x00\x01", 3));  // short: the rest are 0
  ctl_->init_alg_set(default_values(folder()));
  prompt_.take();
  for (int f = 1; f <= kFingers; ++f) EXPECT_EQ(ctl_->enrolled(f), f == 3) << f;
  const auto boxes = rec_.finger_boxes();
  ASSERT_EQ(boxes.size(), 10u);
  EXPECT_EQ(boxes[2], std::make_pair(3, true));
  EXPECT_EQ(boxes[3], std::make_pair(4, false));
  // FinishAlg writes all ten flags back.
  ctl_->finish_alg();
  EXPECT_EQ(read_file(fs::path(folder()) / "FID.txt"), std::string("\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 10));
}

TEST_F(Scripted, FlagsThatCannotBeWrittenAreReported) {
  // A default folder that cannot be made: a file holds its name.
  write_file(folder(), "not a folder");
  ctl_->init_alg_set(default_values(folder()));
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: The Tmp_Path is not exist!", "SensorBench"}}));

  // A disk where "FID.txt" cannot be written whole.
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  {
    // With a limit of 5 bytes the ten flags cannot be written. The settings box comes first, then
    // the write error, and no partial flags file is left.
    const testsupport::FileSizeLimit limit(5);  // the flags are 10 bytes
    ctl_->init_alg_set(default_values(other.string()));
  }
  const std::string fid = (other / "FID.txt").string();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Set OK!\r\nNow you can start Enroll and Start!", "SensorBench"},
                                              {"ERR: Write file failed! " + fid, "SensorBench"}}));
  EXPECT_FALSE(ctl_->applied());
  EXPECT_FALSE(fs::exists(fid));

  ctl_->init_alg_set(default_values(other.string()));
  prompt_.take();
  ASSERT_TRUE(ctl_->applied());
  {
    // A failed write of the flags on FinishAlg keeps the settings applied.
    const testsupport::FileSizeLimit limit(5);
    ctl_->finish_alg();
  }
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: Write file failed! " + fid, "SensorBench"}}));
  EXPECT_TRUE(ctl_->applied()) << "the settings stay until the flags are written";

  // A flags file that cannot be read is not overwritten.
  const fs::path third = dir_.path() / "third";
  // A folder named FID.txt cannot be read as the flags file, and it is left as it is.
  fs::create_directories(third / "FID.txt");
  ctl_->init_alg_set(default_values(third.string()));
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Set OK!\r\nNow you can start Enroll and Start!", "SensorBench"},
                                              {"ERR: Read file failed! " + (third / "FID.txt").string(), "SensorBench"}}));
  EXPECT_TRUE(fs::is_directory(third / "FID.txt"));
}

// ---------------------------------------------------------------- finger boxes

TEST_F(Scripted, DeletingAFingerRemovesItsTemplateEverySampleImageAndItsFlag) {
  const fs::path tmp = folder();
  fs::create_directories(tmp);
  write_file(tmp / "FID.txt", std::string("\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00", 10));
  write_file(tmp / "2.mbx", std::string(640000, 'T'));
  for (int n = 1; n <= kMaxEnrollNums; ++n) write_file(tmp / ("2_" + std::to_string(n) + ".bmp"), "B");
  write_file(tmp / "3.mbx", "other finger");
  ctl_->init_alg_set(default_values(tmp.string()));
  prompt_.take();
  rec_.clear();

  // "No" keeps everything.
  prompt_.answer(platform::Answer::No);
  ctl_->finger_box(2, false, default_values(tmp.string()));
  EXPECT_TRUE(fs::exists(tmp / "2.mbx"));
  EXPECT_TRUE(ctl_->enrolled(2));

  // "Yes" removes the template and every sample image up to kMaxEnrollNums, and clears only finger
  // 2's flag in the flags file. Finger 3's template stays.
  prompt_.answer(platform::Answer::Yes);
  ctl_->finger_box(2, false, default_values(tmp.string()));
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Are you sure to delete current finger(Y/N)", "SensorBench",
                                               platform::Buttons::YesNo, platform::Icon::Exclamation},
                                              {"Are you sure to delete current finger(Y/N)", "SensorBench",
                                               platform::Buttons::YesNo, platform::Icon::Exclamation}}));
  EXPECT_FALSE(fs::exists(tmp / "2.mbx"));
  for (int n = 1; n <= kMaxEnrollNums; ++n) EXPECT_FALSE(fs::exists(tmp / ("2_" + std::to_string(n) + ".bmp"))) << n;
  EXPECT_TRUE(fs::exists(tmp / "3.mbx"));
  EXPECT_EQ(read_file(tmp / "FID.txt"), std::string("\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 10));
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{"uID=1020, nFgID=2, bCK=0, gbCK=1\n",
                                                      "uID=1020, nFgID=2, bCK=0, gbCK=1\n",
                                                      "Delete finger OK. fgID=2, ret=6\n"}));
  EXPECT_EQ(rec_.finger_boxes(), (std::vector<std::pair<int, bool>>{{2, true}, {2, false}}));
}

TEST_F(Scripted, AFingerNotEnrolledAsksBeforeEnrolling) {
  open("RA5131A");
  ctl_->init_alg_set(default_values(folder()));
  prompt_.take();
  rec_.clear();
  // Ticking a finger that is not enrolled asks first. "No" unticks the box again and starts
  // nothing.
  prompt_.answer(platform::Answer::No);
  ctl_->finger_box(4, true, default_values(folder()));
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Are you sure to enroll current finger? (Y/N)", "Information",
                                               platform::Buttons::YesNo, platform::Icon::Information}}));
  EXPECT_FALSE(ctl_->running());
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{"uID=1022, nFgID=4, bCK=1, gbCK=0\n"}));
  EXPECT_EQ(rec_.finger_boxes(), (std::vector<std::pair<int, bool>>{{4, false}}));

  // "Yes" starts the enrollment, which the empty-handed module never feeds.
  module_->finger_arrives = false;
  prompt_.answer(platform::Answer::Yes);
  ctl_->finger_box(4, true, default_values(folder()));
  EXPECT_TRUE(ctl_->running());
  ctl_->cancel();
  EXPECT_TRUE(ends_by_itself(*ctl_));
  const auto console = rec_.console();
  ASSERT_GE(console.size(), 4u);
  EXPECT_EQ(console[1], "uID=1022, nFgID=4, bCK=1, gbCK=0\n");
  EXPECT_EQ(console[2], "Start to Enroll... (FgID=4)\n");
  EXPECT_EQ(console[3], "Enter J_gEnroll. nFgID=4\n");
  EXPECT_FALSE(ctl_->enrolled(4));
}

// ---------------------------------------------------------------- production steps

TEST_F(Scripted, ProductionStepsNeedAnOpenModule) {
  // Both production steps need an open module, and each one says so.
  ctl_->no_glue_block();
  ctl_->have_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: Please open device first!", "SensorBench"},
                                              {"ERR: Please open device first!", "SensorBench"}}));
}

TEST_F(Scripted, BothStepsUploadTheCalibrationRecord) {
  open("RA5131A");
  // The first step needs two requests: the gain judge, then the Lmt0 value that rud_get_adjustdata
  // makes of the empty-sensor frame and its register samples, sent high byte first.
  ctl_->no_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Success", "SensorBench"}}));
  // What FpQuality makes of the empty-sensor capture.
  std::array<uint16_t, 10> s0{}, s1{};
  std::copy(module_->samples.begin(), module_->samples.end(), s0.begin());
  std::copy(module_->ext_samples.begin(), module_->ext_samples.end(), s1.begin());
  uint16_t out[FPQ_ADJUST_OUTPUTS] = {};
  ASSERT_EQ(rud_get_adjustdata(72, 64, module_->frame.data(), s0.data(), out), FPQ_ADJUST_PASS);
  ASSERT_EQ(module_->requests().size(), 2u);
  EXPECT_EQ(module_->requests()[1].payload,
            (Bytes{MP_SUB_SET_THRESHOLD, static_cast<uint8_t>(out[0] >> 8), static_cast<uint8_t>(out[0] & 0xFF)}));
  EXPECT_EQ(rec_.console(),
            (std::vector<std::string>{"T_GetAdjData0. ret=0\n",
                                      "rud_get_adjustdata. ret=0x01. Lmt0=" + std::to_string(out[0]) + "\n",
                                      "T_SetLmt0. ret=0, Lmt0=" + std::to_string(out[0]) + "\n"}));

  // Two defective pixels under the glue block, far apart: the judge passes them.
  std::vector<uint16_t> readout(fingers::kPixels), columns(fingers::kPixels);
  fp_unpack12(module_->ext_frame.data(), readout.data(), readout.size());
  fp_readout_to_columns(readout.data(), columns.data(), 72);
  // Two pixels of the glue-block frame, far apart, are pushed to the opposite extreme of their
  // level, so the judge should count exactly two defects.
  columns[20 * 64 + 10] = static_cast<uint16_t>(columns[20 * 64 + 10] > 2000 ? 200 : 4000);
  columns[50 * 64 + 40] = static_cast<uint16_t>(columns[50 * 64 + 40] > 2000 ? 200 : 4000);
  module_->ext_frame = fingers::pack_frame(columns);
  uint16_t count = 0, lmt1 = 0;
  uint8_t defects[FPQ_DEFECT_LIST_BYTES] = {};
  ASSERT_EQ(rud_finger_quality_judge(72, 64, module_->frame.data(), module_->ext_frame.data(), s0.data(), s1.data(),
                                     &count, defects, &lmt1, module_->otp.data()),
            QJ_OK);
  ASSERT_EQ(count, 2);

  module_->clear_log();
  rec_.clear();
  ctl_->have_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Success.", "SensorBench"}}));
  // F8, then the record in chunks of 1,024 bytes.
  std::vector<std::size_t> chunk_sizes;
  for (const auto& r : module_->requests())
    if (r.payload[0] == MP_SUB_WRITE_CALIB) chunk_sizes.push_back(r.payload.size() - CALIB_CHUNK_DATA);
  // The record goes in chunks of 1,024 bytes with a shorter last one: six full chunks plus 792
  // make 6,936 bytes.
  EXPECT_EQ(chunk_sizes, (std::vector<std::size_t>{1024, 1024, 1024, 1024, 1024, 1024, 792}));
  const Bytes record(module_->area.begin() + CALIB_AREA_RECORD, module_->area.begin() + CALIB_AREA_RECORD + CALIB_RECORD_SIZE);
  EXPECT_TRUE(std::equal(module_->frame.begin(), module_->frame.end(), record.begin())) << "the frame without block";
  // The record layout after the frame: a defect count of 2, high byte first, then the two defects'
  // four bytes, zeros in the 16 bytes of unused entries, and Lmt1, high byte first.
  EXPECT_EQ(record[6912], 0);
  EXPECT_EQ(record[6913], 2);
  EXPECT_EQ(Bytes(record.begin() + 6914, record.begin() + 6918), Bytes(defects, defects + 4));
  EXPECT_EQ(Bytes(record.begin() + 6918, record.begin() + 6934), Bytes(16, 0)) << "entries past the count";
  EXPECT_EQ(record[6934], lmt1 >> 8);
  EXPECT_EQ(record[6935], lmt1 & 0xFF);
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{
                                "T_GetAdjData1. ret=0\n", "rud_finger_quality_judge. ret=0x0055.\n",
                                "T_SetAdjData1. ret=0, Lmt1=" + std::to_string(lmt1) + ",BadPixelNum=2\n"}));
}

TEST_F(Scripted, AFailedRegisterCheckStillSendsLmt0ButIsNoSuccessfulStep) {
  open("RA5131A");
  // Register samples that disagree with the frame's middle level.
  module_->samples.fill(0xFFFF);
  ctl_->no_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: T_SetLmt0 failed.", "SensorBench"}}));
  EXPECT_EQ(sub_commands(), (Bytes{MP_SUB_GAIN_JUDGE, MP_SUB_SET_THRESHOLD}));
  EXPECT_EQ(rec_.console()[1].substr(0, 32), "rud_get_adjustdata. ret=0xFF. Lm");

  // The glue-block step has no capture without block to build its record from.
  module_->clear_log();
  rec_.clear();
  ctl_->have_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: T_SetAdjData1 failed!", "SensorBench"}}));
  // The second step needs the first step's data from the same opening. Here it has none, so it
  // sends nothing and the module's calibration stays invalid.
  EXPECT_EQ(rec_.console(), (std::vector<std::string>{"No AdjData0 since the module was opened.\n"}));
  EXPECT_TRUE(module_->requests().empty()) << "nothing is sent";
  EXPECT_FALSE(module_->calibration_valid());
}

TEST_F(Scripted, TheGlueBlockStepNeedsTheFirstStepOfThisOpening) {
  open("RA5131A");
  ctl_->no_glue_block();
  ASSERT_EQ(prompt_.take(), (std::vector<Shown>{{"Success", "SensorBench"}}));
  // Closing and opening again forgets the first step's data, even though the module is the same.
  ctl_->close_device();
  module_->attach_usb(bus_, kUsbPath);
  ctl_->open_device();
  prompt_.take();
  module_->clear_log();
  ctl_->have_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: T_SetAdjData1 failed!", "SensorBench"}}));
  EXPECT_TRUE(module_->requests().empty());
}

TEST_F(Scripted, AFailingJudgeOrUploadIsReported) {
  open("RA5131A");
  ctl_->no_glue_block();
  prompt_.take();
  // Check bytes that break the sensor's check rule.
  const auto otp = module_->otp;
  // Flipping bits in one check byte makes the quality judge fail. Only the extended image was
  // requested, and nothing was uploaded.
  module_->otp[1] ^= 0x5A;
  module_->clear_log();
  rec_.clear();
  ctl_->have_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: T_SetAdjData1 failed!", "SensorBench"}}));
  EXPECT_EQ(rec_.console().back(), "rud_finger_quality_judge. ret=0x5500.\n");
  EXPECT_EQ(sub_commands(), (Bytes{MP_SUB_GET_IMAGE_EXT}));

  module_->otp = otp;
  // The first reply is scripted to succeed and the second to fail, so the upload stops at its
  // second chunk and the step reports an error.
  module_->script_reply({RT_OK, {MP_ANSWER_OK}});
  module_->script_reply({RT_OK, {MP_ANSWER_FAIL}});  // the second chunk is refused
  ctl_->have_glue_block();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: T_SetAdjData1 failed!", "SensorBench"}}));
}

// ---------------------------------------------------------------- capture worker

TEST_F(Scripted, CaptureStartsOnlyForAKnownSensor) {
  EXPECT_FALSE(ctl_->start_capture(default_values(folder())));
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"ERR: Please open device first!!!", "SensorBench"}}));
  // A module of no known kind is refused silently, before any request reaches it.
  open("RE5131Z_OV0.09");
  EXPECT_FALSE(ctl_->start_capture(default_values(folder())));
  EXPECT_FALSE(ctl_->running());
  EXPECT_TRUE(prompt_.take().empty());
  EXPECT_TRUE(module_->requests().empty());
}

TEST_F(Scripted, AVe5111aCaptureIsShownWithItsTextureShare) {
  // The VE5111A frame is shown as a 96 by 96 BMP. The header bytes at offsets 18 and 22 hold the
  // low bytes of its width and height.
  module_->frame = ::bench::ve5111a_ramp();
  open("VE5111A_V1.0");
  ControlValues v = default_values(folder());
  v.once = true;
  ASSERT_TRUE(ctl_->start_capture(v));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  const auto statuses = rec_.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], ">>Please touch on you finger...");
  EXPECT_TRUE(std::regex_match(statuses[1], std::regex("<0>\\.Capture OK! \r\nTime [0-9]+ ms\\. JF=[0-9]+%\\.\r\n\r\n"
                                                       ">>Please Re-touch you finger\\.\\.\\.")))
      << statuses[1];
  const std::string bmp = read_file(ctl_->display_image());
  ASSERT_EQ(bmp.size(), 1078u + 96 * 96);
  EXPECT_EQ(bmp[18], 96);
  EXPECT_EQ(bmp[22], 96);
  EXPECT_EQ(rec_.pictures(), 1);
  // While it ran only Cancel (and the production buttons' kind rule) held; after it, the main set.
  const auto enablings = rec_.enablings();
  ASSERT_GE(enablings.size(), 2u);
  EXPECT_TRUE(enablings.front().at(kCancel));
  EXPECT_FALSE(enablings.front().at(kConGetImg));
  EXPECT_FALSE(enablings.front().at(kClose));
  EXPECT_FALSE(enablings.back().at(kCancel));
  EXPECT_TRUE(enablings.back().at(kConGetImg));
  EXPECT_TRUE(enablings.back().at(kClose));
}

TEST_F(Scripted, SavedCapturesAreNumberedFromOneAndOnlyWhenSaved) {
  open_calibrated_ra(finger_frame(2, 16));
  ControlValues v = default_values(folder());
  v.once = true;
  // Each run is a once capture. The first 17 characters of its last status hold the shown image
  // counter.
  const auto run = [&] {
    rec_.clear();
    EXPECT_TRUE(ctl_->start_capture(v));
    EXPECT_TRUE(ends_by_itself(*ctl_));
    return rec_.statuses().back().substr(0, 17);
  };
  // Before SaveImgs is ticked, nothing is saved and the image folder does not exist yet.
  EXPECT_EQ(run(), "<0>.Capture OK! \r");
  EXPECT_FALSE(fs::exists(ctl_->image_folder()));
  ctl_->save_imgs_changed(true);
  EXPECT_TRUE(fs::is_directory(ctl_->image_folder())) << "ticking SaveImgs makes the image folder";
  v.save_imgs = true;
  // Saved captures are numbered from 1: the first saved run writes 0001.bmp and shows <1>, the
  // second writes 0002.bmp and shows <2>.
  EXPECT_EQ(run(), "<1>.Capture OK! \r");
  EXPECT_EQ(run(), "<2>.Capture OK! \r");
  EXPECT_EQ(read_file(fs::path(ctl_->image_folder()) / "0001.bmp"), read_file(ctl_->display_image()));
  EXPECT_TRUE(fs::exists(fs::path(ctl_->image_folder()) / "0002.bmp"));
  EXPECT_FALSE(fs::exists(fs::path(ctl_->image_folder()) / "0003.bmp"));
  const std::string bmp = read_file(ctl_->display_image());
  // An RA5131A image is 64 pixels wide and 72 high.
  EXPECT_EQ(bmp[18], 64);
  EXPECT_EQ(bmp[22], 72);
  const auto console = rec_.console();
  ASSERT_GE(console.size(), 4u);
  EXPECT_EQ(console[0], "GetImgSrc, ret=0\n");
  EXPECT_EQ(console[1].rfind("FingerTh=", 0), 0u);
  EXPECT_EQ(console[2].rfind("JudgeFinger_EnrolandMatch=", 0), 0u);
  EXPECT_EQ(console[3], "Img_16bit8. ret=0\n");
}

TEST_F(Scripted, ClosingStopsAndJoinsARunningWorker) {
  open_calibrated_ra(finger_frame(2, 16));
  ASSERT_TRUE(ctl_->start_capture(default_values(folder())));  // continuous
  EXPECT_TRUE(ctl_->running());
  // A second worker is refused while the first one runs.
  EXPECT_FALSE(ctl_->start_search(default_values(folder()))) << "one worker at a time";
  ctl_->close_device();
  EXPECT_FALSE(ctl_->running());
  EXPECT_FALSE(ctl_->is_open());
  // The controller going away with a worker running joins it too.
  module_->attach_usb(bus_, kUsbPath);
  ctl_->open_device();
  prompt_.take();
  ctl_->calibrate();
  ASSERT_TRUE(ctl_->start_capture(default_values(folder())));
  // Destroying the controller with a capture running joins the worker.
  ctl_.reset();
}

TEST_F(Scripted, AWorkerDoesNotStartWithAnEditOutOfRange) {
  open_calibrated_ra(finger_frame(2, 16));
  ControlValues v = default_values(folder());
  v.edits[kMoveXy] = "250";
  EXPECT_FALSE(ctl_->start_capture(v));
  EXPECT_EQ(prompt_.take(),
            (std::vector<Shown>{{"3.2 Enroll-movexy: Please enter an integer between 0 and 100.", "SensorBench"}}));
  EXPECT_FALSE(ctl_->running());
  // The out-of-range edit leaves the controller's settings unchanged, with movexy still at 25.
  EXPECT_EQ(ctl_->settings().movexy, 25);
}


TEST_F(Scripted, FramesThatCannotBeShownDoNotEndAOnceCapture) {
  const struct {
    const char* name;
    bool calibrate;
    bool display_blocked;
    std::string status;
  } cases[] = {
      // Without FpMatch's calibration the 8-bit conversion refuses the frame.
      {"not calibrated", false, false, "Img16bit8 failed. ret="},
      // A folder where the display image should be.
      {"display blocked", true, true, "ERR: Show img failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from scratch: the matching library's state, the module and the bus.
    fpm_reset_for_tests();
    module_ = std::make_shared<sim::FpModule>();
    bus_.clear();
    module_->store_calibration(stored_record());
    module_->frame = finger_frame(2, 16);
    open("RA5131A_V1.0");
    if (c.calibrate) ctl_->calibrate();
    prompt_.take();
    // A folder at the display image's path makes show() fail.
    if (c.display_blocked) fs::create_directories(ctl_->display_image());
    ControlValues v = default_values(folder());
    v.once = true;
    ASSERT_TRUE(ctl_->start_capture(v));
    // Neither failure ends a once run, so the worker is still running at the end of the short wait
    // and is stopped by close_device().
    EXPECT_FALSE(ends_by_itself(*ctl_, 1)) << "it goes on until cancelled";
    const auto statuses = rec_.statuses();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].substr(0, c.status.size()), c.status);
    if (!c.display_blocked) {
      EXPECT_TRUE(std::regex_match(statuses[1], std::regex("Img16bit8 failed\\. ret=-?[0-9]+\r\n\r\n>>Please Re-touch you finger\\.\\.\\.")))
          << statuses[1];
    } else {
      EXPECT_EQ(statuses[1], c.status);
      // The folder is removed so that the next case can write the display image again.
      fs::remove(ctl_->display_image());
    }
    ctl_->close_device();
  }
}


TEST_F(Scripted, TheModuleIsLeftToARunningWorker) {
  open_calibrated_ra(finger_frame(2, 16));
  module_->finger_arrives = false;
  ctl_->init_alg_set(default_values(folder()));
  prompt_.take();
  module_->clear_log();
  ASSERT_TRUE(ctl_->start_search(default_values(folder())));
  // The production buttons stay enabled while a worker runs; their handlers wait for it.
  EXPECT_TRUE(ctl_->enabled_controls().at(kJudgeAdjData));
  // While the worker runs, none of these handlers shows a box or sends a request. Only the
  // worker's own captures reach the module.
  ctl_->judge_adj_data();
  ctl_->no_glue_block();
  ctl_->have_glue_block();
  ctl_->calibrate();
  ctl_->finger_box(1, true, default_values(folder()));
  ctl_->init_alg_set(default_values(folder()));
  ctl_->finish_alg();
  ctl_->open_device();
  EXPECT_TRUE(prompt_.take().empty());
  EXPECT_TRUE(ctl_->running());
  ctl_->cancel();
  ASSERT_TRUE(ends_by_itself(*ctl_));
  for (const auto& r : module_->requests()) EXPECT_EQ(r.payload, (Bytes{MP_SUB_GET_IMAGE})) << "only the worker's captures";
  // After the cancel the module can be used again, and the judge succeeds.
  ctl_->judge_adj_data();
  EXPECT_EQ(prompt_.take(), (std::vector<Shown>{{"Get AdjImg OK.", "SensorBench"}}));
}

// ---------------------------------------------------------------- search's template files

TEST_F(Scripted, TemplatesOfAnotherSizeAreSkipped) {
  open_calibrated_ra(finger_frame(2, 16));
  const fs::path tmp = folder();
  fs::create_directories(tmp);
  // Fingers 1, 2 and 4 are flagged. Finger 1's file is too short and finger 2's one byte too long,
  // so both are logged and skipped. The missing file 4 is passed over without a line. The search
  // misses: "1/0".
  write_file(tmp / "FID.txt", std::string("\x01\x01\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  write_file(tmp / "1.mbx", std::string(100, '\x07'));
  write_file(tmp / "2.mbx", std::string(640001, '\0'));
  // 4.mbx is missing.
  ctl_->init_alg_set(default_values(tmp.string()));
  prompt_.take();
  rec_.clear();
  ControlValues v = default_values(tmp.string());
  v.once = true;
  ASSERT_TRUE(ctl_->start_search(v));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  const std::string one = (tmp / "1.mbx").string(), two = (tmp / "2.mbx").string();
  EXPECT_EQ(rec_.console_starting("Skip template"),
            (std::vector<std::string>{"Skip template " + one + ": 100 bytes.\n",
                                      "Skip template " + two + ": 640001 bytes.\n"}));
  EXPECT_TRUE(std::regex_match(rec_.statuses().back(),
                               std::regex("Capture OK! Time [0-9]+ ms\\.\r\nSearch failed,ret=-1\r\n>>Please Re-touch "
                                          "you finger\\.\\.\\.")))
      << rec_.statuses().back();
  EXPECT_EQ(rec_.counters(), (std::vector<std::string>{"1/0"}));
  EXPECT_EQ(read_file(one), std::string(100, '\x07')) << "a skipped file is left alone";
}


// ---------------------------------------------------------------- what lies on the sensor

// The scripted module behind a sensor that follows a list, on the module's USB driver: each
// plain capture takes the next entry, a frame (something on the sensor) or nullopt (nothing: the
// module gives the fail answer); after the list the sensor stays empty.
class SequencedSensor final : public devices::SimDevice, public std::enable_shared_from_this<SequencedSensor> {
 public:
  // The constructor prepares the sensor for the first capture by taking the list's first entry.
  SequencedSensor(std::shared_ptr<sim::FpModule> module, std::deque<std::optional<Bytes>> frames)
      : module_(std::move(module)), frames_(std::move(frames)) {
    next();
  }
  void attach(devices::SimBus& bus) {
    const std::string write_pipe = kUsbPath + "\\" + devlink::kWritePipeName;
    bus.add_interface(devlink::kUsbBulkIfGuid, kUsbPath, shared_from_this(), sim::FpModule::kInterface);
    bus.add_path(write_pipe, shared_from_this(), sim::FpModule::kWritePipe);
    bus.add_path(write_pipe + "\\" + devlink::kReadPipeName, shared_from_this(), sim::FpModule::kReadPipe);
  }
  // Plain captures answered so far.
  int captures() const { return captures_; }

  bool open(int endpoint) override { return module_->open(endpoint); }
  bool write(int endpoint, const uint8_t* buffer, uint32_t n, uint32_t* done) override {
    return module_->write(endpoint, buffer, n, done);
  }
  // The module answers first. When its log shows more plain capture requests than before, the
  // capture just answered has used the current entry, and the next one is prepared. Several new
  // requests at once still move on by one entry.
  bool read(int endpoint, uint8_t* buffer, uint32_t n, uint32_t* done) override {
    const bool ok = module_->read(endpoint, buffer, n, done);
    int asked = 0;
    for (const auto& r : module_->requests()) asked += !r.payload.empty() && r.payload[0] == MP_SUB_GET_IMAGE;
    if (asked > captures_) {
      captures_ = asked;
      next();
    }
    return ok;
  }

 private:
  void next() {
    // When the list is exhausted the entry is nullopt, so from then on the module reports no
    // finger.
    std::optional<Bytes> f;
    if (!frames_.empty()) {
      f = std::move(frames_.front());
      frames_.pop_front();
    }
    module_->finger_arrives = f.has_value();
    if (f) module_->frame = *f;
  }

  std::shared_ptr<sim::FpModule> module_;
  std::deque<std::optional<Bytes>> frames_;
  // Atomic, because the test thread polls it while the worker thread's reads update it.
  std::atomic<int> captures_{0};
};

// The empty sensor's capture: the module answers it, but nothing on it is a finger.
Bytes empty_frame() {
  // The module answers this capture, but nothing on it is a finger.
  fingers::SceneSensor sensor(sim::FpModule::kSensorSeed);
  return sensor.capture({fingers::Scene::Kind::Empty, 0, 0, 1}, 3).frame;
}

class Sequenced : public Scripted {
 protected:
  // A calibrated RA5131A module whose captures follow `frames`, with the settings applied.
  void start(std::deque<std::optional<Bytes>> frames) {
    // The calibration record and the version must be in place before the sequenced sensor is
    // attached and the module opened. The three boxes then have to appear in this order.
    module_->store_calibration(stored_record());
    module_->set_version("RA5131A_V1.0");
    sensor_ = std::make_shared<SequencedSensor>(module_, std::move(frames));
    sensor_->attach(bus_);
    ctl_->open_device();
    ctl_->calibrate();
    ctl_->init_alg_set(default_values(folder()));
    ASSERT_EQ(prompt_.take(), (std::vector<Shown>{{"Open device OK!", "Information"},
                                                {"Adjust OK.", "SensorBench"},
                                                {"Set OK!\r\nNow you can start Enroll and Start!", "SensorBench"}}));
    rec_.clear();
  }
  std::shared_ptr<SequencedSensor> sensor_;
};

TEST_F(Sequenced, CheckFingerLeaveWaitsForACaptureWithoutFinger) {
  // finger, finger, nothing, finger: frames 1 and 4 are processed.
  start({finger_frame(3, 16), finger_frame(3, 17), std::nullopt, finger_frame(3, 18)});
  ASSERT_TRUE(ctl_->start_search(default_values(folder())));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop waits for eight captures, well past the list, or for 30 seconds, before cancelling.
  while (sensor_->captures() < 8 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ctl_->cancel();
  ASSERT_TRUE(ends_by_itself(*ctl_));
  EXPECT_EQ(rec_.console_starting("FingerTh=").size(), 2u);
  EXPECT_EQ(rec_.counters(), (std::vector<std::string>{"1/0", "2/0"}));

}

TEST_F(Sequenced, WithoutTheLeaveCheckEveryFrameWithAFingerIsProcessed) {
  start({finger_frame(3, 16), finger_frame(3, 17), std::nullopt, finger_frame(3, 18)});
  ControlValues v = default_values(folder());
  v.leave_check = false;
  ASSERT_TRUE(ctl_->start_search(v));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sensor_->captures() < 8 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ctl_->cancel();
  ASSERT_TRUE(ends_by_itself(*ctl_));
  // Without the leave check, all three frames with a finger are searched.
  EXPECT_EQ(rec_.counters(), (std::vector<std::string>{"1/0", "2/0", "3/0"}));
}

TEST_F(Sequenced, OnlyOnceEndsAtTheFirstFrameWhoseFeaturesWereExtracted) {
  // The two empty frames are answered, but their extraction fails, which neither counts nor ends
  // the once search. It ends at the third capture.
  start({empty_frame(), empty_frame(), finger_frame(5, 16), finger_frame(5, 17)});
  ControlValues v = default_values(folder());
  v.once = true;
  ASSERT_TRUE(ctl_->start_search(v));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  EXPECT_EQ(sensor_->captures(), 3);
  EXPECT_EQ(rec_.counters(), (std::vector<std::string>{"1/0"}));
  int refused = 0;
  for (const auto& s : rec_.statuses())
    refused += std::regex_match(s, std::regex("\\[ERR\\]: ExtractFinger\\(ret=201\\)\\. Please Re-touch!\r\n"));
  EXPECT_EQ(refused, 2);
}

TEST_F(Sequenced, TheExtraTestDropsFramesBeforeEnrollment) {
  start({empty_frame(), finger_frame(4, 1), finger_frame(4, 2)});
  ControlValues v = default_values(folder());
  v.judge_ex = true;
  v.leave_check = false;
  // Once has no effect on enrollment, which stops only after two accepted samples.
  v.once = true;  // does not apply to enrollment
  v.edits[kEnrollNums] = "2";
  ASSERT_TRUE(ctl_->start_enroll(4, v));
  ASSERT_TRUE(ends_by_itself(*ctl_));
  EXPECT_TRUE(ctl_->enrolled(4));
  // The extra test refuses the empty frame, so it never reaches EnrollFinger. The two finger
  // frames pass.
  EXPECT_EQ(rec_.console_starting("JudgeFinger_EnrolandMatch,ret="),
            (std::vector<std::string>{"JudgeFinger_EnrolandMatch,ret=201\n", "JudgeFinger_EnrolandMatch,ret=0\n",
                                      "JudgeFinger_EnrolandMatch,ret=0\n"}));
  EXPECT_EQ(rec_.statuses()[1],
            "JudgeFinger_EnrolandMatch failed. ret=201\r\n\r\n>>Please Re-touch you finger...");
  EXPECT_EQ(rec_.console_starting("[").size(), 2u) << "the refused frame never reached the enrollment";
  // Attempts are numbered 1 to 3 across all three frames, the refused one included.
  EXPECT_EQ(rec_.console_starting("<"), (std::vector<std::string>{"<1>.FingerTh=" + rec_.console_starting("<")[0].substr(13),
                                                                   rec_.console_starting("<")[1],
                                                                   rec_.console_starting("<")[2]}));
  EXPECT_EQ(rec_.console_starting("<")[2].substr(0, 13), "<3>.FingerTh=");
}

}  // namespace
}  // namespace sensorbench
