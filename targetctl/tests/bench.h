// Test bench of TargetCtl's exports: the delivered shared library, loaded afresh for each test
// (so its registries start empty and its unload can be watched), with the simulated JTAG probe
// and ARC target behind JtagPod on the test's device bus, a host folder and a log folder in a
// temporary folder, and a fixed clock for the log's time stamps.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arc_fixture.h"
#include "devices/sim_bus.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "probe_path.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/jtag_probe.h"
#include "targetctl/TargetCtl.h"

namespace tctest {

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Bench : public ::testing::Test {
 public:
  // A fixed local time: 2026-03-09 23:59:58 in the machine's own zone.
  static std::time_t StartTime() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }

 protected:
  void SetUp() override {
    host_ = MakeTemp();
    logs_ = host_ / "log";
    std::filesystem::create_directory(logs_);
    setenv("TOOLKIT_LOG_DIR", logs_.c_str(), 1);
    platform::set_host_folder(host_.string());
    // The tests read what the probe served and how the flash changed.
    probe_->turn_journal_on();
    arc_->target().memory().turn_flash_journal_on();
    probe_->attach_usb(bus_, kProbePath);
  }

  void TearDown() override {
    // The host's shut-down: the probe connection is closed by CloseDevice alone, not at unload.
    if (lib_) Fn<decltype(CloseDevice)>("CloseDevice")(0);
    Unload();
    platform::set_host_folder("");
    unsetenv("TOOLKIT_LOG_DIR");
    std::error_code ec;
    std::filesystem::remove_all(host_, ec);
  }

  // Loads the library (reading "ApiDLL.ini" of the host folder as it does at load).
  void Load() {
    ASSERT_EQ(lib_, nullptr);
    lib_ = dlopen(TARGETCTL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
  }
  void Unload() {
    if (!lib_) return;
    ASSERT_EQ(dlclose(lib_), 0);
    lib_ = nullptr;
    // Unloaded for real: the next load starts with empty registries.
    ASSERT_EQ(dlopen(TARGETCTL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
  }

  template <typename F>
  F* Fn(const char* name) {
    void* f = dlsym(lib_, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F*>(f);
  }

  // A copy of a committed ARC program in the host folder (a project writes its twin beside it).
  std::string Program(const std::string& name) {
    const std::filesystem::path to = host_ / (name + ".elf");
    if (!std::filesystem::exists(to)) std::filesystem::copy_file(arcfixture::elf_path(name), to);
    return to.string();
  }

  std::string LogName(const std::tm& t) const {
    char name[32];
    std::snprintf(name, sizeof name, "ApiDLL_%02d%02d%02d.txt", t.tm_year % 100, t.tm_mon + 1, t.tm_mday);
    return (logs_ / name).string();
  }
  std::string Stamp(const std::tm& t) const {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d %02d%02d%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
  }
  // Everything logged so far, over all day files.
  std::string AllLogs() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(logs_)) all += ReadText(entry.path());
    return all;
  }
  void EnableLog() {
    ASSERT_EQ(Fn<decltype(IDE_SetLog)>("IDE_SetLog")(1), 0u);
  }

  // Requests of one kind the probe served since its journal was last cleared.
  std::size_t Calls(uint8_t opcode) const {
    EXPECT_EQ(probe_->journal_dropped(), 0u) << "the journal holds only the first requests";
    return std::count_if(probe_->journal().begin(), probe_->journal().end(),
                         [&](const sim::ProbeCall& c) { return c.opcode == opcode; });
  }

  static std::filesystem::path MakeTemp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "targetctl-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  std::filesystem::path host_;
  std::filesystem::path logs_;
  platform::VirtualClock clock_{StartTime()};
  platform::ScopedClock scoped_clock_{clock_};
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<simarc::ArcProbeTarget> arc_ = std::make_shared<simarc::ArcProbeTarget>();
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>(arc_);
  void* lib_ = nullptr;
};

// An export of the loaded library, called by its name: TC(OpenProject)(path, &id).
#define TC(name) Fn<decltype(::name)>(#name)

}  // namespace tctest
