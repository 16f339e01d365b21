/*
 * Copies the ELF file into the work folder and parses it with CProjectMngr. For main and classify
 * it prints the address range and the source file and line. Any CBaseException prints its code and
 * makes the step fail.
 */
#include <cstdio>
#include <filesystem>

#include "demo_steps.h"
#include "symbase/BaseException.h"
#include "symbase/ProjectMngr.h"

bool run_debug_info_step(const std::string& elf_path, const std::string& work_folder) {
  std::printf("== Debug information of %s\n", elf_path.c_str());
  // The project keeps a twin copy beside the program it opens: open a copy in the work folder.
  const std::string copy = work_folder + "/flow.elf";
  std::filesystem::copy_file(elf_path, copy, std::filesystem::copy_options::overwrite_existing);
  try {
    CProjectMngr project(copy);
    project.ParseObject();
    for (const char* name : {"main", "classify"}) {
      const uint32_t addr = project.FindSymbolAddress(name);
      const _SAddrRange range = project.FindFunctionRange(addr);
      const _SLocation& where = project.GetLocationFromAddr(addr);
      std::printf("  %-8s 0x%08X..0x%08X  %s:%u\n", name, range.nStart, range.nEnd, where.strFile.c_str(),
                  where.nLine);
    }
    return true;
  } catch (const CBaseException& e) {
    std::printf("  failed: 0x%08X\n", e.GetErrCode());
    return false;
  }
}
