// A host process that ends with everything open, as an IDE closed from its window does: the
// library's unload runs while the process tears down, after the static objects of the libraries
// below it are gone. The hosts are programs of their own (exit_host.cpp); each must end by
// itself with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "arc_fixture.h"
#include "bench.h"
#include "platform/process.h"

namespace tctest {
namespace {

class HostExit : public Bench {
 protected:
  struct Case {
    const char* host;
    const char* mode;
  };
  // Runs the host in a folder of its own with a copy of the flow program; it must end by itself
  // with status 0.
  void ExpectCleanEnd(const Case& c) {
    const std::filesystem::path folder = MakeTemp();
    const std::filesystem::path program = folder / "flow.elf";
    std::filesystem::copy_file(arcfixture::elf_path("flow"), program);
    const platform::ProcessExit end =
        platform::run_process({c.host, folder.string(), program.string(), c.mode}, (folder / "out.txt").string());
    EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited) << c.host << " " << c.mode << ": signal " << end.code;
    EXPECT_EQ(end.code, 0) << c.host << " " << c.mode;
    std::filesystem::remove_all(folder);
  }
};

TEST_F(HostExit, AHostThatExitsWithItsDebuggerOpenEndsCleanly) {
  for (const Case& c : {Case{TARGETCTL_EXIT_HOST_LOADED, "connected"}, Case{TARGETCTL_EXIT_HOST_LOADED, "running"},
                        Case{TARGETCTL_EXIT_HOST_LINKED, "connected"}, Case{TARGETCTL_EXIT_HOST_LINKED, "running"}})
    ExpectCleanEnd(c);
}

// A host that first uses the hardware bus after the library's load (it opens a serial port on
// it): at exit the library's teardown closes its probe while that bus is still there.
TEST_F(HostExit, TheTeardownClosesItsProbeOnAHardwareBusThatStillExists) {
  for (const Case& c : {Case{TARGETCTL_EXIT_HOST_LOADED, "hardware"}, Case{TARGETCTL_EXIT_HOST_LINKED, "hardware"}})
    ExpectCleanEnd(c);
}

}  // namespace
}  // namespace tctest
