// The device calls of the libraries SqiWriter is linked against, and of VeskAPIEx.
#include "sqiwriter/device_calls.h"

#include <dlfcn.h>

#include "devlink/devlink.h"
#include "platform/debug_output.h"
#include "tokendev/tokendev.h"

namespace sqiwriter {

// The linked device calls are always filled in; the three VeskAPIEx entries start null and are set
// only when the library opens and all three symbols resolve.
DeviceCalls device_calls(const std::string& program_folder) {
  DeviceCalls calls{QV_OpenDevice, QV_UpDate, QV_WriteSQIData, QV_CloseDevice, NK_OpenDevice, NK_FormatCD,
                    NK_Update,     NK_CloseDevice, nullptr,    nullptr,         nullptr};
  const std::string path = program_folder + kVeskApiFile;
  // RTLD_NOW resolves the library's symbols at load, so a library with unresolved dependencies
  // fails here and takes the not-available path.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    platform::debug_output("SqiWriter: VeskAPIEx is not available: " + std::string(dlerror()) + "\n");
    return calls;
  }
  auto open = reinterpret_cast<decltype(calls.ps_open)>(dlsym(library, "PSOpenDeviceEx"));
  auto flasher = reinterpret_cast<decltype(calls.ps_flasher)>(dlsym(library, "PSFlasher"));
  auto close = reinterpret_cast<decltype(calls.ps_close)>(dlsym(library, "PSCloseDeviceEx"));
  // A partial set is never handed out: if any one symbol is missing, the library is closed and all
  // three entries stay null.
  if (!open || !flasher || !close) {
    platform::debug_output("SqiWriter: " + path + " lacks one of its calls\n");
    dlclose(library);
    return calls;
  }
  calls.ps_open = open;
  calls.ps_flasher = flasher;
  calls.ps_close = close;
  return calls;
}

}  // namespace sqiwriter
