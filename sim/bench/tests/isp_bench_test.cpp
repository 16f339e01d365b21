// The bench's ARC chip in update mode through DevLink, as the burners reach it: before or after
// the fingerprint module among the module driver's interfaces, on serial port COM3, burning the
// flash the probe sees, which stays in the bench folder for the next process, and a long run of
// exchanges and burns that leaves the memory as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "devlink/devlink.h"
#include "formatted_dat.h"
#include "heap_in_use.h"
#include "module_protocol.h"
#include "platform/clock.h"
#include "qv03/module.h"
#include "sim/arc/devices.h"
#include "sim/arc/isp_chip.h"
#include "sim/arc/target.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class IspBench : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("bench_isp_" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    close_all();
    fs::remove_all(dir_);
  }
  void start(std::optional<FirstUsb> first, bool with_module) {
    Settings s;
    s.folder = dir_.string();
    s.first_usb = first;
    if (!with_module) s.blank_module.reset();
    bench_ = std::make_unique<Bench>(std::move(s));
    ASSERT_NE(bench_->arc(), nullptr);
    scoped_ = std::make_unique<devices::ScopedBackend>(bench_->bus());
  }
  void close_all() {
    for (void* h : handles_) QV_CloseDevice(h);
    handles_.clear();
    scoped_.reset();
    bench_.reset();
  }
  // The chip type of the device DevLink opens as module number `index`; -1 when none opens.
  int type_of(int index) {
    void* h = nullptr;
    if (QV_OpenDevice(index, &h) != 0) return -1;
    handles_.push_back(h);
    return QV_VfyVeskType(h, simarc::IspChip::kChipType) == 0 ? static_cast<int>(simarc::IspChip::kChipType) : 0;
  }
  void* open(int index) {
    void* h = nullptr;
    EXPECT_EQ(QV_OpenDevice(index, &h), 0);
    handles_.push_back(h);
    return h;
  }
  Bytes flash(uint32_t addr, uint32_t n) {
    Bytes b(n);
    EXPECT_TRUE(bench_->arc()->memory().probe_read(addr, b.data(), n));
    return b;
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  fs::path dir_;
  std::unique_ptr<Bench> bench_;
  std::unique_ptr<devices::ScopedBackend> scoped_;
  std::vector<void*> handles_;
};

const Bytes kCode = {0xFF, 0x7F, 0x11, 0x22, 0x33, 0x44};
const Bytes kSqiData = {1, 2, 3, 4, 5, 6, 7, 8};

Bytes image(uint32_t entry, uint32_t address, const Bytes& data) {
  const formatted_dat::RecordData record{address, data};
  return *formatted_dat::build_image(entry, {}, std::span(&record, 1));
}

TEST_F(IspBench, TheSettingDecidesWhichDeviceIsInterfaceZero) {
  start(FirstUsb::Module, true);
  ASSERT_NE(bench_->isp(), nullptr);
  EXPECT_EQ(type_of(0), 0) << "the fingerprint module";
  EXPECT_EQ(type_of(1), 6) << "the ARC chip";
  close_all();

  start(FirstUsb::Arc, true);
  EXPECT_EQ(type_of(0), 6);
  EXPECT_EQ(type_of(1), 0);
  // The module restarts and is listed again: the order stays.
  ASSERT_NE(bench_->module(), nullptr);
  ASSERT_TRUE(bench_->module()->power_cycle());
  EXPECT_EQ(type_of(0), 6);
  EXPECT_EQ(type_of(1), 0);
  close_all();

  start(FirstUsb::Module, true);
  ASSERT_NE(bench_->module(), nullptr);
  ASSERT_TRUE(bench_->module()->power_cycle());
  EXPECT_EQ(type_of(0), 0);
  EXPECT_EQ(type_of(1), 6);
  close_all();

  start(std::nullopt, true);  // a setting the bench does not take
  EXPECT_EQ(bench_->isp(), nullptr);
  EXPECT_EQ(type_of(0), 0);
  EXPECT_EQ(type_of(1), -1);
}

TEST_F(IspBench, ABurnIsWhatTheProbeSeesAndStaysInTheBenchFolder) {
  start(FirstUsb::Arc, false);
  bench_->arc()->memory().turn_flash_journal_on();
  void* h = open(0);
  const Bytes inner = image(0x80000100, 0x80000100, kCode);
  const Bytes outer = image(0, 0x88000400, kSqiData);
  ASSERT_EQ(QV_WriteSQIData(h, outer.data(), static_cast<uint32_t>(outer.size())), 0);
  ASSERT_EQ(QV_UpDate(h, 0, inner.data(), static_cast<uint32_t>(inner.size())), 0);
  EXPECT_EQ(flash(0x80000100, 6), kCode);
  EXPECT_EQ(flash(0x88000400, 8), kSqiData);
  EXPECT_FALSE(bench_->arc()->memory().flash_journal().empty());
  for (const auto& r : bench_->arc()->memory().flash_journal()) EXPECT_EQ(r.writer, simarc::FlashWriter::Isp);
  close_all();

  // The next process's bench finds the burn in its files, and the chip answers on COM3 too.
  start(FirstUsb::Module, false);
  EXPECT_EQ(flash(0x80000000, 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(flash(0x80000100, 6), kCode);
  EXPECT_EQ(flash(0x88000400, 8), kSqiData);
  void* com = nullptr;
  ASSERT_EQ(QV_OpenCom(kIspSerialPort, 115200, &com), 0);
  handles_.push_back(com);
  EXPECT_EQ(bench_->isp()->serial_baud(), 115200u);
  const Bytes zeros(12, 0);
  ASSERT_EQ(QV_UpDate(com, 0, zeros.data(), 12), 0);
  EXPECT_EQ(flash(0x80000000, 8), Bytes(8, 0xFF));
  EXPECT_EQ(flash(0x88000400, 8), kSqiData) << "the clear command leaves the SQI flash";
}

// The bench serves a program for as long as it runs, and a burner may burn again and again: the
// chip records none of the exchanges, so the bench's memory stays as it was.
TEST_F(IspBench, ALongRunOfExchangesAndBurnsLeavesTheMemoryAsItWas) {
  start(FirstUsb::Arc, false);
  void* h = open(0);
  const Bytes inner = image(0x80000100, 0x80000100, kCode);
  const Bytes outer = image(0, 0x88000400, kSqiData);
  const auto run = [&](int exchanges, int burns) {
    uint32_t code = 0, sqi = 0, third = 0;
    for (int i = 0; i < exchanges; ++i) ASSERT_EQ(QV_GetCodeAddr(h, &code, &sqi, &third), 0);
    for (int i = 0; i < burns; ++i) {
      ASSERT_EQ(QV_WriteSQIData(h, outer.data(), static_cast<uint32_t>(outer.size())), 0);
      ASSERT_EQ(QV_UpDate(h, 0, inner.data(), static_cast<uint32_t>(inner.size())), 0);
    }
  };
  run(1000, 2);
  const std::size_t before = testsupport::heap_in_use();
  for (int round = 0; round < 200; ++round) run(1000, 2);
  const std::size_t after = testsupport::heap_in_use();
  EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << (after - before) << " bytes";
  EXPECT_TRUE(bench_->isp()->commands().empty());
  EXPECT_TRUE(bench_->isp()->write_packets().empty());
  EXPECT_TRUE(bench_->arc()->memory().flash_journal().empty());
  EXPECT_TRUE(bench_->bus().trace().empty());
  EXPECT_EQ(flash(0x80000100, 6), kCode);
  EXPECT_EQ(flash(0x88000400, 8), kSqiData);
}

}  // namespace
}  // namespace bench
