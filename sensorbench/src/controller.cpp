// The dialog's handlers: the module, the calibrations, the settings and the finger boxes.
#include "sensorbench/controller.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "format.h"
#include "fpmatch/fpmatch.h"
#include "fpquality/fpquality.h"
#include "module_protocol.h"
#include "platform/language.h"
#include "platform/prompt.h"
#include "platform/whole_file.h"
#include "sensorbench/files.h"
#include "sensorlink/sensorlink.h"

namespace sensorbench {

namespace fs = std::filesystem;

namespace {

// A text field of the device information, copied bounded so that it always ends.
std::string field_text(const uint8_t* field, std::size_t size) {
  // Stops at the first zero byte or after size bytes, whichever comes first: with size 8 and bytes
  // "AB\0…" the text is "AB", and eight nonzero bytes give all eight.
  const auto* end = std::find(field, field + size, uint8_t{0});
  return std::string(field, end);
}

// Converts MP_REG_SAMPLE_COUNT 16-bit samples with mp_get_u16be. Sample i comes from bytes 2i and
// 2i+1, so the caller must supply twice that many bytes; sample 3, for example, reads be[6] and
// be[7].
std::array<uint16_t, MP_REG_SAMPLE_COUNT> host_samples(const uint8_t* be) {
  std::array<uint16_t, MP_REG_SAMPLE_COUNT> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = mp_get_u16be(be + 2 * i);
  return out;
}

// Appends '/' unless the text already ends in one: "tmp" becomes "tmp/" and "tmp/" stays. An empty
// folder stays empty, so names built on it are bare, like "1.mbx"; only '/' counts as a separator.
std::string with_separator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The answer code of "Yes" that the deletion line prints.
constexpr int kYesCode = 6;

}  // namespace

// A prefix test: rfind from position 0 matches only at the start, so "RA5131A" followed by
// anything maps to Ra5131a. An empty or unknown version, or one with the model later in the text,
// gives Other.
DeviceKind device_kind_of(const std::string& version) {
  if (version.rfind("VE5111A", 0) == 0) return DeviceKind::Ve5111a;
  if (version.rfind("RA5131A", 0) == 0) return DeviceKind::Ra5131a;
  return DeviceKind::Other;
}

// Built once, on the first call. Its order must match the fields array in read_controls, which
// writes rule i into field i. Rules with ranged false accept any int, and their min and max are
// unused.
const std::vector<EditRule>& edit_rules() {
  static const std::vector<EditRule> rules = {
      {kMaxFingers, "1.1 Max Finger Nums", 1, 10, true},
      {kEnrollNums, "1.2 Enroll Nums", 1, kMaxEnrollNums, true},
      {kMaxChars, "1.3 Max Chars of one Finger", 1, 99, true},
      {kConEnroll, "1.4 Allow Con-Enroll by same locate", 0, 0, false},
      {kSafeLevel, "2.1 Safe Level", 0, 0, false},
      {kAreaLmt, "3.1 Enroll Area Lmt", 0, 100, true},
      {kMoveXy, "3.2 Enroll-movexy", 0, 100, true},
      {kCutMethod, "3.3 CutMethod", 0, INT_MAX, true},
      {kInvalidVar, "3.4 invalid_var", 0, 0, false},
  };
  return rules;
}

// Parses every edit in table order into a copy of out and stops at the first bad one, returning
// its message. out is replaced only when all of them pass, so on error it keeps its old values;
// success returns nullopt.
std::optional<std::string> read_controls(const ControlValues& values, Settings& out) {
  const bool chinese = platform::chinese_texts();
  const auto pick = [chinese](const Text& t) { return chinese ? t.zh : t.en; };
  Settings s = out;
  int* fields[] = {&s.max_fingers, &s.enroll_nums, &s.max_chars, &s.con_enroll, &s.safe_level,
                   &s.area_lmt,    &s.movexy,      &s.cut_method, &s.invalid_var};
  const auto& rules = edit_rules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const EditRule& rule = rules[i];
    const auto found = values.edits.find(rule.id);
    // A rule with no entry in values.edits is parsed as empty text, which fails as not an integer.
    const std::string text = found == values.edits.end() ? std::string() : found->second;
    const char* begin = text.c_str();
    while (*begin == ' ') ++begin;
    char* end = nullptr;
    errno = 0;
    // Leading and trailing spaces are allowed, but other trailing characters are not: " 42 " gives
    // 42, "4x" stops at 'x' and fails, and empty text leaves end at begin and fails.
    const long v = std::strtol(begin, &end, 10);
    while (end && *end == ' ') ++end;
    // errno catches overflow of long itself, and the INT bounds catch values that fit a long but
    // not an int, so "3000000000" fails here whatever the width of long.
    const bool integer = end != begin && *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX;
    if (!integer) {
      // Non-numeric text on a ranged rule reports the range rather than "not an integer", so the
      // message shows the valid bounds.
      if (rule.ranged) return format(pick(text::kOutOfRange), rule.label, rule.min, rule.max);
      return format(pick(text::kNotAnInteger), rule.label);
    }
    if (rule.ranged && (v < rule.min || v > rule.max))
      return format(pick(text::kOutOfRange), rule.label, rule.min, rule.max);
    *fields[i] = static_cast<int>(v);
  }
  // The folder and the check boxes are taken as given; init_alg_set checks the folder afterwards.
  s.template_folder = values.template_folder;
  s.once = values.once;
  s.leave_check = values.leave_check;
  s.save_imgs = values.save_imgs;
  s.judge_ex = values.judge_ex;
  out = s;
  return std::nullopt;
}

// Maps control ids to enabled states from the switches, the device kind, calibration and whether
// the settings are applied. Example: a Ra5131a with main on, calibrated and not applied enables
// capture and the edits, but not the finger boxes, Search or FinishAlg.
std::map<int, bool> enabling(const EnableState& state) {
  const Switches& sw = state.sw;
  const bool not_ve = state.kind != DeviceKind::Ve5111a;
  std::map<int, bool> m;
  m[kOpen] = sw.open;
  m[kClose] = sw.close;
  m[kCancel] = sw.cancel;
  m[kInitAlgSet] = sw.main;
  m[kCalibrate] = sw.main && not_ve;
  if (not_ve) {
    // Other kinds need a calibration before capturing; the Ve5111a needs only the main switch.
    m[kConGetImg] = m[kOnce] = m[kJudgeFingerEx] = sw.main && state.calibrated;
  } else {
    m[kConGetImg] = m[kOnce] = sw.main;
  }
  m[kLeaveCheck] = m[kSaveImgs] = sw.main;
  // These depend only on the kind, not on whether a device is open, so their handlers check
  // handle_ themselves.
  m[kJudgeAdjData] = m[kNoGlueBlock] = m[kHaveGlueBlock] = not_ve;
  // The finger boxes and Search need applied settings, while the edits need them unapplied, so the
  // two sets are never enabled together; init_alg_set and finish_alg switch between them.
  const bool fingers = sw.main && state.calibrated && state.applied;
  for (int id = kFirstFingerBox; id <= kLastFingerBox; ++id) m[id] = fingers;
  m[kFinishAlg] = m[kSearch] = fingers;
  const bool edits = sw.main && state.calibrated && !state.applied;
  // kMaxFingers and kMaxChars are absent from this map, so apply_enabling never touches them.
  for (int id : {kEnrollNums, kConEnroll, kSafeLevel, kAreaLmt, kMoveXy, kCutMethod, kInvalidVar, kTemplatePath})
    m[id] = edits;
  return m;
}

// program_folder_ gets a trailing '/', and the template folder starts at its default before any
// edit is read.
Controller::Controller(std::string program_folder, Events events)
    : program_folder_(with_separator(std::move(program_folder))),
      events_(std::move(events)),
      chinese_(platform::chinese_texts()) {
  settings_.template_folder = default_template_folder();
}

// shutdown runs before the handle is closed, in the same order as close_device.
Controller::~Controller() {
  shutdown();
  if (handle_) QVH_CloseDevice(handle_);
}

void Controller::message(const std::string& text, const Text& caption) {
  platform::message_box(text, tr(caption));
}

// Without a console callback each line goes to stdout and is flushed at once, so it shows while a
// long operation runs.
void Controller::console(const std::string& line) {
  if (events_.console) {
    events_.console(line);
  } else {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
}

void Controller::status(const std::string& text) {
  if (events_.status) events_.status(text);
}

Settings Controller::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// Numbers outside 1..kFingers answer false without taking the lock; flags_ is indexed by finger -
// 1.
bool Controller::enrolled(int finger) const {
  if (finger < 1 || finger > kFingers) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_[finger - 1] != 0;
}

std::map<int, bool> Controller::enabled_controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabling({switches_, kind_, calibrated_, applied_});
}

// The lock is released before update_enabling because that calls enabled_controls, which takes the
// same non-recursive mutex and would deadlock if it were still held.
void Controller::set_switches(Switches sw) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switches_ = sw;
  }
  update_enabling();
}

void Controller::update_enabling() {
  if (events_.enabling) events_.enabling(enabled_controls());
}

std::string Controller::finger_name(int finger) const {
  if (finger < 1 || finger > kFingers) return std::string();
  return tr(text::kFingerNames[finger - 1]);
}

// These names read the settings under the lock, so they must not be built while mutex_ is held.
// Finger 3 in folder "t" gives "t/3.mbx", and sample 5 of that finger gives "t/3_5.bmp".
std::string Controller::template_file(int finger) const {
  return with_separator(settings().template_folder) + std::to_string(finger) + ".mbx";
}

std::string Controller::sample_file(int finger, int sample) const {
  return with_separator(settings().template_folder) + std::to_string(finger) + "_" + std::to_string(sample) + ".bmp";
}

std::string Controller::flags_file() const { return with_separator(settings().template_folder) + "FID.txt"; }

// Copies the flags under the lock and releases it before calling flags_file, which locks again.
// One byte is written per finger; on failure the path goes to failed_path when one is given.
bool Controller::write_flags(std::string* failed_path) {
  std::array<uint8_t, kFingers> flags;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flags = flags_;
  }
  const std::string path = flags_file();
  if (platform::write_whole_file(path, std::span<const uint8_t>(flags))) return true;
  if (failed_path) *failed_path = path;
  return false;
}

// Any previous handle is closed and the captures kept for have_glue_block are dropped before the
// new open, so a failed open leaves no device.
void Controller::open_device() {
  if (busy()) return;
  if (handle_) QVH_CloseDevice(handle_);
  handle_ = nullptr;
  have_adj_data0_ = false;
  void* h = nullptr;
  if (QVH_OpenDevice(0, &h) != 0 || !h) {
    message(tr(text::kOpenFailed), text::kWarning);
    return;
  }
  handle_ = h;
  uint8_t info[TDEVINFO_SIZE] = {};
  if (QVH_GetDevInfo(handle_, info) != 0) {
    message(tr(text::kDevInfoFailed), text::kProgram);
    return;
  }
  const std::string sn = field_text(info + TDEVINFO_SN, TDEVINFO_SN_LEN);
  const std::string ver = field_text(info + TDEVINFO_VER, TDEVINFO_VER_LEN);
  if (events_.device_line) events_.device_line(format(tr(text::kDeviceLine).c_str(), sn.c_str(), ver.c_str()));
  message(tr(text::kOpenOk), text::kInformation);
  // kind_ comes from the version text, and from here on it decides which controls enabling turns
  // on.
  kind_ = device_kind_of(ver);
  set_switches({false, true, false, true});
}

void Controller::close_device() {
  shutdown();
  if (handle_) QVH_CloseDevice(handle_);
  handle_ = nullptr;
  have_adj_data0_ = false;
  if (events_.device_line) events_.device_line(tr(text::kDeviceClosed));
  // Clearing calibrated_ means a reopened device must be calibrated again before capture or the
  // fingers unlock, except for the Ve5111a's capture.
  calibrated_ = false;
  set_switches({true, false, false, false});
}

void Controller::calibrate() {
  if (busy()) return;
  if (!handle_) {
    message(tr(text::kOpenFirstCalibrate), text::kProgram);
    return;
  }
  // The module answers with its whole stored record; the frame is its first 6,912 bytes.
  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE, 0);
  // Each call reads the record anew from the module; a nonzero return stops here and leaves
  // calibrated_ unchanged.
  const int r = QVH_RA5131A_GetAdjustImg(handle_, record.data());
  console(format("GetAdjImg. ret=%d\n", r));
  if (r != 0) {
    message(tr(text::kAdjImgFailed), text::kProgram);
    return;
  }
  console("rud_fps_saveadjust/2 .\n");
  rud_fps_saveadjust(record.data());
  // The second load gets a frame-sized buffer with every byte 0xFF, passed with 0 and a null
  // pointer.
  const std::vector<uint8_t> no_gain(MP_FRAME_SIZE, 0xFF);
  rud_fps_saveadjust2(no_gain.data(), 0, nullptr);
  message(tr(text::kAdjustOk), text::kProgram);
  // Only a successful read sets calibrated_, which unlocks capture and the edits in enabling.
  calibrated_ = true;
  update_enabling();
}

void Controller::judge_adj_data() {
  if (busy()) return;
  if (!handle_) {
    message(tr(text::kOpenFirst), text::kProgram);
    return;
  }
  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE, 0);
  const int r = QVH_RA5131A_GetAdjustImg(handle_, record.data());
  console(format("GetAdjImg. ret=%d\n", r));
  // Reports only: it tells a module with no stored calibration apart from a failed read, and it
  // changes no state.
  if (r == QVH_NO_CALIB_DATA) {
    message(tr(text::kNoAdjImg), text::kProgram);
  } else if (r != 0) {
    message(tr(text::kGetAdjImgFailed), text::kProgram);
  } else {
    message(tr(text::kGetAdjImgOk), text::kProgram);
  }
}

void Controller::init_alg_set(const ControlValues& values) {
  if (busy()) return;
  // Works on a copy: settings_ changes only after the numbers and the folder pass, so a rejected
  // click leaves the old settings in force.
  Settings s = settings();
  if (const auto error = read_controls(values, s)) {
    message(*error, text::kProgram);
    return;
  }
  if (s.template_folder.empty()) {
    message(tr(text::kSetPathFirst), text::kProgram);
    return;
  }
  std::error_code ec;
  if (!fs::is_directory(s.template_folder, ec)) {
    // A missing folder is created only when it is the default one. The separators are normalised
    // so that "x" and "x/" compare equal; any other missing folder is refused.
    const bool is_default = with_separator(s.template_folder) == with_separator(default_template_folder());
    if (!is_default || !fs::create_directories(s.template_folder, ec) || !fs::is_directory(s.template_folder, ec)) {
      message(tr(text::kPathNotExist), text::kProgram);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = s;
  }
  rud_fps_set_template(s.max_fingers, s.enroll_nums, s.max_chars, s.con_enroll);
  // The settings reach the algorithm here, before the flags file is handled. A later flags failure
  // therefore still leaves them applied to the algorithm, while applied_ stays false.
  rud_fps_set_sensor_area(s.area_lmt, 50, 60, 60, s.invalid_var, s.movexy, s.cut_method);
  message(tr(text::kSetOk), text::kProgram);

  const std::string fid = flags_file();
  std::array<uint8_t, kFingers> flags{};
  // An existing FID.txt supplies the enrolled flags; otherwise the current in-memory flags are
  // written to create it. An error from exists counts as the file being absent.
  if (fs::exists(fid, ec)) {
    if (!read_flags(fid, flags)) {
      message(format(tr(text::kReadFailed).c_str(), fid.c_str()), text::kProgram);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    flags_ = flags;
  } else {
    std::string failed;
    if (!write_flags(&failed)) {
      message(format(tr(text::kWriteFailed).c_str(), failed.c_str()), text::kProgram);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    flags = flags_;
  }
  if (events_.finger_box)
    for (int f = 1; f <= kFingers; ++f) events_.finger_box(f, flags[f - 1] != 0);
  // Only after the boxes show the flags does applied_ switch the dialog from editing to enrolling.
  applied_ = true;
  update_enabling();
}

// The flags are saved before applied_ is cleared, so a failed write keeps the finger boxes
// enabled.
void Controller::finish_alg() {
  if (busy()) return;
  std::string failed;
  if (!write_flags(&failed)) {
    message(format(tr(text::kWriteFailed).c_str(), failed.c_str()), text::kProgram);
    return;
  }
  message(tr(text::kFinished), text::kProgram);
  applied_ = false;
  update_enabling();
}

void Controller::no_glue_block() {
  if (busy()) return;
  if (!handle_) {
    message(tr(text::kOpenFirst), text::kProgram);
    return;
  }
  // Cleared first, so any failure below leaves have_glue_block refusing to build a record.
  have_adj_data0_ = false;
  std::vector<uint8_t> data0(MP_ADJ_DATA0_SIZE, 0);
  int len = 0;
  int r = QVH_RA5131A_T_GetAdjData0(handle_, data0.data(), &len);
  console(format("T_GetAdjData0. ret=%d\n", r));
  if (r != 0) {
    message(tr(text::kSetLmt0Failed), text::kProgram);
    return;
  }
  const auto samples = host_samples(&data0[MP_REG_SAMPLES_OFFSET]);
  uint16_t out[FPQ_ADJUST_OUTPUTS] = {};
  const uint8_t check = rud_get_adjustdata(MP_FRAME_ROWS, MP_FRAME_COLS, data0.data(), samples.data(), out);
  console(format(tr(text::kAdjustDataLine).c_str(), check, out[FPQ_ADJUST_LMT0]));
  r = QVH_RA5131A_T_SetLmt0(handle_, out[FPQ_ADJUST_LMT0]);
  console(format("T_SetLmt0. ret=%d, Lmt0=%d\n", r, out[FPQ_ADJUST_LMT0]));
  // LMT0 is sent either way; a capture that failed the register check is no successful step.
  if (r != 0 || check == FPQ_ADJUST_FAIL) {
    message(tr(text::kSetLmt0Failed), text::kProgram);
    return;
  }
  // Only the frame part of the capture and its samples are kept, for have_glue_block to combine
  // with the glue-block capture.
  adj_data0_.assign(data0.begin(), data0.begin() + MP_FRAME_SIZE);
  samples0_ = samples;
  have_adj_data0_ = true;
  message(tr(text::kLmt0Success), text::kProgram);
}

void Controller::have_glue_block() {
  if (busy()) return;
  if (!handle_) {
    message(tr(text::kOpenFirst), text::kProgram);
    return;
  }
  // The record is built from the capture without glue block: without it the module's stored
  // calibration would be overwritten with an empty frame.
  if (!have_adj_data0_) {
    console(tr(text::kNoAdjData0Line));
    message(tr(text::kSetAdjData1Failed), text::kProgram);
    return;
  }
  std::vector<uint8_t> data1(MP_ADJ_DATA1_SIZE, 0);
  int len = 0;
  int r = QVH_RA5131A_T_GetAdjData1(handle_, data1.data(), &len);
  console(format("T_GetAdjData1. ret=%d\n", r));
  if (r != 0) {
    message(tr(text::kSetAdjData1Failed), text::kProgram);
    return;
  }
  const auto samples1 = host_samples(&data1[MP_REG_SAMPLES_OFFSET]);
  uint16_t count = 0, lmt1 = 0;
  uint8_t defects[FPQ_DEFECT_LIST_BYTES] = {};
  // Takes the kept frame and the new one with both sample sets, and fills count, the defect list
  // and lmt1; the last argument points into data1 at MP_OTP_OFFSET.
  const uint16_t q = rud_finger_quality_judge(MP_FRAME_ROWS, MP_FRAME_COLS, adj_data0_.data(), data1.data(),
                                              samples0_.data(), samples1.data(), &count, defects, &lmt1,
                                              &data1[MP_OTP_OFFSET]);
  console(format("rud_finger_quality_judge. ret=0x%04X.\n", q));
  if (q != QJ_OK) {
    message(tr(text::kSetAdjData1Failed), text::kProgram);
    return;
  }
  // The record holds the kept frame, then the defect count, the defect entries and lmt1, each
  // 16-bit value written with mp_put_u16be at its CALIB_RECORD_ offset.
  std::vector<uint8_t> record(CALIB_RECORD_SIZE, 0);
  std::copy(adj_data0_.begin(), adj_data0_.end(), record.begin());
  mp_put_u16be(&record[CALIB_RECORD_DEFECT_COUNT], count);
  // Entries past the count stay zero.
  const std::size_t listed = std::min<std::size_t>(count, CALIB_RECORD_DEFECT_ENTRIES_SIZE / 2);
  std::copy_n(defects, 2 * listed, record.begin() + CALIB_RECORD_DEFECT_ENTRIES);
  mp_put_u16be(&record[CALIB_RECORD_THRESHOLD], lmt1);
  r = QVH_RA5131A_T_SetAdjData1(handle_, record.data(), static_cast<int>(record.size()));
  console(format(tr(text::kSetAdjData1Line).c_str(), r, lmt1, count));
  message(tr(r == 0 ? text::kAdjData1Success : text::kSetAdjData1Failed), text::kProgram);
}

void Controller::save_imgs_changed(bool ticked) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.save_imgs = ticked;
  }
  std::error_code ec;
  // Ticking creates image_folder() when it is missing, and errors are ignored; unticking removes
  // nothing.
  if (ticked && !fs::is_directory(image_folder(), ec)) fs::create_directories(image_folder(), ec);
}

// Expects a finger in 1..kFingers; finger_box checks that range before calling.
void Controller::delete_finger(int finger) {
  std::error_code ec;
  fs::remove(template_file(finger), ec);
  console(format(tr(text::kDeletedLine).c_str(), finger, kYesCode));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is cleared before the flags file is written. A failed write is reported, but the
    // deletion goes on.
    flags_[finger - 1] = 0;
  }
  std::string failed;
  if (!write_flags(&failed)) message(format(tr(text::kWriteFailed).c_str(), failed.c_str()), text::kProgram);
  // Every sample image an enrollment may have written.
  for (int n = 1; n <= kMaxEnrollNums; ++n) fs::remove(sample_file(finger, n), ec);
}

// After the prompts the box is set from the stored flag, not from the click, so answering No
// undoes whatever tick or untick the click made.
void Controller::finger_box(int finger, bool checked, const ControlValues& values) {
  if (finger < 1 || finger > kFingers || busy()) return;
  const bool flag = enrolled(finger);
  // The logged id is the box's control id: finger 3 logs kFirstFingerBox + 2.
  console(format("uID=%d, nFgID=%d, bCK=%d, gbCK=%d\n", kFirstFingerBox + finger - 1, finger, checked ? 1 : 0,
                 flag ? 1 : 0));
  if (flag) {
    if (platform::message_box(tr(text::kAskDelete), tr(text::kProgram), platform::Buttons::YesNo,
                              platform::Icon::Exclamation) == platform::Answer::Yes)
      delete_finger(finger);
  } else if (platform::message_box(tr(text::kAskEnroll), tr(text::kInformation), platform::Buttons::YesNo,
                                   platform::Icon::Information) == platform::Answer::Yes) {
    console(format(tr(text::kStartEnrollLine).c_str(), finger));
    start_enroll(finger, values);
  }
  if (events_.finger_box) events_.finger_box(finger, enrolled(finger));
}

}  // namespace sensorbench
