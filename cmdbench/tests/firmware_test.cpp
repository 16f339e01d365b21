// CmdBench against the bench's module running its own firmware.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench.h"
#include "cmdbench/controller.h"
#include "module_protocol.h"
#include "platform/clock.h"

namespace cmdbench {
namespace {

namespace fs = std::filesystem;
using Message = std::pair<MessageKind, std::string>;

class Firmware : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    bench::Settings s;
    s.folder = dir_.string();
    s.probe.reset();
    bench_ = std::make_unique<bench::Bench>(std::move(s));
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
  Controller ctl_{[this](MessageKind k, const std::string& t) { messages_.emplace_back(k, t); }};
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

}  // namespace
}  // namespace cmdbench
