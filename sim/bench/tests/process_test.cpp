// The bench as programs meet it: programs that link only DevLink or only JtagPod, started with
// TOOLKIT_DEVICES=sim and the bench folder and nothing else in their environment, reach the
// module and the probe; flash written in one process is read in the next; a process that starts
// while another holds the bench finds the devices absent and says who holds them; a damaged file
// leaves its device absent with the way to reset the bench. And the device bus's own side: an
// installed backend never loads the bench.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/device_bus.h"
#include "devices/sim_bus.h"

namespace {

namespace fs = std::filesystem;

// A program running with exactly the environment given; its stdout comes through a pipe, its
// stderr goes to a file, and its stdin is a pipe that end_input() closes.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env)
      : err_(std::tmpfile()) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(fileno(err_), 2);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = fdopen(out[0], "r");
  }
  ~Program() {
    end_input();
    wait();
    std::fclose(out_);
    std::fclose(err_);
  }

  // The next line of its standard output, without the line end ("" at the end).
  std::string line() {
    char buffer[512];
    if (!std::fgets(buffer, sizeof buffer, out_)) return "";
    std::string s = buffer;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void end_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Its exit status (-1 when it did not end normally).
  int wait() {
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = 0;
    }
    return status_;
  }
  std::string err() {
    std::fflush(err_);
    std::rewind(err_);
    std::string s;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, err_)) s += buffer;
    return s;
  }
  pid_t pid() const { return pid_; }

 private:
  std::FILE* err_;
  std::FILE* out_ = nullptr;
  int in_ = -1;
  pid_t pid_ = 0;
  int status_ = -1;
};

struct Ran {
  int status;
  std::string out;  // its first line
  std::string err;
};

class BenchProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("bench_processes_" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> env() const {
    std::vector<std::string> e{"TOOLKIT_DEVICES=sim", "TOOLKIT_BENCH_DIR=" + dir_.string()};
    e.insert(e.end(), more_env_.begin(), more_env_.end());
    return e;
  }
  Ran run(const char* program, const std::vector<std::string>& args) {
    Program p(program, args, env());
    p.end_input();
    Ran r;
    r.out = p.line();
    r.status = p.wait();
    r.err = p.err();
    return r;
  }

  fs::path dir_;
  std::vector<std::string> more_env_;  // settings every program of the test gets
};

TEST_F(BenchProcesses, ProgramsReachTheModuleAndTheProbeAndFlashOutlivesTheProcess) {
  const Ran info = run(DEVLINK_CLIENT, {"info"});
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_EQ(info.out, "RE5131Z_OV0.09 HHN97918ABCD") << "the firmware's device information";
  EXPECT_EQ(info.err, "");

  // A memory round trip in RAM, then internal and SQI flash written in one process, read in the next.
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"write", "90000100", "0badf00d"}).status, 0);
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"write", "80001000", "12345678aa"}).status, 0);
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"write", "88fffffe", "c0de"}).status, 0);
  const Ran flash = run(JTAGPOD_CLIENT, {"read", "80001000", "6"});
  EXPECT_EQ(flash.status, 0) << flash.err;
  EXPECT_EQ(flash.out, "12345678aaff");
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "88fffffe", "2"}).out, "c0de");
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "90000100", "4"}).out, "00000000") << "RAM does not outlive the process";
  for (const char* name : {"arc-flash.bin", "arc-sqi.bin", "module-flash.bin"}) EXPECT_TRUE(fs::exists(dir_ / name));
}

TEST_F(BenchProcesses, WhatOneProgramBurnsThroughTheUpdateModeTheProbeFindsInTheNext) {
  // The ARC chip in update mode is module 1 after the fingerprint module, or module 0 when the
  // setting puts it first.
  const Ran burnt = run(DEVLINK_CLIENT, {"burn", "1", "80000100", "0badf00d"});
  EXPECT_EQ(burnt.status, 0) << burnt.out << burnt.err;
  EXPECT_EQ(burnt.out, "burnt");
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "80000000", "8"}).out, "7856341200010080") << "the head record";
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "80000100", "5"}).out, "0badf00dff");

  more_env_ = {"TOOLKIT_BENCH_USB0=arc"};
  EXPECT_EQ(run(DEVLINK_CLIENT, {"burn", "0", "88000010", "c0de"}).out, "burnt");
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "88000010", "2"}).out, "c0de");
  const Ran module = run(DEVLINK_CLIENT, {"burn", "1", "80000100", "00"});
  EXPECT_EQ(module.status, 1);
  EXPECT_EQ(module.out, "burn failed: 2") << "the fingerprint module knows no programming command";
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "80000100", "4"}).out, "0badf00d");
}

// Said on stderr as a damaged file is, without debug output: the program's own message alone
// ("no module") does not tell the user why.
TEST_F(BenchProcesses, ASecondProcessFindsTheDevicesHeldAndSaysByWhom) {
  Program holder(JTAGPOD_CLIENT, {"hold"}, env());
  ASSERT_EQ(holder.line(), "ready");
  const std::string by = "is held by process " + std::to_string(holder.pid()) + " (bench_jtagpod_c)";

  const Ran module = run(DEVLINK_CLIENT, {"info"});
  EXPECT_EQ(module.status, 3);
  EXPECT_EQ(module.out, "no module: 1");
  EXPECT_NE(module.err.find("bench: " + (dir_ / "module-flash.bin").string() + " " + by +
                            ": the fingerprint module is absent\n"),
            std::string::npos)
      << module.err;
  const Ran probe = run(JTAGPOD_CLIENT, {"read", "80000000", "4"});
  EXPECT_EQ(probe.status, 3);
  EXPECT_NE(probe.err.find("bench: " + (dir_ / "arc-flash.bin").string() + " " + by + ": the ARC chip is absent\n"),
            std::string::npos)
      << probe.err;

  // Once the holder has ended, the next program has them.
  holder.end_input();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(run(DEVLINK_CLIENT, {"info"}).status, 0);
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "80000000", "4"}).out, "ffffffff");
}

TEST_F(BenchProcesses, ADamagedFileLeavesItsDeviceAbsentAndSaysHowToReset) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "arc-sqi.bin") << "not a bench file";
  const Ran probe = run(JTAGPOD_CLIENT, {"read", "80000000", "4"});
  EXPECT_EQ(probe.status, 3);
  EXPECT_EQ(probe.err, "bench: " + (dir_ / "arc-sqi.bin").string() + " is damaged (16 bytes where 16777280 belong); " +
                           "delete the folder " + dir_.string() + " to reset the bench: the ARC chip is absent\n");
  // The other device is there, and the internal flash's file is not kept held.
  EXPECT_EQ(run(DEVLINK_CLIENT, {"info"}).status, 0);
  fs::remove_all(dir_);
  EXPECT_EQ(run(JTAGPOD_CLIENT, {"read", "80000000", "4"}).out, "ffffffff") << "a new bench";
}

TEST_F(BenchProcesses, BadSettingsLeaveTheirDeviceUnpluggedAndSaySo) {
  Program p(JTAGPOD_CLIENT, {"read", "80000000", "4"},
            {"TOOLKIT_DEVICES=sim", "TOOLKIT_BENCH_DIR=" + dir_.string(), "TOOLKIT_BENCH_PROBE=firewire"});
  p.end_input();
  EXPECT_EQ(p.wait(), 3);
  EXPECT_EQ(p.err(), "bench: TOOLKIT_BENCH_PROBE=\"firewire\" is neither \"usb\" nor \"scsi\": the JTAG probe is "
                     "left unplugged\n");
}

// Runs `body` in a child process with the bench settings in its environment; true when it
// returned true.
bool in_child(const fs::path& dir, bool (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TOOLKIT_DEVICES", "sim", 1);
    setenv("TOOLKIT_BENCH_DIR", dir.c_str(), 1);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool bench_loaded() {
  void* library = dlopen(BENCH_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

TEST_F(BenchProcesses, AnInstalledBackendNeverLoadsTheBench) {
  EXPECT_TRUE(in_child(dir_, [] {
    const devices::Guid module_class{0xE2B5183A, 0x99EA, 0x4CC3, {0xAD, 0x6B, 0x80, 0xCA, 0x8D, 0x71, 0x5B, 0x80}};
    {
      devices::SimBus own;
      devices::ScopedBackend scoped(own);
      if (devices::interface_path(module_class, 0, nullptr) != devices::EnumResult::NoMoreItems) return false;
      if (bench_loaded()) return false;
    }
    // Back to the default: the bench, loaded now, with its module.
    std::string path;
    return devices::interface_path(module_class, 0, &path) == devices::EnumResult::Found &&
           path == "\\\\?\\usb#vid_7a41&pid_0101#BENCH01#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}" && bench_loaded();
  }));
}

}  // namespace
