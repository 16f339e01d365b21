// The bench's ARC chip behind its JTAG probe, driven through JtagPod in one process: both
// personalities, the flash kept in the bench folder from one bench to the next, a second bench
// of the same folder finding the chip held, the table's devices in their places, and a long run
// that leaves the memory as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "heap_in_use.h"
#include "jtagpod/jtagpod.h"
#include "own_busy_word.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "probe_protocol.h"
#include "qv03/module.h"
#include "sim/arc/core.h"
#include "sim/arc/devices.h"
#include "sim/arc/target.h"
#include "sim/jtag_probe.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// Never the machine's own busy word: programs that use a real probe share that one.
const busy_testing::OwnBusyWord own_word("sim-bench-probe");

class ProbeBench : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("bench_probe_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    platform::set_debug_sink([this](std::string_view text) { debug_ += text; });
  }
  void TearDown() override {
    platform::set_debug_sink(nullptr);
    fs::remove_all(dir_);
  }
  Settings settings(ProbeVia via = ProbeVia::Usb) const {
    Settings s;
    s.folder = dir_.string();
    s.probe = via;
    s.blank_module = std::nullopt;  // the module is not needed here
    return s;
  }
  // Writes `bytes` at `address` through JtagPod on the bench's bus and reads them back.
  static std::vector<uint8_t> round_trip(Bench& b, uint32_t address, const std::vector<uint8_t>& bytes) {
    devices::ScopedBackend scoped(b.bus());
    void* h = nullptr;
    EXPECT_EQ(QV_OpenUsb(0, &h), QV_PROBE_OK);
    std::vector<uint8_t> back(bytes.size());
    int got = 0;
    EXPECT_EQ(QV_WriteMemory(h, address, static_cast<uint32_t>(bytes.size()), 0, bytes.data()), QV_PROBE_OK);
    EXPECT_EQ(QV_ReadMemory(h, address, static_cast<uint32_t>(back.size()), 0, back.data(), &got), QV_PROBE_OK);
    QV_CloseUsb(h);
    return back;
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  fs::path dir_;
  std::string debug_;
};

TEST_F(ProbeBench, BothPersonalitiesReachTheArcChip) {
  for (ProbeVia via : {ProbeVia::Usb, ProbeVia::Scsi}) {
    Bench b(settings(via));
    ASSERT_NE(b.arc(), nullptr);
    EXPECT_EQ(b.bus().drive_type(kProbeDrive),
              via == ProbeVia::Scsi ? devices::DriveType::Removable : devices::DriveType::NoRootDir);
    std::string path;
    EXPECT_EQ(b.bus().interface_path(sim::kProbeInterfaceClass, 0, &path),
              via == ProbeVia::Usb ? devices::EnumResult::Found : devices::EnumResult::NoMoreItems);
    const std::vector<uint8_t> bytes = {0xDE, 0xC0, 0xAD, 0x0B};
    EXPECT_EQ(round_trip(b, ARC_RAM_BASE + 0x40, bytes), bytes);
    uint8_t word[4] = {};
    ASSERT_EQ(b.arc()->read(simarc::Space::Memory, ARC_RAM_BASE + 0x40, word, 4), simarc::kDone);
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), bytes) << "the bench's ARC chip took them";
    EXPECT_TRUE(b.messages().empty());
  }
}

TEST_F(ProbeBench, FlashOutlivesTheBenchAndItsFilesAreTheChipsFlash) {
  const std::vector<uint8_t> code = {0x78, 0x56, 0x34, 0x12, 0x00, 0x10, 0x00, 0x90};
  const std::vector<uint8_t> data = {1, 2, 3};
  {
    Bench b(settings());
    EXPECT_EQ(round_trip(b, ARC_FLASH_BASE, code), code);
    EXPECT_EQ(round_trip(b, ARC_SQI_BASE + 0x100, data), data);
  }
  Bench again(settings(ProbeVia::Scsi));
  uint8_t back[8] = {};
  ASSERT_EQ(again.arc()->read(simarc::Space::Memory, ARC_FLASH_BASE, back, 8), simarc::kDone);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 8), code);
  ASSERT_EQ(again.arc()->read(simarc::Space::Memory, ARC_SQI_BASE + 0x100, back, 4), simarc::kDone);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{1, 2, 3, 0xFF}));
  // What the chip holds is what its files hold.
  std::ifstream flash(dir_ / "arc-flash.bin", std::ios::binary);
  flash.seekg(StateFile::kHeaderSize);
  char first[8] = {};
  flash.read(first, 8);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 8), code);
  EXPECT_EQ(fs::file_size(dir_ / "arc-sqi.bin"), StateFile::kHeaderSize + ARC_SQI_SIZE);
}

TEST_F(ProbeBench, ASecondBenchOfTheFolderFindsTheChipHeld) {
  Settings both = settings();
  both.blank_module = false;
  Bench first(both);
  ASSERT_NE(first.arc(), nullptr);
  ASSERT_NE(first.module(), nullptr);
  debug_.clear();
  ::testing::internal::CaptureStderr();
  Bench second(both);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.arc(), nullptr);
  EXPECT_EQ(second.module(), nullptr);
  const std::string by = " is held by process " + std::to_string(getpid());
  ASSERT_EQ(second.messages().size(), 2u);
  EXPECT_EQ(second.messages()[0].rfind("bench: " + (dir_ / "arc-flash.bin").string() + by, 0), 0u);
  EXPECT_NE(second.messages()[0].find(": the ARC chip is absent"), std::string::npos);
  EXPECT_EQ(second.messages()[1].rfind("bench: " + (dir_ / "module-flash.bin").string() + by, 0), 0u);
  EXPECT_EQ(said, second.messages()[0] + "\n" + second.messages()[1] + "\n") << "said on stderr";
  EXPECT_EQ(debug_, "");
  // Nothing of the second bench is on its bus.
  EXPECT_EQ(second.bus().interface_path(sim::kProbeInterfaceClass, 0, nullptr), devices::EnumResult::NoMoreItems);
}

// The bench serves a program for as long as it runs, and a debugger polls the run state back to
// back while the target runs: the bench records none of it, so its memory stays as it was.
TEST_F(ProbeBench, ALongRunOfRunStatePollsLeavesTheMemoryAsItWas) {
  for (ProbeVia via : {ProbeVia::Usb, ProbeVia::Scsi}) {
    SCOPED_TRACE(via == ProbeVia::Usb ? "USB" : "SCSI");
    Bench b(settings(via));
    ASSERT_NE(b.arc(), nullptr);
    devices::ScopedBackend scoped(b.bus());
    void* h = nullptr;
    ASSERT_EQ(QV_OpenUsb(0, &h), QV_PROBE_OK);
    // "b 0", which branches to itself for ever, run from RAM.
    const uint8_t branch_to_itself[4] = {0x01, 0x00, 0x00, 0x00};
    const uint32_t loop = ARC_RAM_BASE + 0x100;
    const uint8_t pc[4] = {static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8),
                           static_cast<uint8_t>(loop >> 16), static_cast<uint8_t>(loop >> 24)};
    ASSERT_EQ(QV_WriteMemory(h, loop, 4, 0, branch_to_itself), QV_PROBE_OK);
    ASSERT_EQ(QV_WriteMemory(h, simarc::aux::kPc, 4, 2, pc), QV_PROBE_OK);
    ASSERT_EQ(QV_Excute(h), QV_PROBE_OK);
    const auto poll = [&](int times) {
      for (int i = 0; i < times; ++i) {
        int state = -1;
        ASSERT_EQ(QV_RunState(h, &state), QV_PROBE_OK);
        ASSERT_EQ(state, PROBE_STATE_RUNNING);
      }
    };
    poll(1000);
    const std::size_t before = testsupport::heap_in_use();
    poll(20000);
    const std::size_t after = testsupport::heap_in_use();
    EXPECT_LT(after, before + 64 * 1024) << "the heap grew by " << (after - before) << " bytes";
    EXPECT_TRUE(b.bus().trace().empty());
    EXPECT_TRUE(b.probe()->journal().empty());
    EXPECT_TRUE(b.arc()->memory().flash_journal().empty());
    EXPECT_EQ(QV_Stop(h), QV_PROBE_OK);
    int state = -1;
    EXPECT_EQ(QV_RunState(h, &state), QV_PROBE_OK);
    EXPECT_EQ(state, PROBE_STATE_HALTED);
    EXPECT_EQ(QV_CloseUsb(h), QV_PROBE_OK);
  }
}

TEST_F(ProbeBench, UnpluggedDevicesByTheirSettings) {
  Settings none = settings();
  none.probe.reset();
  Bench b(none);
  EXPECT_EQ(b.arc(), nullptr);
  EXPECT_EQ(b.module(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "arc-flash.bin"));
  devices::ScopedBackend scoped(b.bus());
  void* h = nullptr;
  EXPECT_EQ(QV_OpenUsb(0, &h), QV_OPEN_INTERFACE_FAILED) << "as with no probe attached";
}

}  // namespace
}  // namespace bench
