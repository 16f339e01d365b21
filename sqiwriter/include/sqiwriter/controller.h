// SqiWriter's main dialog without its window: the settings in "SqiWriter.ini", the chosen image
// files, the burn mode and the enabling of the buttons, the numbered log, the two burns on a
// worker thread, and the hidden erase command. No toolkit types: the view shows what this holds
// and passes the user's actions in.
//
// Boxes (the power-cycle prompts and the success box included) go through platform::message_box,
// which a dialog program shows on its window's thread while the worker waits; file choosers
// through platform::choose_file; waits through the platform clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sqiwriter/device_calls.h"

namespace sqiwriter {

inline constexpr const char* kIniFile = "SqiWriter.ini";
inline constexpr const char* kIniSection = "SqiWriter_Setting";
inline constexpr const char* kCarrierFile = "WriteSQI.dat";
// Settings paths are read into 260-character fields.
inline constexpr std::size_t kMaxIniPath = 259;

// The retries of mode 0: attempts, and after how many failed ones the user is asked to
// power-cycle the device.
inline constexpr int kKeyOpenAttempts = 17;
inline constexpr int kKeyOpenPromptAfter = 8;
inline constexpr int kChipOpenAttempts = 14;
inline constexpr int kChipOpenPromptAfter = 5;
inline constexpr uint32_t kOpenRetryMs = 700;
inline constexpr uint32_t kSettleMs = 1000;
// The block the erase command's fallback sends.
inline constexpr int kEraseBlockSize = 128;
// The channels of VeskAPIEx the erase command tries: USB, then the removable disk.
inline constexpr int kChannelUsb = 0;
inline constexpr int kChannelUDisk = 2;
// TokenDev's result when a pass-through phase failed: the key took no part or went away.
inline constexpr int kTransportFailed = 8;

struct Settings {
  int burn_mode = 1;
  std::string inner;
  std::string outer;
  bool inner_check = false;
  bool outer_check = false;
};

Settings load_settings(const std::string& ini);
// Writes the five keys in the order BurnMode, InnerFlash, OuterFlash, InnerCheck, OuterCheck.
bool save_settings(const std::string& ini, const Settings& settings);

// A burn-data file read whole for burning; nullopt when it does not open or is not a whole
// burn-data file (magic, cells and records inside the file up to the terminator).
std::optional<std::vector<uint8_t>> load_dat_file(const std::string& path);

class Controller {
 public:
  struct Events {
    // A numbered line was added to the log (from the worker thread too).
    std::function<void(const std::string& line)> log;
    // The log was emptied (on the dialog's thread).
    std::function<void()> log_cleared;
    // The enabling changed (from the worker thread too).
    std::function<void()> state_changed;
  };

  // `program_folder` holds SqiWriter.ini; `working_folder` WriteSQI.dat.
  Controller(DeviceCalls calls, std::string program_folder, std::string working_folder, Events events);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Start-up: loads the settings and sets the enabling from them.
  void init();

  // ---- What the controls show ----
  int burn_mode() const { return settings_.burn_mode; }
  const std::string& inner_path() const { return settings_.inner; }
  const std::string& outer_path() const { return settings_.outer; }
  bool inner_check() const { return settings_.inner_check; }
  bool outer_check() const { return settings_.outer_check; }
  void set_inner_check(bool on) { settings_.inner_check = on; }
  void set_outer_check(bool on) { settings_.outer_check = on; }

  bool running() const { return running_; }
  bool burn_enabled() const { return burn_button_ && !running_; }
  bool browse_enabled() const { return !running_; }
  bool erase_visible() const { return erase_shown_; }
  bool erase_enabled() const { return !running_; }
  // The dialog closes only while no burn runs.
  bool can_close() const { return !running_; }

  // The log as the list shows it.
  std::vector<std::string> log() const;

  // ---- Actions ----
  // "DAT" beside the internal (true) or external image path.
  void browse(bool internal);
  // What browsing does with a chosen path.
  void choose(bool internal, const std::string& path);
  // "一键烧写": true when a burn started on the worker thread.
  bool start_burn();
  // "擦除标志", on the dialog's thread.
  void clear_erase_flag();
  // Ctrl+1: shows or hides the erase button; ignored while a burn runs.
  void toggle_erase_button();
  // Ctrl+Alt+B with OK: the new mode, saved at once.
  void choose_mode(int mode);
  // Ctrl+Alt+H.
  void show_help() const;
  // "退出" and the close box: the settings are saved; false (nothing done) while a burn runs.
  bool exit();
  // Waits for the worker to end.
  void join();

 private:
  struct Job {
    int mode;
    Settings settings;
    std::string carrier;
  };

  // A file is chosen for an image when its path is set (by the settings or by browsing).
  bool inner_chosen() const { return !settings_.inner.empty(); }
  bool outer_chosen() const { return !settings_.outer.empty(); }
  void log_line(const std::string& text);
  void clear_log();
  void update_burn_button();
  void changed();
  void finish();
  // The success box, then finish(): the burn ends once the user has seen it.
  void finish_with_success_box();
  void burn_through_key_device(const Job& job);
  void burn_through_devlink(const Job& job);
  // One attempt after the other, `kOpenRetryMs` apart, with the power-cycle prompt after
  // `prompt_after` failed ones; true when one opened `*handle`.
  bool reopen(bool key, int attempts, int prompt_after, const char* prompt, void** handle);
  // Mode 0's burns into internal flash: QV_UpDate with the run flag, its line, the handle closed
  // (and said so after a success); true when it was burnt.
  bool burn_and_close(void* qv, const std::vector<uint8_t>& image, const char* failed, const char* done);
  // TokenDev's update command, which clears the key's download flag, then the key closed. A key
  // that went away before answering is told apart from one that refused.
  enum class FlagClear { kCleared, kNoAnswer, kFailed };
  FlagClear clear_flag_and_close(void* key);

  DeviceCalls calls_;
  std::string ini_;
  std::string carrier_;
  Events events_;
  Settings settings_;
  bool burn_button_ = false;
  bool erase_shown_ = false;
  std::atomic<bool> running_{false};
  std::thread worker_;
  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace sqiwriter
