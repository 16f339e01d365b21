// SensorBench's controller: everything the dialog does, without the dialog. It opens the module
// through SensorLink, calibrates FpMatch from the module's stored frame, applies the algorithm's
// settings, runs the two production calibration steps with FpQuality, and runs the capture,
// enrollment and search workers on one worker thread, keeping the template files.
//
// Message boxes and yes/no questions go through platform::message_box; everything else the
// dialog shows (status line, device line, counters, the display image, the finger boxes and the
// enabling of the controls) reaches the view through Events, from whichever thread changed it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sensorbench/texts.h"

namespace sensorbench {

// Control ids of the dialog.
enum Control : int {
  kOpen = 1000,
  kPicture = 1001,
  kClose = 1002,
  kCalibrate = 1003,
  kConGetImg = 1004,
  kOnce = 1005,
  kDeviceLine = 1006,
  kStatusLine = 1007,
  kCancel = 1008,
  kMaxFingers = 1009,
  kEnrollNums = 1010,
  kMaxChars = 1011,
  kConEnroll = 1012,
  kSafeLevel = 1013,
  kAreaLmt = 1014,
  kMoveXy = 1015,
  kCutMethod = 1016,
  kInitAlgSet = 1017,
  kInvalidVar = 1018,
  kFirstFingerBox = 1019,  // 1019..1028: fingers 1..10
  kLastFingerBox = 1028,
  kFinishAlg = 1029,
  kSearch = 1030,
  kTemplatePath = 1031,
  kJudgeAdjData = 1032,
  kNoGlueBlock = 1033,
  kHaveGlueBlock = 1034,
  kLeaveCheck = 1036,
  kCounters = 1037,
  kSaveImgs = 1060,
  kJudgeFingerEx = 1061,
};

inline constexpr int kFingers = 10;
inline constexpr int kMaxEnrollNums = 30;
// RA5131A frames: 64 columns by 72 rows.
inline constexpr int kRaWidth = 64;
inline constexpr int kRaHeight = 72;
inline constexpr int kVeSide = 96;
// Scores from this up (other than the refusal 301) are a hit.
inline constexpr int kHitScore = 60;

// The module's kind, from the start of its version text.
enum class DeviceKind { Ve5111a = 0, Ra5131a = 1, Other = 2 };
DeviceKind device_kind_of(const std::string& version);

// The algorithm settings and the check boxes, as the dialog's controls hold them.
struct Settings {
  int max_fingers = 10;
  int enroll_nums = 8;
  int max_chars = 99;
  int con_enroll = 0;
  int safe_level = 2;
  int area_lmt = 50;
  int movexy = 25;
  int cut_method = 0;
  int invalid_var = 20;
  std::string template_folder;
  bool once = false;
  bool leave_check = true;
  bool save_imgs = false;
  bool judge_ex = false;
};

// The texts of the controls as the user left them.
struct ControlValues {
  std::map<int, std::string> edits;  // the number edits by control id
  std::string template_folder;
  bool once = false;
  bool leave_check = true;
  bool save_imgs = false;
  bool judge_ex = false;
};

// One number edit: its label and the values it takes.
struct EditRule {
  int id;
  const char* label;
  int min;
  int max;
  bool ranged;  // false: any integer
};
const std::vector<EditRule>& edit_rules();

// Parses `values` into `out`. On the first edit that holds no integer, or one outside its range,
// returns that edit's message (naming its label and range) and leaves `out` untouched.
std::optional<std::string> read_controls(const ControlValues& values, Settings& out);

// The switches of the enabling routine and the program state it looks at.
struct Switches {
  bool open = true;
  bool main = false;
  bool cancel = false;
  bool close = false;
};
struct EnableState {
  Switches sw;
  DeviceKind kind = DeviceKind::Ve5111a;  // 0 until a module was opened
  bool calibrated = false;
  bool applied = false;
};
// Which controls are enabled (every control the routine governs has an entry).
std::map<int, bool> enabling(const EnableState& state);

struct Events {
  std::function<void(const std::map<int, bool>&)> enabling;
  std::function<void(const std::string&)> status;       // control 1007
  std::function<void(const std::string&)> device_line;  // control 1006
  std::function<void(const std::string&)> counters;     // control 1037, "%d/%d"
  std::function<void()> picture;                        // the display image was rewritten (called by the
                                                        // worker that wrote it, before it writes it again)
  std::function<void(int finger, bool checked)> finger_box;
  std::function<void(const std::string&)> console;      // printf lines; standard output when unset
};

class Controller {
 public:
  // `program_folder` (with or without a trailing '/') holds the default template folder "Tmp",
  // the image folder "Imgs" and the display image "171214.bmp".
  Controller(std::string program_folder, Events events);
  // Stops and joins a running worker.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // ---- Dialog handlers (dialog thread) ----
  void open_device();
  void close_device();
  void calibrate();
  void judge_adj_data();
  void init_alg_set(const ControlValues& values);
  void finish_alg();
  void no_glue_block();
  void have_glue_block();
  // "SaveImgs" ticked or cleared: ticking creates the image folder when missing.
  void save_imgs_changed(bool ticked);
  // A finger box (finger 1..10) was clicked and now shows `checked`: asks whether to delete an
  // enrolled finger or to enroll one that is not; the box is then set to the finger's flag.
  void finger_box(int finger, bool checked, const ControlValues& values);

  // ---- Workers ----
  // Each reads the controls first (an edit out of range shows its message and starts nothing),
  // clears the stop flag and starts its worker. False when nothing started.
  bool start_capture(const ControlValues& values);
  bool start_enroll(int finger, const ControlValues& values);
  bool start_search(const ControlValues& values);
  // "Cancel": the worker stops at its next pass.
  void cancel() { stop_ = true; }
  // Waits for the worker to end by itself.
  void wait();
  // Stops and joins the worker (closing the program).
  void shutdown();
  bool running() const { return running_; }

  // ---- State ----
  bool is_open() const { return handle_ != nullptr; }
  DeviceKind kind() const { return kind_; }
  bool calibrated() const { return calibrated_; }
  bool applied() const { return applied_; }
  Settings settings() const;
  bool enrolled(int finger) const;
  std::map<int, bool> enabled_controls() const;
  std::string default_template_folder() const { return program_folder_ + "Tmp"; }
  std::string image_folder() const { return program_folder_ + "Imgs"; }
  std::string display_image() const { return program_folder_ + "171214.bmp"; }
  std::string finger_name(int finger) const;
  std::string tr(const Text& t) const { return chinese_ ? t.zh : t.en; }

 private:
  enum class Worker { Capture, Enroll, Search };
  // What became of one frame a worker processed.
  enum class Outcome {
    Completed,  // shown (capture) or its features extracted (search)
    Refused,    // the extra test or the 8-bit conversion refused it: 20 ms, no leave wait
    NextPass,   // display (or search extraction) failed: straight to the next pass
    Rejected,   // enrollment: extraction failed or the sample was refused: next pass, leave wait
    Accepted,   // enrollment: a sample taken, more to come: 20 ms, leave wait
    Finished,   // enrollment complete, or the enrollment ended
  };
  // One worker's run: its settings, buffers and enrollment progress.
  struct Run {
    Worker worker;
    int finger = 0;
    Settings settings;
    DeviceKind kind = DeviceKind::Other;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> image;
    std::vector<uint8_t> features;
    int attempt = 1;
    int sample = 1;
    bool first_sample = true;
  };

  // While a worker runs, the handlers that would talk to the module or FpMatch (the production
  // buttons stay enabled then) or change the template files do nothing: the libraries take one
  // call at a time.
  bool busy() const { return running_; }
  void message(const std::string& text, const Text& caption);
  void console(const std::string& line);
  void status(const std::string& text);
  void set_switches(Switches sw);
  void update_enabling();
  bool launch(Worker worker, int finger, const ControlValues& values);
  void run_worker(Run& run);
  bool capture(Run& run);
  Outcome capture_frame(Run& run, uint32_t ms);
  Outcome enroll_frame(Run& run, uint32_t ms);
  Outcome search_frame(Run& run, uint32_t ms);
  // The shared front of enrollment and search: the finger tests, the 8-bit image and its display.
  Outcome prepare_frame(Run& run, uint32_t ms);
  // Ends a complete enrollment: the template file and the flags.
  void finish_enrollment(Run& run, uint32_t ms);
  struct Hit {
    int finger = 0;
    int score = 0;
    std::string failed_write;  // the template that could not be rewritten
  };
  std::optional<Hit> search(const Run& run, int feature_size);
  bool show(const uint8_t* image, int width, int height);
  // Copies the display image to `path`; true when done.
  bool copy_display(const std::string& path);
  bool write_flags(std::string* failed_path);
  std::string template_file(int finger) const;
  std::string sample_file(int finger, int sample) const;
  std::string flags_file() const;
  void delete_finger(int finger);

  std::string program_folder_;
  Events events_;
  bool chinese_;

  void* handle_ = nullptr;
  // Written on the dialog thread while no worker runs; the workers' enabling reads them.
  std::atomic<DeviceKind> kind_{DeviceKind::Ve5111a};
  std::atomic<bool> calibrated_{false};
  std::atomic<bool> applied_{false};
  // The capture without glue block of "No glue block", kept for "Have glue block" while the
  // module it came from stays open.
  std::vector<uint8_t> adj_data0_;
  std::array<uint16_t, 10> samples0_{};
  bool have_adj_data0_ = false;

  mutable std::mutex mutex_;  // guards what follows
  Settings settings_;
  Switches switches_;
  std::array<uint8_t, kFingers> flags_{};
  int image_counter_ = 1;
  int search_all_ = 0;
  int search_matched_ = 0;
  int search_failed_ = 0;

  std::atomic<bool> stop_{true};
  std::atomic<bool> running_{false};
  std::thread worker_;
  // The enrollment's template buffer and the search's one, kept by the worker.
  std::vector<uint8_t> template_;
  int template_size_ = 0;
};

}  // namespace sensorbench
