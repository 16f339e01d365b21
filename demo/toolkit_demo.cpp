// The toolkit's main job: runs every finished subsystem once on the committed ARC programs and
// the simulated hardware, printing what each does.
//   toolkit_demo <source folder> <work folder>
#include <cstdio>
#include <string>

#include "demo_steps.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: toolkit_demo <source folder> <work folder>\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string work = argv[2];
  const std::string fixtures = source + "/tests/fixtures/arc";

  bool ok = true;
  ok = run_debug_info_step(fixtures + "/flow.elf", work) && ok;
  ok = run_burn_data_step(fixtures + "/flash.elf", work) && ok;
  ok = run_fingerprint_step() && ok;
  ok = run_module_step() && ok;
  std::printf(ok ? "All steps succeeded.\n" : "Some steps failed.\n");
  return ok ? 0 : 1;
}
