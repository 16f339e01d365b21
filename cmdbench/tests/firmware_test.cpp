// CmdBench against the bench's module running its own firmware.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench.h"
#include "cmdbench/controller.h"
#include "imaging/imaging.h"
#include "module_protocol.h"
#include "platform/clock.h"

namespace cmdbench {
namespace {

namespace fs = std::filesystem;
using Message = std::pair<MessageKind, std::string>;

class Firmware : public ::testing::Test {
 protected:
  // The bench's module as production left it; tests of a blank module or a finger on the sensor
  // change these before SetUp.
  virtual bench::Settings settings() {
    bench::Settings s;
    s.folder = dir_.string();
    s.probe.reset();
    return s;
  }
  void SetUp() override {
    fs::remove_all(dir_);
    bench_ = std::make_unique<bench::Bench>(settings());
    ASSERT_NE(bench_->module(), nullptr);
    scoped_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
    ctl_.open_device();
    ASSERT_TRUE(ctl_.is_open());
    ASSERT_EQ(messages_.back(), (Message{MessageKind::Box, "打开设备成功!"}));
    messages_.clear();
  }
  void TearDown() override {
    ctl_.close_device();
    scoped_.reset();
    bench_.reset();
    fs::remove_all(dir_);
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  fs::path dir_ = fs::path(::testing::TempDir()) / ("cmdbench_firmware_" + std::to_string(getpid()));
  std::unique_ptr<bench::Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> scoped_;
  std::vector<Message> messages_;
  Controller ctl_{[this](MessageKind k, const std::string& t) { messages_.emplace_back(k, t); }, {},
                 (dir_ / "0303.bmp").string()};
};

TEST_F(Firmware, EraseIsNotServed) {
  ctl_.erase(2);
  EXPECT_EQ(messages_, (std::vector<Message>{{MessageKind::ApplicationBox, "通信失败!"}}));
}

TEST_F(Firmware, F5ReadsTheStoredCalibrationRecord) {
  std::string receive;
  ASSERT_TRUE(ctl_.run_command("F5", receive));
  EXPECT_TRUE(messages_.empty());
  // A production-calibrated module answers with the readable part of its record and the status
  // byte, three characters a byte.
  EXPECT_EQ(receive.size(), 3 * (CALIB_RECORD_READ_SIZE + 1)) << receive.substr(receive.size() - 30);
}

// The RA5131A calibration through FpMatch, then frames of a finger lying on the sensor.
class FirmwareFinger : public Firmware {
 protected:
  bench::Settings settings() override {
    bench::Settings s = Firmware::settings();
    s.schedule = {fingers::Scene{fingers::Scene::Kind::Finger, 1, 16, 50}};
    return s;
  }
};

TEST_F(FirmwareFinger, Ra5131aCalibratesFromTheStoredRecordAndShowsAFrame) {
  ctl_.bind_fpmatch(FPMATCH_DIR);
  ASSERT_TRUE(ctl_.fpmatch_loaded());
  ::testing::internal::CaptureStdout();
  ctl_.calibrate(kRa5131a);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GetAdjImg. ret=0\n");
  ASSERT_EQ(messages_, (std::vector<Message>{{MessageKind::ApplicationBox, "RA5131A 校准完成。"}}));

  // With FpMatch calibrated the first frame converts and ends the worker.
  messages_.clear();
  ASSERT_TRUE(ctl_.start_images(kRa5131a, true));
  for (int i = 0; i < 20000 && ctl_.worker_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(ctl_.worker_running());
  ctl_.join();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], (Message{MessageKind::Status, ">>请将手指平放在传感器上..."}));
  EXPECT_EQ(messages_[1].second.rfind("Capture OK! \r\n耗时 ", 0), 0u) << messages_[1].second;
  EXPECT_TRUE(messages_[1].second.ends_with(" 毫秒. \r\n\r\n>>请重新放手指...")) << messages_[1].second;
  uint8_t image[64 * 72];
  int w = 0, h = 0;
  ASSERT_EQ(imaging::bmp8_read((dir_ / "0303.bmp").c_str(), image, &w, &h, sizeof image), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 72);
  // A finger's ridges, not a flat picture.
  const auto [lo, hi] = std::minmax_element(std::begin(image), std::end(image));
  EXPECT_GT(*hi - *lo, 64);
  ctl_.shutdown();
}

class FirmwareBlank : public Firmware {
 protected:
  bench::Settings settings() override {
    bench::Settings s = Firmware::settings();
    s.blank_module = true;
    return s;
  }
};

TEST_F(FirmwareBlank, Ra5131aCalibrationOfABlankModuleFails) {
  ctl_.bind_fpmatch(FPMATCH_DIR);
  ASSERT_TRUE(ctl_.fpmatch_loaded());
  ::testing::internal::CaptureStdout();
  ctl_.calibrate(kRa5131a);
  // No stored record: the gain check is asked for and its nonzero answer is the last result.
  std::istringstream out(::testing::internal::GetCapturedStdout());
  std::string first, update, again;
  std::getline(out, first);
  std::getline(out, update);
  std::getline(out, again);
  EXPECT_EQ(first, "GetAdjImg. ret=1");
  ASSERT_EQ(update.rfind("UpdateAdjImg. ret=", 0), 0u) << update;
  const std::string result = update.substr(update.find('=') + 1);
  EXPECT_NE(result, "0");
  EXPECT_EQ(again, "GetAdjImg again. ret=" + result);
  EXPECT_EQ(messages_, (std::vector<Message>{{MessageKind::ApplicationBox, "图像校准失败!"}}));
  ctl_.shutdown();
}

}  // namespace
}  // namespace cmdbench
