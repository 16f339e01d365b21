// The debug host's side of the run-control tests: the delivered library on the simulated target
// with a committed program (flow.elf unless a test names another) opened and connected, the calls
// a host makes with their outputs gathered, and target memory and registers read through the
// exports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "flash_bench.h"
#include "flow_places.h"
#include "sim/arc/elf_image.h"

namespace tctest {

using namespace std::chrono_literals;

class Run : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    CopyLoaders(host_);
    Load();
    elf_ = ProgramFile();
    ASSERT_EQ(TC(OpenProject)(elf_.data(), &prj_), 0u);
    ASSERT_EQ(TC(ConnectDebug)(0, prj_, &dbg_, 600), 0u);
    image_ = simarc::read_elf_file(elf_);
  }
  void TearDown() override {
    if (lib_ && dbg_) TC(DisconnectDebug)(dbg_);
    Bench::TearDown();
  }

  // The program the test debugs, copied into the host folder: flow.elf unless a test says
  // otherwise.
  virtual std::string ProgramFile() { return Program("flow"); }
  // A copy of a committed proof program (tests/fixtures/arc/proof/<name>.elf).
  std::string ProofProgram(const std::string& name) {
    const std::filesystem::path to = host_ / (name + ".elf");
    std::filesystem::copy_file(arcfixture::folder() + "/proof/" + name + ".elf", to,
                               std::filesystem::copy_options::overwrite_existing);
    return to.string();
  }

  // The code segment's bytes as the program file holds them.
  const simarc::ElfSegment& Code() const { return image_.segments.at(0); }
  // Target memory and registers, through the probe connection (and so under its lock, also
  // while a worker polls).
  std::vector<uint8_t> Memory(uint32_t addr, uint32_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(TC(ReadMemory)(dbg_, addr, out.data(), n, 0), 0u);
    return out;
  }
  uint16_t Half(uint32_t addr) {
    const auto b = Memory(addr, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  void PutHalf(uint32_t addr, uint16_t h) {
    uint8_t b[2] = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    ASSERT_EQ(TC(WriteMemory)(dbg_, addr, b, 2, 0), 0u);
  }
  // The program's code in target memory is the file's, byte for byte.
  void ExpectCodeIntact() {
    const auto& code = Code();
    EXPECT_EQ(Memory(code.vaddr, static_cast<uint32_t>(code.bytes.size())), code.bytes);
  }
  uint32_t Register(bool aux, uint32_t n) {
    uint32_t v = 0;
    EXPECT_EQ(aux ? TC(ReadAuxiRegisters)(dbg_, &v, n) : TC(ReadCoreRegisters)(dbg_, &v, n), 0u);
    return v;
  }
  uint32_t Pc() { return Register(true, 6); }
  uint32_t R0() { return Register(false, 0); }
  bool Halted() { return (Register(true, 0) & 1u) != 0; }  // STATUS bit 0

  struct Stop {
    uint32_t nRes = 0;
    std::string file;
    int line = -1;
    uint32_t addr = 0xDEADBEEF;
  };
  Stop Restart(const char* entry = "") { return StartLike(TC(Restart), entry); }
  Stop Start(const char* entry = "") { return StartLike(TC(Start), entry); }
  Stop StartLike(uint32_t (*fn)(int, char*, int*, char*), const char* entry) {
    Stop s;
    char file[TC_FILE_TEXT_BYTES] = {};
    std::string e = entry;
    s.nRes = fn(dbg_, file, &s.line, e.data());
    s.file = file;
    return s;
  }
  Stop Excute() {
    Stop s;
    char file[TC_FILE_TEXT_BYTES] = {};
    s.nRes = TC(Excute)(dbg_, file, &s.line, &s.addr);
    s.file = file;
    return s;
  }
  Stop StopNow() {
    Stop s;
    char file[TC_FILE_TEXT_BYTES] = "unchanged";
    s.line = 7;
    s.addr = 7;
    s.nRes = TC(Stop)(dbg_, 100, file, &s.line, &s.addr);
    s.file = file;
    return s;
  }
  using StepFn = uint32_t(int, char*, int, char*, int*, uint32_t*);
  Stop Step(StepFn* fn, const std::string& file, int line) {
    Stop s;
    char stop[TC_FILE_TEXT_BYTES] = {};
    std::string f = file;
    s.nRes = fn(dbg_, f.data(), line, stop, &s.line, &s.addr);
    s.file = stop;
    return s;
  }
  // An instruction step; the stop address in addr.
  Stop InstStep(uint32_t (*fn)(int, uint32_t, uint32_t*), uint32_t nRunAddr) {
    Stop s;
    s.nRes = fn(dbg_, nRunAddr, &s.addr);
    return s;
  }
  uint32_t AddLine(int line, const char* file = "flow.c") {
    std::string f = file;
    return TC(AddSourceBp)(dbg_, f.data(), line, nullptr);
  }
  int Count() {
    int n = -1;
    EXPECT_EQ(TC(ViewAllBp)(dbg_, nullptr, &n), 0u);
    return n;
  }
  // Waits (in real time, at most 20 s) until the log holds `text` at least `times` times from the
  // offset `from` on; the offset just past the last of them, or npos.
  std::size_t WaitForLog(const std::string& text, int times = 1, std::size_t from = 0) {
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      const std::string log = AllLogs();
      std::size_t at = from;
      int seen = 0;
      while (seen < times && (at = log.find(text, at)) != std::string::npos) {
        at += text.size();
        ++seen;
      }
      if (seen == times) return at;
      std::this_thread::sleep_for(1ms);
    }
    return std::string::npos;
  }
  // Waits until the log shows the worker polling a running target, from the log offset `after` on.
  bool WaitForRunningPoll(std::size_t after = 0) {
    return WaitForLog("ProbeRunStatus : eState = 0", 1, after) != std::string::npos;
  }

  std::string elf_;
  int prj_ = 0;
  int dbg_ = 0;
  simarc::ElfImage image_;
};

// A program that loops for ever at `addr` once it gets there.
class Looping : public Run {
 protected:
  void LoopAt(uint32_t addr) {
    saved_ = {addr, Half(addr)};
    PutHalf(addr, BranchToSelf(addr));
  }
  void Unloop() { PutHalf(saved_.first, saved_.second); }
  std::future<Stop> ExcuteAsync() {
    EnableLog();
    auto f = std::async(std::launch::async, [this] { return Excute(); });
    EXPECT_TRUE(WaitForRunningPoll());
    return f;
  }
  std::pair<uint32_t, uint16_t> saved_;
};

}  // namespace tctest
