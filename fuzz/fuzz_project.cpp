// SymBase opening a program: the ELF headers and sections, the symbol table, DWARF 2 (abbreviations,
// entries, line programs), the instruction map, then the debugger's queries and the downloads.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "symbase/BaseException.h"
#include "symbase/ProjectMngr.h"
#include "symbase/Variable.h"

namespace {

bool TK_STDCALL TakeBlock(_SCodeInfo*, void*) { return true; }
bool TK_STDCALL TakePhase(PFN_UPDATER, void*, uint32_t, int) { return true; }

// Runs one query; a failure of the library's families is an answer, anything else escapes.
template <class Query>
void Ask(Query&& query) {
  try {
    query();
  } catch (const CBaseException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_input("program.elf", data, size);
  Ask([&] {
    CProjectMngr project(path);
    Ask([&] { project.ParseObject(); });
    const uint32_t entry = project.GetEntry();
    Ask([&] { project.FindFunctionRange(entry); });
    Ask([&] { project.GetLocationFromAddr(entry); });
    project.SetCurrentAddress(entry);
    std::vector<std::string> names;
    Ask([&] { project.QueryLocalVariables(names); });
    Ask([&] { project.QueryGSVariables(names); });
    for (const std::string& name : names) {
      Ask([&] {
        CVariable* variable = project.FindVariable(name);
        project.ReleaseVariable(variable);
      });
    }
    Ask([&] { project.DownloadCodeBySegment(TakeBlock, nullptr, nullptr); });
    Ask([&] { project.DownloadBySection(TakeBlock, nullptr, nullptr); });
    Ask([&] { project.xDownloadCodeBySegment(TakePhase, nullptr, nullptr, 3008); });
  });
  return 0;
}
