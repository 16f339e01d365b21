// The image workers of the module types and the 16-bit module's calibration.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "cmdbench/controller.h"
#include "devlink/devlink.h"
#include "imaging/imaging.h"
#include "platform/clock.h"

namespace cmdbench {

namespace {

// Sides and sizes of the module types' frames; a 160-type frame is 160 x 160 = 25600 bytes.
constexpr int kSide160 = 160;
constexpr std::size_t kImage160 = kSide160 * kSide160;
constexpr int kVeSide = 96;
constexpr int kRaWidth = 64;
constexpr int kRaHeight = 72;
constexpr std::size_t kRaPixels = kRaWidth * kRaHeight;
constexpr std::size_t kRaFrameSize = 6912;
constexpr int kRaSensorType = 31;
// CmdBench's own image key for FpMatch.
constexpr int kImageKey = 0;

std::string success_status(uint32_t ms) {
  return "图像获取成功! 耗时 " + std::to_string(ms) + " 毫秒.\r\n>>请将手指平放在传感器上...";
}

}  // namespace

// Starts `worker` on the controller's thread member. It needs an open device and no running
// worker; a busy worker makes it return false without a message. running_ is set before the thread
// starts and cleared by the thread when `worker` returns.
bool Controller::launch(void (Controller::*worker)(), bool one_image_only) {
  if (!is_open()) {
    message(MessageKind::ApplicationBox, "请先打开设备");
    return false;
  }
  if (running_) return false;
  // A worker that has ended by itself is still joinable; it is joined before its thread object is
  // replaced.
  if (worker_.joinable()) worker_.join();
  one_image_only_ = one_image_only;
  stop_ = false;
  running_ = true;
  worker_ = std::thread([this, worker] {
    (this->*worker)();
    running_ = false;
  });
  return true;
}

bool Controller::start_images(int protocol, bool one_image_only) {
  switch (protocol) {
    case kPolling160: return launch(&Controller::polling160, one_image_only);
    case kStreaming160: return launch(&Controller::streaming160, one_image_only);
    case kWide16: return launch(&Controller::wide16, one_image_only);
    case kVe5111a: return launch(&Controller::ve5111a, one_image_only);
    case kRa5131a:
      // The library check is made only with the device open; without one, launch gives the "open
      // the device first" box instead.
      if (is_open() && !fpmatch_.loaded()) {
        message(MessageKind::ApplicationBox, "DLL未加载!");
        return false;
      }
      return launch(&Controller::ra5131a, one_image_only);
    default: return false;
  }
}

// Protocol kWide16 calibrates on a worker. kRa5131a calibrates at once on the calling thread, and
// only while no worker runs. Any other protocol does nothing.
void Controller::calibrate(int protocol) {
  if (!is_open()) {
    message(MessageKind::ApplicationBox, "请先打开设备");
    return;
  }
  if (protocol == kWide16) launch(&Controller::calibrate_wide16, false);
  if (protocol == kRa5131a && !running_) calibrate_ra5131a();
}

// Loads FpMatch from `folder` and binds its functions. Without the library, or with any of the
// three required functions missing, the binding stays unloaded and the library is closed again.
// set_version may be absent; its caller checks it.
void Controller::bind_fpmatch(const std::string& folder) {
  const std::string path = folder + "/" + kFpMatchFile;
  std::printf("DLL: %s\n", path.c_str());
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  FpMatchBinding b;
  b.saveadjust = reinterpret_cast<FpMatchBinding::SaveAdjust>(dlsym(lib, "rud_fps_saveadjust"));
  b.saveadjust2 = reinterpret_cast<FpMatchBinding::SaveAdjust2>(dlsym(lib, "rud_fps_saveadjust2"));
  b.image_16bit8 = reinterpret_cast<FpMatchBinding::Image16bit8>(dlsym(lib, "rud_fps_image_16bit8"));
  b.set_version = reinterpret_cast<FpMatchBinding::SetVersion>(dlsym(lib, "rud_fps_set_version"));
  if (!b.saveadjust || !b.saveadjust2 || !b.image_16bit8) {
    dlclose(lib);
    return;
  }
  b.library = lib;
  fpmatch_ = b;
}

// Asks the worker to stop and waits for it. Workers check stop_ only between exchanges, so the
// wait lasts until the current exchange ends; a calibration never checks it and runs to its end.
void Controller::join() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

// Safe to call twice: the second time finds no worker and an unloaded binding.
void Controller::shutdown() {
  join();
  // Only with no worker left inside it is FpMatch released.
  if (fpmatch_.loaded()) dlclose(fpmatch_.library);
  fpmatch_ = {};
}

// Disables the start buttons and shows the default picture before the first frame arrives.
void Controller::begin_images() {
  if (events_.running) events_.running(true);
  if (events_.picture) events_.picture(false);
  message(MessageKind::Status, ">>请将手指平放在传感器上...");
}

void Controller::end_images() {
  if (events_.running) events_.running(false);
}

// Writes the 8-bit frame to the display file, then tells the dialog to read it back. A failed
// write shows its status and tells the caller nothing was shown.
bool Controller::show(const uint8_t* image, int width, int height) {
  if (imaging::bmp8_write(display_file_.c_str(), image, width, height) != 0) {
    message(MessageKind::Status, "显示图像异常");
    return false;
  }
  if (events_.picture) events_.picture(true);
  return true;
}

// Polls until the module says a finger is ready (reply bytes 4 and 5 are 0x90 0x00), then fetches
// one 160 x 160 image. Its status bytes follow the pixels at offset 25600. The time reported is
// that of the last poll. The loop ends after the first shown image, on a failure, or on a stop.
void Controller::polling160() {
  begin_images();
  const uint8_t poll[5] = {0xFE, 0x01, 0x00, 0x00, 0x04};
  const uint8_t request[5] = {0xFE, 0x0A, 0x00, 0x00, 0x00};
  std::vector<uint8_t> image(kReplyCapacity);
  for (;;) {
    uint8_t reply[kPollReplySize];
    uint32_t t0 = platform::clock().tick_ms();
    if (!exchange(poll, reply)) {
      message(MessageKind::Box, "数据收发失败!");
      break;
    }
    uint32_t poll_ms = platform::clock().tick_ms() - t0;
    // A stop requested while polling ends the worker before any image is requested.
    while (!(reply[4] == 0x90 && reply[5] == 0x00) && !stop_) {
      t0 = platform::clock().tick_ms();
      if (!exchange(poll, reply)) {
        message(MessageKind::Box, "数据收发失败!");
        break;
      }
      poll_ms = platform::clock().tick_ms() - t0;
    }
    if (stop_) break;
    platform::clock().sleep_ms(100);
    message(MessageKind::Status, "图像正在上传...");
    if (!exchange(request, image)) {
      message(MessageKind::Box, "数据收发失败!");
      break;
    }
    if (image[kImage160] != 0x90 || image[kImage160 + 1] != 0x00) {
      message(MessageKind::Status, "获取图像失败");
      break;
    }
    // A frame that could not be shown goes round again, starting with a new poll.
    if (show(image.data(), kSide160, kSide160)) {
      message(MessageKind::Status, success_status(poll_ms));
      break;
    }
    if (stop_) break;
  }
  end_images();
}

// Each one-byte capture returns a 160 x 160 frame. Frames are shown every 300 ms until a stop or a
// failed exchange; the one-image choice is not used here.
void Controller::streaming160() {
  begin_images();
  const uint8_t capture[1] = {0x01};
  std::vector<uint8_t> image(kReplyCapacity);
  while (!stop_) {
    const uint32_t t0 = platform::clock().tick_ms();
    if (!exchange(capture, image)) {
      message(MessageKind::Box, "获取图像失败!");
      break;
    }
    const uint32_t ms = platform::clock().tick_ms() - t0;
    if (show(image.data(), kSide160, kSide160)) message(MessageKind::Status, success_status(ms));
    platform::clock().sleep_ms(300);
  }
  end_images();
}

// The module's stored table (0xF2) is read first. Its first kWideSamples bytes are gains in
// percent; the rest are low-byte-first backgrounds, the layout gain_upload_blocks sends. Without
// the table no capture runs.
void Controller::wide16() {
  const uint8_t read_table[1] = {0xF2};
  if (!exchange(read_table, gain_table_)) {
    message(MessageKind::Status, "获取校准图失败!");
    return;
  }
  begin_images();
  const uint8_t capture[1] = {0x01};
  std::vector<uint8_t> reply(kReplyCapacity);
  while (!stop_) {
    const uint32_t t0 = platform::clock().tick_ms();
    // A failed capture ends the worker with no message.
    if (!exchange(capture, reply)) break;
    const std::vector<uint16_t> s = samples_from_be(reply, kWideSamples);
    std::vector<uint16_t> image(kWideSamples);
    for (std::size_t i = 0; i < kWideSamples; ++i) {
      // Background subtraction, floored at 0, then the gain: a sample of 3000 over a background of
      // 1000 at gain 150 gives 2000 * 150 / 100 = 3000, capped at 65535.
      const uint32_t background = gain_table_[kWideSamples + 2 * i] | gain_table_[kWideSamples + 2 * i + 1] << 8;
      const uint32_t v = s[i] > background ? s[i] - background : 0;
      image[i] = static_cast<uint16_t>(std::min<uint32_t>(v * gain_table_[i] / 100, 65535));
    }
    const std::vector<uint8_t> grey = window_convert(image, kWideSide, kWideSide);
    const uint32_t ms = platform::clock().tick_ms() - t0;
    if (show(grey.data(), kWideSide, kWideSide)) message(MessageKind::Status, success_status(ms));
    platform::clock().sleep_ms(300);
  }
  end_images();
}

// The counters JudgeFinger is given persist from frame to frame for the worker's whole run.
void Controller::ve5111a() {
  begin_images();
  std::vector<uint8_t> image(kVeSide * kVeSide);
  uint8_t range_count = 0, dark_count = 0;
  while (!stop_) {
    const uint32_t t0 = platform::clock().tick_ms();
    // A failed read is retried after 100 ms; only a stop ends these retries.
    if (QVH_G_GetImg(handle_, image.data()) != 0) {
      platform::clock().sleep_ms(100);
      continue;
    }
    const uint32_t ms = platform::clock().tick_ms() - t0;
    // A frame that could not be shown is not a capture: its status stays, the next attempt follows.
    if (show(image.data(), kVeSide, kVeSide)) {
      const int share = QVH_JudgeFinger(kVeSide, kVeSide, image.data(), &range_count, &dark_count, 101);
      message(MessageKind::Status, "Capture OK! \r\n耗时 " + std::to_string(ms) + " 毫秒. 占比 " +
                                       std::to_string(share) + "%.\r\n\r\n>>请重新放手指...");
      if (one_image_only_) break;
    }
    platform::clock().sleep_ms(100);
  }
  end_images();
}

// Reads raw kRaFrameSize-byte frames and converts each to a 64 x 72 8-bit picture through FpMatch.
// This needs a loaded binding, which start_images checks before launching.
void Controller::ra5131a() {
  begin_images();
  std::vector<uint8_t> frame(kRaFrameSize), image(kRaPixels);
  while (!stop_) {
    const uint32_t t0 = platform::clock().tick_ms();
    if (QVH_RA5131A_GetImgSrc(handle_, frame.data()) != 0) {
      platform::clock().sleep_ms(100);
      continue;
    }
    const uint32_t ms = platform::clock().tick_ms() - t0;
    if (const int r = fpmatch_.image_16bit8(frame.data(), image.data(), 0); r != 0) {
      message(MessageKind::Status, "Img16bit8 failed. ret=" + std::to_string(r) + "\r\n\r\n>>请重新放手指...");
    } else if (show(image.data(), kRaWidth, kRaHeight)) {
      message(MessageKind::Status, "Capture OK! \r\n耗时 " + std::to_string(ms) + " 毫秒. \r\n\r\n>>请重新放手指...");
      if (one_image_only_) break;
    }
    platform::clock().sleep_ms(100);
  }
  end_images();
}

// Reads the module's background frame. When that fails the module is asked to renew it and the
// read is tried once more. The background then goes to FpMatch with a gain frame of all 0xFF. The
// results of the FpMatch calls are not checked.
void Controller::calibrate_ra5131a() {
  if (!fpmatch_.loaded()) {
    message(MessageKind::ApplicationBox, "DLL未加载!");
    return;
  }
  char version[12] = "V1.0";
  std::vector<uint8_t> background(kRaFrameSize, 0), gain(kRaFrameSize, 0xFF);
  int r = QVH_RA5131A_GetAdjustImg(handle_, background.data());
  std::printf("GetAdjImg. ret=%d\n", r);
  if (r != 0) {
    r = QVH_RA5131A_UpdateAdjustImg(handle_);
    std::printf("UpdateAdjImg. ret=%d\n", r);
    if (r == 0) r = QVH_RA5131A_GetAdjustImg(handle_, background.data());
    std::printf("GetAdjImg again. ret=%d\n", r);
    if (r != 0) {
      message(MessageKind::ApplicationBox, "图像校准失败!");
      return;
    }
  }
  if (fpmatch_.set_version) fpmatch_.set_version(kImageKey, version, kRaSensorType);
  fpmatch_.saveadjust(background.data());
  fpmatch_.saveadjust2(gain.data(), 0, nullptr);
  message(MessageKind::ApplicationBox, "RA5131A 校准完成。");
}

// Holds the buttons disabled for the whole upload. The "done" box appears only when every step
// succeeded; a failure ends it silently.
void Controller::calibrate_wide16() {
  if (events_.running) events_.running(true);
  if (upload_wide16_gains()) message(MessageKind::ApplicationBox, "校准完成！");
  if (events_.running) events_.running(false);
}

// For each of the two lights (0xF1 0 and 0xF1 1), a capture follows the light. The frame of light
// 0 is `a` and the frame of light 1 is `b` for the gains. The gain blocks follow, and every
// exchange advances the progress by one. The first failed exchange stops the upload.
bool Controller::upload_wide16_gains() {
  std::vector<uint8_t> reply(kReplyCapacity);
  int done = 0;
  // One exchange of the calibration, counted for the progress shown.
  auto step = [&](std::span<const uint8_t> send) {
    if (!exchange(send, reply)) return false;
    if (events_.progress) events_.progress(++done, kWideCalibrationSteps);
    return true;
  };
  std::vector<uint16_t> frames[2];
  for (uint8_t x = 0; x < 2; ++x) {
    const uint8_t light[2] = {0xF1, x};
    const uint8_t capture[1] = {0x01};
    if (!step(light) || !step(capture)) return false;
    // The frame is read from the reply of the capture just made.
    frames[x] = samples_from_be(reply, kWideSamples);
  }
  const std::vector<uint8_t> gains = compute_gains(frames[0], frames[1]);
  for (const auto& block : gain_upload_blocks(gains, frames[0]))
    if (!step(block)) return false;
  return true;
}

}  // namespace cmdbench
