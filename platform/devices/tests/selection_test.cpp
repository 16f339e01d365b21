// The choice of the process's default backend by TOOLKIT_DEVICES. The choice is made once per
// process, so each case runs in a child process of its own; the child's stderr is kept.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/device_bus.h"
#include "devices/hardware_backend.h"
#include "devices/sim_bus.h"

namespace devices {
namespace {

struct ChildResult {
  int status = -1;  // the child's exit status; -1 when it did not end normally
  std::string err;  // what it wrote to stderr
};

// Runs `body` in a child process with TOOLKIT_DEVICES set to `setting` (unset when none); the
// child's exit status is 0 when `body` returns true.
ChildResult in_child(std::optional<std::string> setting, const std::function<bool()>& body) {
  std::FILE* err = std::tmpfile();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(err), 2);
    if (setting) {
      setenv("TOOLKIT_DEVICES", setting->c_str(), 1);
    } else {
      unsetenv("TOOLKIT_DEVICES");
    }
    _exit(body() ? 0 : 1);
  }
  ChildResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  std::rewind(err);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, err)) r.err += buffer;
  std::fclose(err);
  return r;
}

TEST(Selection, UnsetOrHardwareGivesTheHardwareBackend) {
  for (const std::optional<std::string>& setting :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("hardware")}) {
    const auto r = in_child(setting, [] { return &backend() == &hardware_backend(); });
    EXPECT_EQ(r.status, 0) << (setting ? *setting : "(unset)");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Selection, AnInstalledBackendServesAndLeavingItReturnsToTheDefault) {
  const auto r = in_child("hardware", [] {
    SimBus own;
    own.add_drive('E', DriveType::CdRom);
    {
      ScopedBackend scoped(own);
      if (&backend() != &own || drive_type('E') != DriveType::CdRom) return false;
    }
    // set_backend(nullptr) went back to the chosen default, which has no drive E.
    return &backend() == &hardware_backend() && drive_type('E') == DriveType::NoRootDir;
  });
  EXPECT_EQ(r.status, 0);
}

TEST(Selection, AnUnknownSettingGivesNoDevicesAndSaysSo) {
  const auto r = in_child("simulated", [] {
    return &backend() != &hardware_backend() && drive_type('E') == DriveType::NoRootDir &&
           interface_path(kGuidDevinterfaceCdrom, 0, nullptr) == EnumResult::NoMoreItems &&
           open("\\\\.\\E:") == kInvalidHandle;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "toolkit: TOOLKIT_DEVICES=\"simulated\" is neither \"sim\" nor \"hardware\": no devices\n");
}

TEST(Selection, TheChoiceIsMadeOncePerProcess) {
  const auto r = in_child(std::nullopt, [] {
    Backend& first = backend();
    setenv("TOOLKIT_DEVICES", "nonsense", 1);
    return &backend() == &first;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace devices
