// CmdBench's controller: everything the dialog does, without the dialog. It opens the first
// module through DevLink, parses the hexadecimal command text, passes it through to the module,
// sends the erase command, and computes the calibration and window conversions of the 16-bit
// module. Messages go to the view through one callback, by kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cmdbench {

// The most a command test sends; the rest of the text is ignored.
inline constexpr std::size_t kMaxCommandBytes = 512;
// Every pass-through reply is received into a zeroed buffer of this size.
inline constexpr std::size_t kReplyCapacity = 65535;
// Reply buffers of the steps that read a fixed part of the reply.
inline constexpr std::size_t kEraseReplySize = 64;
inline constexpr std::size_t kPollReplySize = 32;
// The 16-bit module: 128 x 128 samples; its gain table is 16,384 gains then 16,384 samples.
inline constexpr int kWideSide = 128;
inline constexpr std::size_t kWideSamples = kWideSide * kWideSide;
inline constexpr std::size_t kGainTableSize = 3 * kWideSamples;
// The exchanges of the 16-bit module's calibration: two lights with a capture each, then the
// twelve upload blocks.
inline constexpr int kWideCalibrationSteps = 16;

// Where a message is shown.
enum class MessageKind {
  Box,             // the dialog's warning box, caption "温馨提示"
  ApplicationBox,  // a box with the application's title and OK
  Status,          // the workers' status text
  DeviceLine,      // the device line beside the open and close buttons
};

// The parse of a command text.
struct ParsedCommand {
  enum class Result { Ok, Empty, Illegal } result = Result::Ok;
  std::vector<uint8_t> bytes;
};

// Space, CR and LF are skipped, any other character but a hex digit is illegal; digits pair
// into bytes (a pair may be split by skipped characters), at most 512 bytes (the rest of the
// text is ignored), a lone last digit is dropped.
ParsedCommand parse_command(std::string_view text);

// The reply bytes as the receive text shows them: "%02X " per byte.
std::string format_reply(std::span<const uint8_t> reply);

// The gain of each sample of the 16-bit module from its frames A and B: 100 d / (B - A) with d
// the difference of the frames' means where A < B, else 100; truncated, then held to 0..255.
std::vector<uint8_t> compute_gains(std::span<const uint16_t> a, std::span<const uint16_t> b);

// The twelve 4100-byte upload blocks [F3, k, 10, 00] + 4096 bytes: the gains, then frame A as
// 16-bit samples low byte first.
std::vector<std::vector<uint8_t>> gain_upload_blocks(std::span<const uint8_t> gains,
                                                     std::span<const uint16_t> a);

// 16-bit samples sent high byte first.
std::vector<uint16_t> samples_from_be(std::span<const uint8_t> bytes, std::size_t count);

// The window conversion of rows x cols 16-bit samples to 8 bits, over the rows 26 to rows - 27.
std::vector<uint8_t> window_convert(std::span<const uint16_t> samples, int rows, int cols);

// The module types of the protocol list, by index.
enum Protocol : int { kPolling160 = 0, kStreaming160 = 1, kWide16 = 2, kVe5111a = 3, kRa5131a = 4 };

// What a worker tells the view besides its messages.
struct WorkerEvents {
  // true when a worker starts (the buttons that would start a second exchange are disabled,
  // "取消" enabled), false when it ends.
  std::function<void(bool running)> running;
  // The display file was rewritten with a new frame (true) or the default picture is to be
  // shown (false).
  std::function<void(bool shown)> picture;
  // The 16-bit module's calibration: `done` of its `total` exchanges are through.
  std::function<void(int done, int total)> progress;
};

// The file name of FpMatch, loaded at run time from the program's folder.
inline constexpr const char* kFpMatchFile = "libFpMatch.so";

// The four FpMatch calls CmdBench takes by name; loaded when the first three were found.
struct FpMatchBinding {
  using Image16bit8 = int (*)(const uint8_t* raw, uint8_t* image, int unused);
  using SaveAdjust = void (*)(const uint8_t* raw);
  using SaveAdjust2 = void (*)(const uint8_t* raw, int count, const uint16_t* defects);
  using SetVersion = int (*)(int image_key, char* version, int sensor_type);

  void* library = nullptr;
  SaveAdjust saveadjust = nullptr;
  SaveAdjust2 saveadjust2 = nullptr;
  Image16bit8 image_16bit8 = nullptr;
  SetVersion set_version = nullptr;  // may be absent
  bool loaded() const { return library != nullptr; }
};

class Controller {
 public:
  using MessageSink = std::function<void(MessageKind, const std::string&)>;

  // `display_file` is the 8-bit BMP every worker rewrites for each frame it shows.
  explicit Controller(MessageSink sink, WorkerEvents events = {}, std::string display_file = {})
      : sink_(std::move(sink)), events_(std::move(events)), display_file_(std::move(display_file)) {}
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  bool is_open() const { return handle_ != nullptr; }

  // "打开设备": closes what is open, opens the first module and shows its serial and version.
  void open_device();
  // "关闭设备".
  void close_device();
  // "操作": sends the command text; on success returns true and `receive` holds the reply text,
  // else `receive` is left as it was.
  bool run_command(std::string_view send, std::string& receive);
  // "芯片擦除" with erase kind 0, 1 or 2.
  void erase(int kind);

  // "连续获取图像": starts the image worker of `protocol` on its own thread. Without an open
  // module, or while a worker runs, nothing starts (the first says "请先打开设备").
  bool start_images(int protocol, bool one_image_only);
  // "取消": the image worker stops at its next look at the stop flag.
  void stop() { stop_ = true; }
  // "图像校准": protocol 2 calibrates on its own thread; 0, 1 and 3 do nothing.
  void calibrate(int protocol);
  // Loads FpMatch from `folder` (printing "DLL: <path>" to standard output); leaves it not loaded
  // when the library or one of its first three calls is missing.
  void bind_fpmatch(const std::string& folder);
  bool fpmatch_loaded() const { return fpmatch_.loaded(); }
  // Waits for a running worker: a calibration runs to its end, an image worker is stopped.
  void join();
  // "退出程序": joins the worker, then releases FpMatch.
  void shutdown();
  bool worker_running() const { return running_; }

  // One pass-through exchange: the reply lands in a zeroed 65,535-byte buffer of which the
  // first `reply.size()` bytes are copied. Returns false on a transport failure.
  bool exchange(std::span<const uint8_t> send, std::span<uint8_t> reply, int* reply_len = nullptr);

 private:
  void message(MessageKind kind, const std::string& text) const;
  bool launch(void (Controller::*worker)(), bool one_image_only);
  // The common start and end of the image workers.
  void begin_images();
  void end_images();
  // Writes the frame to the display file and shows it; false (status "显示图像异常") when the
  // file cannot be written.
  bool show(const uint8_t* image, int width, int height);
  void polling160();
  void streaming160();
  void wide16();
  void ve5111a();
  void ra5131a();
  void calibrate_ra5131a();
  void calibrate_wide16();
  // The exchanges of the 16-bit module's calibration; false on the first transport failure.
  bool upload_wide16_gains();

  MessageSink sink_;
  WorkerEvents events_;
  std::string display_file_;
  void* handle_ = nullptr;
  FpMatchBinding fpmatch_;
  std::atomic<bool> stop_{true};
  std::atomic<bool> running_{false};
  bool one_image_only_ = false;
  std::thread worker_;
  std::vector<uint8_t> gain_table_ = std::vector<uint8_t>(kGainTableSize, 0);
};

}  // namespace cmdbench
