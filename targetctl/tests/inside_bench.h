// Bench of the tests that link the library's objects (and so see inside it): the simulated JTAG
// probe and ARC target behind JtagPod on the test's device bus, and a host folder in a temporary
// folder holding a copy of a committed program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Frame.h"
#include "arc_fixture.h"
#include "devices/sim_bus.h"
#include "platform/paths.h"
#include "probe_path.h"
#include "sim/arc/arc_probe_target.h"
#include "sim/jtag_probe.h"
#include "targetctl/TargetCtl.h"

namespace tctest {

class InsideBench : public ::testing::Test {
 protected:
  // The host folder is "targetctl-<name>-<process id>"; `program` the committed program copied
  // into it.
  InsideBench(std::string name, std::string program) : name_(std::move(name)), program_name_(std::move(program)) {}

  void SetUp() override {
    probe_->turn_journal_on();
    probe_->attach_usb(bus_, kProbePath);
    host_ = std::filesystem::temp_directory_path() / ("targetctl-" + name_ + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(host_);
    platform::set_host_folder(host_.string());
    program_ = (host_ / (program_name_ + ".elf")).string();
    std::filesystem::copy_file(arcfixture::elf_path(program_name_), program_,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    CloseDevice(0);
    tc::Unload();
    platform::set_host_folder("");
    std::filesystem::remove_all(host_);
  }

  // The head line of "debug.exp".
  std::string ReportHead() {
    std::ifstream in(host_ / "debug.exp");
    std::string head;
    std::getline(in, head);
    return head;
  }

  const std::string name_;
  const std::string program_name_;
  devices::SimBus bus_;
  devices::ScopedBackend scoped_bus_{bus_};
  std::shared_ptr<simarc::ArcProbeTarget> arc_ = std::make_shared<simarc::ArcProbeTarget>();
  std::shared_ptr<sim::JtagProbe> probe_ = std::make_shared<sim::JtagProbe>(arc_);
  std::filesystem::path host_;
  std::string program_;  // the copy's path
};

}  // namespace tctest
