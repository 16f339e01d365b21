/*
 * Packages FlmSetup, together with every .FLM flash algorithm image built beside it, into the
 * step's keil/package folder. It writes a registry file naming keil/Keil_v5 as the installation
 * and runs FlmSetup with TOOLKIT_REGISTRY pointing at that file, sending its output to
 * FlmSetup.out. After a zero exit, the step lists Keil_v5/Flash and passes only when it holds as
 * many files as algorithms were copied.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "demo_steps.h"
#include "platform/process.h"
#include "platform/whole_file.h"

namespace demo {

namespace fs = std::filesystem;

bool run_flmsetup_step(const Context& c) {
  // The installer as it ships: FlmSetup with the flash algorithm files beside it.
  const fs::path built = fs::path(c.program_folder).parent_path() / "flmsetup";
  const fs::path program = built / "FlmSetup";
  if (!fs::exists(program)) {
    std::printf("  FlmSetup is not built: %s is missing\n", program.c_str());
    return false;
  }
  const fs::path keil = c.folder("keil");
  const fs::path package = keil / "package", flash = keil / "Keil_v5" / "Flash";
  std::error_code ec;
  // Removing the Flash folder first, with any error swallowed through ec, means a rerun counts
  // only what this run installs.
  fs::remove_all(flash, ec);
  fs::create_directories(package);
  fs::create_directories(flash);
  // The program keeps its permissions (it must stay executable); copy_file gives them.
  fs::copy_file(program, package / "FlmSetup", fs::copy_options::overwrite_existing);
  int algorithms = 0;
  for (const auto& entry : fs::directory_iterator(built)) {
    if (entry.path().extension() != ".FLM") continue;
    if (!platform::copy_whole_file(entry.path().string(), (package / entry.path().filename()).string())) {
      std::printf("  the flash algorithm %s cannot be copied\n", entry.path().c_str());
      return false;
    }
    ++algorithms;
  }
  // Having no algorithm is not a failure: the step then expects the Flash folder to end up empty.
  if (algorithms == 0) std::printf("  no flash algorithm image was built (it needs clang and ld.lld)\n");

  // A registry of the demo's own that names the Keil installation.
  const fs::path registry = keil / "registry.ini";
  if (!platform::write_whole_file(registry.string(), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keil\\Products\\MDK]\nPath=\"" +
                                                      (keil / "Keil_v5").string() + "\"\n")) {
    std::printf("  the registry %s cannot be written\n", registry.c_str());
    return false;
  }
  setenv("TOOLKIT_REGISTRY", registry.c_str(), 1);
  std::printf("  running %s with the registry %s\n", (package / "FlmSetup").c_str(), registry.c_str());
  std::fflush(stdout);
  const platform::ProcessExit exit = platform::run_process({(package / "FlmSetup").string()}, (keil / "FlmSetup.out").string());
  if (!exit.succeeded()) {
    // A child that exited is reported with its exit status; any other kind of ending is printed as
    // "ended by" with its code.
    std::printf("  FlmSetup failed (%s %d)\n", exit.kind == platform::ProcessExit::Kind::Exited ? "exit status" : "ended by",
                exit.code);
    return false;
  }
  std::printf("  FlmSetup ended with exit status 0; the Keil installation's Flash folder now holds:\n");
  int installed = 0;
  for (const auto& entry : fs::directory_iterator(flash)) {
    std::printf("    %s (%s)\n", entry.path().filename().c_str(), byte_count(fs::file_size(entry.path())).c_str());
    ++installed;
  }
  if (installed != algorithms) {
    std::printf("  expected %d file(s) there\n", algorithms);
    return false;
  }
  return true;
}

}  // namespace demo
