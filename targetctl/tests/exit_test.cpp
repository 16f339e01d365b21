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

class HostExit : public Bench {};

TEST_F(HostExit, AHostThatExitsWithItsDebuggerOpenEndsCleanly) {
  const struct {
    const char* host;
    const char* mode;
  } cases[] = {
      {TARGETCTL_EXIT_HOST_LOADED, "connected"},
      {TARGETCTL_EXIT_HOST_LOADED, "running"},
      {TARGETCTL_EXIT_HOST_LINKED, "connected"},
      {TARGETCTL_EXIT_HOST_LINKED, "running"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path folder = MakeTemp();
    const std::filesystem::path program = folder / "flow.elf";
    std::filesystem::copy_file(arcfixture::elf_path("flow"), program);
    const platform::ProcessExit end =
        platform::run_process({c.host, folder.string(), program.string(), c.mode}, (folder / "out.txt").string());
    EXPECT_EQ(end.kind, platform::ProcessExit::Kind::Exited) << c.host << " " << c.mode << ": signal " << end.code;
    EXPECT_EQ(end.code, 0) << c.host << " " << c.mode;
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace tctest
