// The image workers and the 16-bit module's calibration against a scripted module on the device
// bus (USB personality), in virtual time.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench.h"
#include "cmdbench/controller.h"
#include "payloads.h"
#include "imaging/imaging.h"

namespace cmdbench {
namespace {

namespace fs = std::filesystem;
using Message = std::pair<MessageKind, std::string>;
using Bytes = std::vector<uint8_t>;

// kReady is the prompt each image worker posts before its first capture. kGot0 is the success
// status, with 0 ms taken because the bench runs in virtual time, followed by the same prompt
// again.
const std::string kReady = ">>请将手指平放在传感器上...";
const std::string kGot0 = "图像获取成功! 耗时 0 毫秒.\r\n>>请将手指平放在传感器上...";

// 16-bit samples high byte first.
Bytes be(const std::vector<uint16_t>& s) {
  // Each sample becomes two bytes, the high byte first: {0x1234, 0x00FF} gives {0x12, 0x34, 0x00,
  // 0xFF}. This is the order in which the wide module's frames are scripted.
  Bytes out;
  for (uint16_t v : s) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  return out;
}

// Each test starts with the module attached over USB and the controller already open. Messages and
// events arrive on the worker thread and are read on the test thread, so every access goes through
// mutex_.
class Workers : public bench::ModuleBench {
 protected:
  void SetUp() override {
    ModuleBench::SetUp();
    fs::create_directories(dir_);
    module->attach_usb(bus, bench::usb_path(bench::kUsbInstance));
    ctl.open_device();
    ASSERT_TRUE(ctl.is_open());
    // Forgetting the requests made by the open means payloads() and requests() hold only what the
    // test itself caused.
    module->clear_log();
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  void TearDown() override {
    // shutdown comes before close_device. It waits for a running worker to end, as
    // ExitWaitsForTheCalibrationToEnd shows, so the module is not closed or the folder removed
    // under it.
    ctl.shutdown();
    ctl.close_device();
    fs::remove_all(dir_);
    ModuleBench::TearDown();
  }
  // Waits (in real time, at most 10 s) for the worker to end by itself, then joins it.
  void wait_idle() {
    // 10000 polls of 1 ms bound the wait to about 10 s of real time. After that the ASSERT fails
    // and returns from this helper before join, instead of hanging on a worker that never ends.
    for (int i = 0; i < 10000 && ctl.worker_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(ctl.worker_running());
    ctl.join();
  }
  std::vector<Message> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Bytes> payloads() const {
    return test::pass_through_payloads(*module);
  }
  // The display file as shown last.
  Bytes shown(int* w, int* h) {
    // The buffer holds up to 65536 pixels, and bmp8_read is told that limit. The vector is then
    // cut to the w by h pixels actually read.
    Bytes data(65536);
    EXPECT_EQ(imaging::bmp8_read(display().c_str(), data.data(), w, h, 65536), 0);
    data.resize(static_cast<std::size_t>(*w) * *h);
    return data;
  }
  std::string display() const { return (dir_ / "0303.bmp").string(); }

  // The process id in the folder name keeps test processes that run at the same time from sharing
  // one display folder.
  fs::path dir_ = fs::path(::testing::TempDir()) / ("cmdbench_workers_" + std::to_string(getpid()));
  std::shared_ptr<sim::FpModule> module = make_module();
  std::mutex mutex_;
  std::vector<Message> messages_;
  std::vector<std::string> events_;
  // Runs on the worker with each message, before the worker goes on.
  std::function<void(const Message&)> on_message_;
  Controller ctl{[this](MessageKind k, const std::string& t) {
                   {
                     std::lock_guard lock(mutex_);
                     messages_.emplace_back(k, t);
                   }
                   if (on_message_) on_message_({k, t});
                 },
                 WorkerEvents{[this](bool on) {
                                std::lock_guard lock(mutex_);
                                events_.push_back(on ? "running" : "ended");
                              },
                              [this](bool on) {
                                std::lock_guard lock(mutex_);
                                events_.push_back(on ? "picture" : "default");
                              },
                              [this](int done, int total) {
                                std::lock_guard lock(mutex_);
                                events_.push_back(std::to_string(done) + "/" + std::to_string(total));
                              }},
                 display()};
};

TEST_F(Workers, NothingStartsWithoutAModule) {
  ctl.close_device();
  module->clear_log();
  {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  // Four refused starts plus the refused calibration below post the same box once each, which
  // gives the five expected messages. No worker event is signalled.
  for (int protocol : {0, 1, 2, 3}) {
    EXPECT_FALSE(ctl.start_images(protocol, false));
    EXPECT_FALSE(ctl.worker_running());
  }
  ctl.calibrate(kWide16);
  EXPECT_FALSE(ctl.worker_running());
  EXPECT_EQ(messages(), std::vector<Message>(5, {MessageKind::ApplicationBox, "请先打开设备"}));
  EXPECT_TRUE(events().empty());
}

TEST_F(Workers, CalibrationOfOtherProtocolsDoesNothing) {
  // Only the 16-bit wide protocol calibrates. Every other protocol returns without a message and
  // without a request.
  for (int protocol : {0, 1, 3}) ctl.calibrate(protocol);
  EXPECT_FALSE(ctl.worker_running());
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(module->requests().empty());
}

TEST_F(Workers, PollingModuleWaitsForReadyThenShowsOneImage) {
  // The first poll reply lacks the 0x90 0x00 mark at bytes 4 and 5, so the worker polls again. The
  // second reply carries it, so the image is read next.
  Bytes not_ready(6, 0), ready = {0, 0, 0, 0, 0x90, 0x00};
  // The image reply is 160 × 160 = 25600 pixels plus two trailing bytes. Only the first of those
  // is set to 0x90; the second stays 0.
  Bytes image(25602);
  for (std::size_t i = 0; i < 25600; ++i) image[i] = static_cast<uint8_t>(i % 160);
  image[25600] = 0x90;
  module->script_reply({RT_OK, not_ready});
  module->script_reply({RT_OK, ready});
  module->script_reply({RT_OK, image});
  ASSERT_TRUE(ctl.start_images(kPolling160, false));
  wait_idle();
  const Bytes poll = {0xFE, 0x01, 0x00, 0x00, 0x04};
  // Two polls and one image read make three pass-through requests in all.
  EXPECT_EQ(payloads(), (std::vector<Bytes>{poll, poll, {0xFE, 0x0A, 0x00, 0x00, 0x00}}));
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::Status, kReady},
                                              {MessageKind::Status, "图像正在上传..."},
                                              {MessageKind::Status, kGot0}}));
  EXPECT_EQ(events(), (std::vector<std::string>{"running", "default", "picture", "ended"}));
  int w = 0, h = 0;
  // Only the 25600 pixel bytes reach the display file; the two trailing bytes are left out.
  EXPECT_EQ(shown(&w, &h), Bytes(image.begin(), image.begin() + 25600));
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 160);
}

TEST_F(Workers, PollingModuleFailures) {
  // An image without the 0x90 0x00 mark after it.
  module->script_reply({RT_OK, {0, 0, 0, 0, 0x90, 0x00}});
  // An all-zero image has no mark after its pixels, so the worker reports failure as a status
  // line.
  module->script_reply({RT_OK, Bytes(25602, 0)});
  ASSERT_TRUE(ctl.start_images(kPolling160, false));
  wait_idle();
  EXPECT_EQ(messages().back(), (Message{MessageKind::Status, "获取图像失败"}));

  // The first poll fails on the way.
  module->script_reply({2, {}});
  ASSERT_TRUE(ctl.start_images(kPolling160, false));
  wait_idle();
  EXPECT_EQ(messages().back(), (Message{MessageKind::Box, "数据收发失败!"}));
  EXPECT_EQ(events().back(), "ended");
}

// Replies longer than the poll buffer (32 bytes) and the gain table (49,152 bytes) are copied as
// far as they fit.
TEST_F(Workers, RepliesLongerThanTheirBuffersAreCut) {
  // Only the first 32 bytes of this 3000-byte reply fit the poll buffer. The mark at offsets 4 and
  // 5 lies within them, so the poll still counts as ready.
  Bytes ready(3000, 0x33);
  ready[4] = 0x90;
  ready[5] = 0x00;
  Bytes image(25602, 0x44);
  image[25600] = 0x90;
  image[25601] = 0x00;
  module->script_reply({RT_OK, ready});
  module->script_reply({RT_OK, image});
  ASSERT_TRUE(ctl.start_images(kPolling160, false));
  wait_idle();
  EXPECT_EQ(messages().back(), (Message{MessageKind::Status, kGot0}));

  {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  // A gain-table reply of kReplyCapacity bytes is cut to the table size, and the table is
  // accepted. The capture after it fails, which ends the worker with only the prompt posted.
  module->script_reply({RT_OK, Bytes(kReplyCapacity, 0x55)});
  module->script_reply({2, {}});
  ASSERT_TRUE(ctl.start_images(kWide16, false));
  wait_idle();
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::Status, kReady}}));
}

TEST_F(Workers, StreamingModuleShowsFramesUntilTheTransportFails) {
  Bytes first(25600), second(25600);
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<uint8_t>(i);
    second[i] = static_cast<uint8_t>(255 - i % 256);
  }
  // Each streaming frame is a bare 25600-byte reply, with no mark after it. The third request
  // fails and ends the worker with a box.
  module->script_reply({RT_OK, first});
  module->script_reply({RT_OK, second});
  module->script_reply({2, {}});
  ASSERT_TRUE(ctl.start_images(kStreaming160, false));
  wait_idle();
  // The streaming module receives the same one-byte request for every frame, including the one
  // that fails.
  EXPECT_EQ(payloads(), (std::vector<Bytes>(3, Bytes{0x01})));
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::Status, kReady},
                                              {MessageKind::Status, kGot0},
                                              {MessageKind::Status, kGot0},
                                              {MessageKind::Box, "获取图像失败!"}}));
  int w = 0, h = 0;
  // The display file keeps the last frame shown, which is the second one.
  EXPECT_EQ(shown(&w, &h), second);
}

TEST_F(Workers, UnwritableDisplayFileIsReportedAndTheWorkerGoesOn) {
  // With a folder at the display path the BMP cannot be written. The worker posts the display
  // status and goes on to its next request, which fails here.
  fs::create_directories(display());  // a folder where the file should be
  module->script_reply({RT_OK, Bytes(25600, 7)});
  module->script_reply({2, {}});
  ASSERT_TRUE(ctl.start_images(kStreaming160, false));
  wait_idle();
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::Status, kReady},
                                              {MessageKind::Status, "显示图像异常"},
                                              {MessageKind::Box, "获取图像失败!"}}));
}

TEST_F(Workers, WideModuleSubtractsBackgroundAppliesGainAndConverts) {
  // Gain 2.00 and background 100 everywhere; the frame is 100 + 10 c in column c.
  Bytes table(kGainTableSize);
  std::vector<uint16_t> frame(kWideSamples), expected(kWideSamples);
  for (std::size_t i = 0; i < kWideSamples; ++i) {
    table[i] = 200;
    table[kWideSamples + 2 * i] = 100;
    frame[i] = static_cast<uint16_t>(100 + 10 * (i % kWideSide));
    expected[i] = static_cast<uint16_t>(20 * (i % kWideSide));
  }
  module->script_reply({RT_OK, table});
  module->script_reply({RT_OK, be(frame)});
  module->script_reply({2, {}});
  ASSERT_TRUE(ctl.start_images(kWide16, false));
  wait_idle();
  // The first request reads the gain table, then each capture uses the one-byte request. The third
  // request gets the scripted failure.
  EXPECT_EQ(payloads(), (std::vector<Bytes>{{0xF2}, {0x01}, {0x01}}));
  // A failed capture ends the worker without a message.
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::Status, kReady}, {MessageKind::Status, kGot0}}));
  int w = 0, h = 0;
  // The expected 16-bit result goes through window_convert, so the check covers the worker's 8-bit
  // conversion as well as the arithmetic.
  EXPECT_EQ(shown(&w, &h), window_convert(expected, kWideSide, kWideSide));
  EXPECT_EQ(w, kWideSide);
}

TEST_F(Workers, WideModuleWithoutGainTableStartsNothing) {
  // When the gain table cannot be read, start_images still returns true. No worker event is
  // signalled and only the status text appears.
  module->script_reply({2, {}});
  ASSERT_TRUE(ctl.start_images(kWide16, false));
  wait_idle();
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::Status, "获取校准图失败!"}}));
  EXPECT_TRUE(events().empty());
}

TEST_F(Workers, WideCalibrationUploadsGainsAndFrameA) {
  // Frame A is 1000 everywhere and frame B is 1200. Samples 0 and 1 are changed to reach the two
  // limits of compute_gains.
  std::vector<uint16_t> a(kWideSamples, 1000), b(kWideSamples, 1200);
  b[0] = 1050;  // gain 398: held at 255
  b[1] = 1000;  // below A: 100
  // The 16 scripted replies serve 16 exchanges: select A, capture A, select B, capture B, then the
  // gain upload blocks.
  module->script_reply({RT_OK, {}});
  module->script_reply({RT_OK, be(a)});
  module->script_reply({RT_OK, {}});
  module->script_reply({RT_OK, be(b)});
  for (int k = 0; k < 12; ++k) module->script_reply({RT_OK, {}});
  ctl.calibrate(kWide16);
  wait_idle();
  // Each frame is taken after a two-byte select request, first with 0x00 and then with 0x01.
  std::vector<Bytes> want = {{0xF1, 0x00}, {0x01}, {0xF1, 0x01}, {0x01}};
  const std::vector<uint8_t> gains = compute_gains(a, b);
  EXPECT_EQ(gains[0], 255);
  EXPECT_EQ(gains[1], 100);
  for (const auto& block : gain_upload_blocks(gains, a)) want.push_back(block);
  EXPECT_EQ(payloads(), want);
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::ApplicationBox, "校准完成！"}}));
  // Each exchange through is shown as progress.
  std::vector<std::string> progress = {"running"};
  // Every one of the 16 exchanges signals progress k/16 between "running" and "ended".
  for (int k = 1; k <= 16; ++k) progress.push_back(std::to_string(k) + "/16");
  progress.push_back("ended");
  EXPECT_EQ(events(), progress);
}

TEST_F(Workers, ExitWaitsForTheCalibrationToEnd) {
  // Sixteen replies of a full frame's size each serve every exchange of the calibration.
  for (int i = 0; i < 16; ++i) module->script_reply({RT_OK, Bytes(2 * kWideSamples, 0x10)});
  ctl.calibrate(kWide16);
  // No wait_idle is needed. Since shutdown returns only after the calibration has finished, the
  // worker is already gone on the next line.
  ctl.shutdown();  // "退出程序" right away: the calibration ignores the stop flag and completes
  EXPECT_FALSE(ctl.worker_running());
  EXPECT_EQ(payloads().size(), 16u);
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::ApplicationBox, "校准完成！"}}));
}

TEST_F(Workers, WideCalibrationEndsQuietlyOnTransportFailure) {
  module->script_reply({RT_OK, {}});
  // The second exchange fails, so only one progress step is signalled and no message is posted.
  module->script_reply({2, {}});
  ctl.calibrate(kWide16);
  wait_idle();
  EXPECT_EQ(payloads().size(), 2u);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(events(), (std::vector<std::string>{"running", "1/16", "ended"}));
}

TEST_F(Workers, Ve5111aOneImageOnly) {
  // The reply is the bench's ramp plus one trailing byte. With one image only set, a single
  // request is sent.
  Bytes reply = bench::ve5111a_ramp();
  reply.push_back(0);
  module->script_reply({RT_OK, reply});
  ASSERT_TRUE(ctl.start_images(kVe5111a, true));
  wait_idle();
  int w = 0, h = 0;
  Bytes image = shown(&w, &h);
  ASSERT_EQ(w, 96);
  ASSERT_EQ(h, 96);
  uint8_t rc = 0, dc = 0;
  // The share is computed from the displayed 96 × 96 image, so the test builds the same text the
  // worker is expected to post.
  const int share = QVH_JudgeFinger(96, 96, image.data(), &rc, &dc, 101);
  EXPECT_EQ(messages(),
            (std::vector<Message>{{MessageKind::Status, kReady},
                                  {MessageKind::Status, "Capture OK! \r\n耗时 0 毫秒. 占比 " +
                                                            std::to_string(share) + "%.\r\n\r\n>>请重新放手指..."}}));
  EXPECT_EQ(payloads().size(), 1u);
}

// A frame whose display file cannot be written was not shown: "显示图像异常" stays the status, the
// worker goes on, and "one image only" ends after the first frame that is shown.
TEST_F(Workers, DisplayFailureIsNoCapturedImage) {
  // A dlopen of the library the controller already loaded gives the same instance. The two
  // saveadjust calls therefore calibrate the program's copy, so kRa5131a frames convert.
  ctl.bind_fpmatch(FPMATCH_DIR);
  ASSERT_TRUE(ctl.fpmatch_loaded());
  void* lib = dlopen((std::string(FPMATCH_DIR) + "/libFpMatch.so").c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  reinterpret_cast<FpMatchBinding::SaveAdjust>(dlsym(lib, "rud_fps_saveadjust"))(Bytes(6912, 0).data());
  reinterpret_cast<FpMatchBinding::SaveAdjust2>(dlsym(lib, "rud_fps_saveadjust2"))(Bytes(6912, 0xFF).data(), 0,
                                                                                     nullptr);
  dlclose(lib);
  Bytes ramp = bench::ve5111a_ramp();
  ramp.push_back(0);
  const struct {
    int protocol;
    int width, height;
  } cases[] = {{kVe5111a, 96, 96}, {kRa5131a, 64, 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    {
      std::lock_guard lock(mutex_);
      messages_.clear();
    }
    module->clear_log();
    fs::remove_all(display());
    // A folder stands at the display path so that the first frame cannot be shown.
    fs::create_directories(display());  // a folder where the file should be
    // The first failure makes the file writable again, before the worker's next attempt.
    on_message_ = [this](const Message& m) {
      if (m.second == "显示图像异常") fs::remove(display());
    };
    // Only kVe5111a needs scripted replies. kRa5131a requests are answered by the module's own
    // frame.
    if (c.protocol == kVe5111a) {
      module->script_reply({RT_OK, ramp});
      module->script_reply({RT_OK, ramp});
    }
    ASSERT_TRUE(ctl.start_images(c.protocol, true));
    wait_idle();
    on_message_ = nullptr;
    const std::vector<Message> got = messages();
    // The three messages are the prompt, the display failure and the capture. Exactly two requests
    // show that the unshown frame did not end the one-image run.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Message{MessageKind::Status, kReady}));
    EXPECT_EQ(got[1], (Message{MessageKind::Status, "显示图像异常"}));
    EXPECT_TRUE(got[2].second.starts_with("Capture OK! \r\n耗时 0 毫秒. ")) << got[2].second;
    EXPECT_EQ(module->requests().size(), 2u) << "one image only waits for a shown frame";
    int w = 0, h = 0;
    shown(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

TEST_F(Workers, StopEndsARunningWorker) {
  // The module's own answers keep the streaming worker going until it is stopped.
  ASSERT_TRUE(ctl.start_images(kStreaming160, false));
  // A second start while a worker runs is refused and returns false.
  EXPECT_FALSE(ctl.start_images(kStreaming160, false));  // one worker at a time
  ctl.stop();
  wait_idle();
  EXPECT_EQ(events().back(), "ended");
}

TEST_F(Workers, WithoutFpMatchTheRa5131aNeedsTheLibrary) {
  // Binding to a folder without the library leaves it unloaded. Both kRa5131a entry points then
  // refuse with a box, before any request is sent.
  ctl.bind_fpmatch(dir_.string());  // no library there
  EXPECT_FALSE(ctl.fpmatch_loaded());
  EXPECT_FALSE(ctl.start_images(kRa5131a, true));
  ctl.calibrate(kRa5131a);
  EXPECT_EQ(messages(), std::vector<Message>(2, {MessageKind::ApplicationBox, "DLL未加载!"}));
  EXPECT_TRUE(module->requests().empty());
}

TEST_F(Workers, Ra5131aThroughFpMatch) {
  ctl.bind_fpmatch(FPMATCH_DIR);
  ASSERT_TRUE(ctl.fpmatch_loaded());
  // The same library as the program loaded it: its calls share the program's settings.
  void* lib = dlopen((std::string(FPMATCH_DIR) + "/libFpMatch.so").c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  auto convert = reinterpret_cast<FpMatchBinding::Image16bit8>(dlsym(lib, "rud_fps_image_16bit8"));
  auto saveadjust = reinterpret_cast<FpMatchBinding::SaveAdjust>(dlsym(lib, "rud_fps_saveadjust"));
  auto saveadjust2 = reinterpret_cast<FpMatchBinding::SaveAdjust2>(dlsym(lib, "rud_fps_saveadjust2"));
  Bytes want(64 * 72);
  // The conversion must fail before calibration, so the worker's failure text, including this
  // return code, can be predicted.
  const int failure = convert(module->frame.data(), want.data(), 0);
  ASSERT_NE(failure, 0);  // not calibrated yet

  // Frames that fail the conversion do not end the worker, even with one image only.
  ASSERT_TRUE(ctl.start_images(kRa5131a, true));
  const Message failed{MessageKind::Status,
                       "Img16bit8 failed. ret=" + std::to_string(failure) + "\r\n\r\n>>请重新放手指..."};
  // The loop waits up to about 10 s of real time for the prompt plus two failed frames. It then
  // checks that the worker is still running before stopping it.
  for (int i = 0; i < 10000 && messages().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ctl.worker_running());
  ctl.stop();
  wait_idle();
  const std::vector<Message> got = messages();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1], failed);
  EXPECT_EQ(got[2], failed);
  // A frame that fails conversion is never written to the display file.
  EXPECT_FALSE(fs::exists(display()));

  // Calibrated, the first converted frame is shown and ends the worker.
  saveadjust(Bytes(6912, 0).data());
  saveadjust2(Bytes(6912, 0xFF).data(), 0, nullptr);
  ASSERT_EQ(convert(module->frame.data(), want.data(), 0), 0);
  dlclose(lib);
  {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  ASSERT_TRUE(ctl.start_images(kRa5131a, true));
  wait_idle();
  int w = 0, h = 0;
  EXPECT_EQ(shown(&w, &h), want);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 72);
  EXPECT_EQ(messages(), (std::vector<Message>{{MessageKind::Status, kReady},
                                              {MessageKind::Status, "Capture OK! \r\n耗时 0 毫秒. \r\n\r\n>>请重新放手指..."}}));
  ctl.shutdown();
  // shutdown also unloads FpMatch.
  EXPECT_FALSE(ctl.fpmatch_loaded());
}

}  // namespace
}  // namespace cmdbench
