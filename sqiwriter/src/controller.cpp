/*
 * Turns the user's actions into settings kept in the ini file and into burns run on a worker
 * thread. Settings come from load_settings, and update_burn_button derives the burn button's
 * enabling from them. start_burn checks the mode's inputs and copies the settings into a Job, so
 * the worker never reads settings_ while the dialog edits it. Both burn routines and
 * clear_erase_flag report through log_line, whose numbered lines reach the view through Events.
 * Every exit path of a burn must end in finish(), or running_ stays true and the dialog can
 * neither burn nor close.
 */
#include "sqiwriter/controller.h"

#include <array>
#include <cstdio>

#include <unistd.h>

#include "format.h"
#include "formatted_dat.h"
#include "platform/clock.h"
#include "platform/file_bytes.h"
#include "platform/ini_file.h"
#include "platform/prompt.h"
#include "platform/regular_file.h"
#include "sqiwriter/texts.h"

namespace sqiwriter {
namespace {

using platform::Buttons;
using platform::Icon;

constexpr const char* kKeyBurnMode = "BurnMode";
constexpr const char* kKeyInner = "InnerFlash";
constexpr const char* kKeyOuter = "OuterFlash";
constexpr const char* kKeyInnerCheck = "InnerCheck";
constexpr const char* kKeyOuterCheck = "OuterCheck";

// Appends '/' unless the folder is empty or already ends in either separator: "/opt/sq" gives
// "/opt/sq/", while "" stays "" so the file name is used as a relative path.
std::string with_separator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

}  // namespace

Settings load_settings(const std::string& ini) {
  Settings s;
  s.burn_mode = platform::ini_read_int(ini, kIniSection, kKeyBurnMode, 1);
  // Paths are cut to kMaxIniPath characters, so a 300-character entry keeps its first 259.
  s.inner = platform::ini_read_string(ini, kIniSection, kKeyInner, "").substr(0, kMaxIniPath);
  s.outer = platform::ini_read_string(ini, kIniSection, kKeyOuter, "").substr(0, kMaxIniPath);
  // Any non-zero stored value, such as 2 or -1, counts as checked.
  s.inner_check = platform::ini_read_int(ini, kIniSection, kKeyInnerCheck, 0) != 0;
  s.outer_check = platform::ini_read_int(ini, kIniSection, kKeyOuterCheck, 0) != 0;
  return s;
}

bool save_settings(const std::string& ini, const Settings& s) {
  // Each later write puts its call before `&& ok`, so it runs even after an earlier failure; the
  // result is true only when all five writes succeeded.
  bool ok = platform::ini_write_string(ini, kIniSection, kKeyBurnMode, format("%d", s.burn_mode));
  ok = platform::ini_write_string(ini, kIniSection, kKeyInner, s.inner) && ok;
  ok = platform::ini_write_string(ini, kIniSection, kKeyOuter, s.outer) && ok;
  ok = platform::ini_write_string(ini, kIniSection, kKeyInnerCheck, format("%d", s.inner_check ? 1 : 0)) && ok;
  return platform::ini_write_string(ini, kIniSection, kKeyOuterCheck, format("%d", s.outer_check ? 1 : 0)) && ok;
}

std::optional<std::vector<uint8_t>> load_dat_file(const std::string& path) {
  // An empty path fails here without touching the file system.
  if (path.empty()) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = platform::read_file_bytes(path);
  // The file must parse as burn data, but the caller gets the whole raw bytes rather than the
  // parsed records.
  if (!bytes || !formatted_dat::read(*bytes).ok()) return std::nullopt;
  return bytes;
}

// Both paths are built once here: a program folder of "/home/u" gives "/home/u/SqiWriter.ini".
Controller::Controller(DeviceCalls calls, std::string program_folder, std::string working_folder, Events events)
    : calls_(calls),
      ini_(with_separator(std::move(program_folder)) + kIniFile),
      carrier_(with_separator(std::move(working_folder)) + kCarrierFile),
      events_(std::move(events)) {}

// Joining here keeps the worker from running on after the object its lambda captured as `this` is
// gone.
Controller::~Controller() { join(); }

void Controller::init() {
  erase_shown_ = false;
  settings_ = load_settings(ini_);
  update_burn_button();
}

std::vector<std::string> Controller::log() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  // Returns a copy taken under the lock, so the worker can append while the view reads it.
  return log_;
}

void Controller::log_line(const std::string& text) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    // The number is the count before this line is appended, at least two digits: the first line is
    // "00.", the third "02.", and the hundred-and-first "100.".
    line = format("%02d.", static_cast<int>(log_.size())) + text;
    log_.push_back(line);
  }
  // The event fires outside the lock, so a handler that calls log() does not block on the
  // non-recursive mutex.
  if (events_.log) events_.log(line);
}

void Controller::clear_log() {
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.clear();
  }
  if (events_.log_cleared) events_.log_cleared();
}

void Controller::changed() {
  if (events_.state_changed) events_.state_changed();
}

void Controller::update_burn_button() {
  const int mode = settings_.burn_mode;
  // Mode 0 needs both images and mode 1 needs either one; any other mode value leaves the button
  // disabled. The check boxes are not looked at here; start_burn weighs them.
  burn_button_ = (mode == 0 && inner_chosen() && outer_chosen()) || (mode == 1 && (inner_chosen() || outer_chosen()));
}

void Controller::browse(bool internal) {
  const std::string path = platform::choose_file(text::kBrowse, text::kDatFilter);
  // An empty result means the chooser was cancelled, so the settings stay as they were.
  if (!path.empty()) choose(internal, path);
}

void Controller::choose(bool internal, const std::string& path) {
  // Only a regular file is a file to burn: a pipe or a device by that name is not waited on.
  const int fd = platform::open_regular_file(path);
  // The descriptor only proves that the path opens as a regular file; it is closed at once, and
  // the path itself is what gets stored.
  if (fd < 0) {
    platform::message_box(text::kInvalidPath, text::kAppTitle);
    return;
  }
  ::close(fd);
  (internal ? settings_.inner : settings_.outer) = path;
  update_burn_button();
  changed();
}

bool Controller::start_burn() {
  // Repeats the view's enabling rule, so a burn cannot start twice or without chosen images.
  if (running_ || !burn_button_) return false;
  clear_log();
  log_line(text::kChecking);
  Job job{settings_.burn_mode, settings_, carrier_};
  void (Controller::*burn)(const Job&) = nullptr;
  if (job.mode == 0) {
    // These checks log their error and leave the burn not started, which returns false below.
    if (!inner_chosen()) log_line(text::kNoBurnData);
    else if (!outer_chosen()) log_line(text::kNoSqiData);
    else burn = &Controller::burn_through_key_device;
  } else if (job.mode == 1) {
    if ((job.settings.inner_check && inner_chosen()) || (job.settings.outer_check && outer_chosen()))
      burn = &Controller::burn_through_devlink;
    else
      log_line(text::kNothingChosen);
  }
  if (!burn) return false;
  // A previous burn has already called finish() by now, so this join only waits for that thread to
  // return.
  if (worker_.joinable()) worker_.join();
  // running_ is set before the thread exists, so the view disables its controls before the
  // worker's first log line.
  running_ = true;
  changed();
  // The job is captured by value, so the worker keeps its own settings and carrier path.
  worker_ = std::thread([this, burn, job] { (this->*burn)(job); });
  return true;
}

void Controller::finish() {
  running_ = false;
  changed();
}

void Controller::finish_with_success_box() {
  // The box waits for the window's thread, so the burn still counts as running while it shows:
  // a window that could close or start another burn now would join this worker and wait for it
  // forever.
  platform::message_box(text::kDone, text::kInfoTitle, Buttons::Ok, Icon::Exclamation);
  finish();
}

// With 17 attempts and a prompt after 8: attempts 1 to 8 fail, the box shows, then attempts 9 to
// 17 follow. No sleep comes after the last attempt.
bool Controller::reopen(bool key, int attempts, int prompt_after, const char* prompt, void** handle) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    void* h = nullptr;  // every attempt starts from an empty handle
    // The two libraries signal success differently: nk_open returns 1, qv_open returns 0.
    const bool opened = key ? calls_.nk_open(0, &h) == 1 : calls_.qv_open(0, &h) == 0;
    if (opened && h) {
      *handle = h;
      return true;
    }
    if (attempt == attempts) break;
    if (attempt == prompt_after) platform::message_box(prompt, text::kInfoTitle, Buttons::Ok, Icon::Exclamation);
    platform::sleep_ms(kOpenRetryMs);
  }
  return false;
}

bool Controller::burn_and_close(void* qv, const std::vector<uint8_t>& image, const char* failed, const char* done) {
  // The run flag 1 makes the chip start the burnt image; the size is narrowed to 32 bits.
  const bool burnt = calls_.qv_update(qv, 1, image.data(), static_cast<uint32_t>(image.size())) == 0;
  log_line(burnt ? done : failed);
  // The handle is closed whether or not the burn succeeded; the closing line is logged only after
  // a success.
  calls_.qv_close(qv);
  if (burnt) log_line(text::kQvClosed);
  return burnt;
}

Controller::FlagClear Controller::clear_flag_and_close(void* key) {
  const int cleared = calls_.nk_update(key);
  // The key is closed before its result is examined, so none of the three outcomes leaves it open.
  calls_.nk_close(key);
  if (cleared == kTransportFailed) return FlagClear::kNoAnswer;
  return cleared == 0 ? FlagClear::kCleared : FlagClear::kFailed;
}

void Controller::burn_through_key_device(const Job& job) {
  auto fail = [this](const char* line) {
    log_line(line);
    finish();
  };
  // 1. The carrier program, burnt with the run flag: the chip restarts running it.
  log_line(text::kCarrierStart);
  std::optional<std::vector<uint8_t>> data = load_dat_file(job.carrier);
  if (!data) return fail(text::kCarrierReadFailed);
  log_line(text::kCarrierRead);
  void* qv = nullptr;
  // Unlike the later reopen, this open is tried once only.
  if (calls_.qv_open(0, &qv) != 0 || !qv) return fail(text::kQvOpenFailed);
  log_line(text::kQvOpened);
  // burn_and_close has already logged the failure line, so only finish() remains to do.
  if (!burn_and_close(qv, *data, text::kCarrierBurnFailed, text::kCarrierBurnt)) return finish();
  log_line(text::kRestarting);
  platform::sleep_ms(kSettleMs);

  // 2. The SQI image through the key the carrier presents.
  log_line(text::kSqiStart);
  log_line(text::kNkTrying);
  void* key = nullptr;
  if (!reopen(true, kKeyOpenAttempts, kKeyOpenPromptAfter, text::kNkPrompt, &key)) return fail(text::kNkOpenFailed);
  log_line(text::kNkOpened);
  log_line(text::kSqiDownload);
  // The external image goes in as its path, not as loaded bytes, and the settle wait happens
  // whatever the result.
  const int written = calls_.nk_format_cd(key, job.settings.outer.c_str());
  platform::sleep_ms(kSettleMs);
  if (written != 0) {
    log_line(text::kSqiDownloadFailed);
    // On success the key is closed later, by clear_flag_and_close.
    calls_.nk_close(key);
    return finish();
  }
  log_line(text::kSqiDownloaded);
  log_line(text::kFlagClearing);
  switch (clear_flag_and_close(key)) {
    case FlagClear::kCleared: log_line(text::kFlagCleared); break;
    // A key that does not answer is expected to be restarting, so the burn goes on to stage 3.
    case FlagClear::kNoAnswer: log_line(text::kFlagNoAnswer); break;
    case FlagClear::kFailed: return fail(text::kFlagClearFailed);
  }

  // 3. The program into the internal flash, once the chip is back in update mode.
  log_line(text::kProgramStart);
  // The internal image is read before the chip is reopened, so a bad file fails without the
  // retries and prompts.
  data = load_dat_file(job.settings.inner);
  if (!data) return fail(text::kProgramReadFailed);
  log_line(text::kProgramRead);
  log_line(text::kQvTrying);
  // reopen writes qv only on success, so the handle closed in stage 1 is never reused.
  if (!reopen(false, kChipOpenAttempts, kChipOpenPromptAfter, text::kQvPrompt, &qv)) return fail(text::kQvReopenFailed);
  log_line(text::kQvReopened);
  log_line(text::kProgramBurning);
  if (!burn_and_close(qv, *data, text::kProgramBurnFailed, text::kProgramBurnt)) return finish();
  platform::sleep_ms(kSettleMs);
  log_line(text::kSuccess);
  finish_with_success_box();
}

void Controller::burn_through_devlink(const Job& job) {
  void* qv = nullptr;
  // Captures qv by reference, so a handle opened later in the burn is closed on any failure.
  auto fail = [&](const char* line) {
    log_line(line);
    if (qv) calls_.qv_close(qv);
    finish();
  };
  log_line(text::kOpenQv);
  if (calls_.qv_open(0, &qv) != 0 || !qv) {
    // Clears whatever a failed open left in qv, so fail() does not close it.
    qv = nullptr;
    return fail(text::kQvOpenFailed);
  }
  log_line(text::kQvOpened);
  if (job.settings.outer_check) {
    log_line(text::kOuterStart);
    // An empty path with the box checked is logged and skipped; start_burn already ensured that
    // some checked image has a path.
    if (job.settings.outer.empty()) {
      log_line(text::kNoOuterData);
    } else {
      const std::optional<std::vector<uint8_t>> data = load_dat_file(job.settings.outer);
      if (!data) return fail(text::kOuterReadFailed);
      log_line(text::kOuterRead);
      if (calls_.qv_write_sqi(qv, data->data(), static_cast<uint32_t>(data->size())) != 0)
        return fail(text::kOuterWriteFailed);
      log_line(text::kOuterWritten);
    }
  }
  if (job.settings.inner_check) {
    log_line(text::kInnerStart);
    // An empty internal path with its box checked makes load_dat_file fail, and the burn stops
    // here.
    const std::optional<std::vector<uint8_t>> data = load_dat_file(job.settings.inner);
    if (!data) return fail(text::kInnerReadFailed);
    log_line(text::kInnerRead);
    log_line(text::kInnerBurning);
    if (calls_.qv_update(qv, 1, data->data(), static_cast<uint32_t>(data->size())) != 0)
      return fail(text::kInnerBurnFailed);
    // Mode 1 reuses mode 0's success line for the internal burn.
    log_line(text::kProgramBurnt);
  }
  calls_.qv_close(qv);
  log_line(text::kQvClosed);
  log_line(text::kRule);
  log_line(text::kSuccess);
  finish_with_success_box();
}

// Runs synchronously on the dialog's thread; running_ is never set, so the dialog waits on each
// device call here.
void Controller::clear_erase_flag() {
  if (running_) return;
  clear_log();
  void* key = nullptr;
  // A key counts as opened only when nk_open returns 1 and also gives a handle.
  if (calls_.nk_open(0, &key) == 1 && key) {
    log_line(text::kNkOpenedForErase);
    switch (clear_flag_and_close(key)) {
      case FlagClear::kCleared:
        log_line(text::kEraseFlagCleared);
        log_line(text::kEraseDone);
        break;
      case FlagClear::kNoAnswer: log_line(text::kEraseNoAnswer); break;
      case FlagClear::kFailed: log_line(text::kEraseFlagFailed); break;
    }
    return;
  }
  log_line(text::kNkOpenFailedForErase);
  void* device = nullptr;
  auto open = [&](int channel) {
    device = nullptr;
    // A missing VeskAPIEx leaves ps_open null, so both channels fail and the command ends with the
    // protocol error.
    return calls_.ps_open && calls_.ps_open(&device, channel, 1, 1, 2, nullptr) == 0;
  };
  if (open(kChannelUsb)) {
    log_line(text::kUsbOpened);
  } else if (open(kChannelUDisk)) {
    log_line(text::kUDiskOpened);
  } else {
    log_line(text::kUnknownProtocol);
    return;
  }
  // One zeroed block of kEraseBlockSize bytes goes to sector -1, offset 0.
  std::array<uint8_t, kEraseBlockSize> zeros{};
  const int cleared = calls_.ps_flasher(device, -1, 0, zeros.data(), kEraseBlockSize);
  // The device is closed before the result is checked, so it is closed on both outcomes.
  calls_.ps_close(device);
  if (cleared != 0) {
    log_line(text::kEraseFlagFailed);
    return;
  }
  log_line(text::kEraseFlagCleared);
  log_line(text::kEraseDone);
}

void Controller::toggle_erase_button() {
  if (running_) return;
  erase_shown_ = !erase_shown_;
  changed();
}

void Controller::choose_mode(int mode) {
  // The new mode is saved immediately, and the result of the save is not checked.
  settings_.burn_mode = mode;
  update_burn_button();
  save_settings(ini_, settings_);
  changed();
}

void Controller::show_help() const { platform::message_box(text::kHelp, text::kHelpTitle); }

bool Controller::exit() {
  // While a burn runs, nothing is saved and the caller must keep the dialog open.
  if (running_) return false;
  save_settings(ini_, settings_);
  return true;
}

void Controller::join() {
  // Safe to call repeatedly: a thread that has already been joined is no longer joinable.
  if (worker_.joinable()) worker_.join();
}

}  // namespace sqiwriter
