// A program that binds VeskAPIEx by name from its own folder, as the one-click burner does: the
// build put the library there (veskapi_beside). Exit status 0 when the three calls are found and
// answer; otherwise a line on stderr says what failed.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "veskapi/veskapi.h"

int main() {
  const std::string path = platform::host_folder() + "libVeskAPIEx.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto open = reinterpret_cast<decltype(&PSOpenDeviceEx)>(dlsym(lib, "PSOpenDeviceEx"));
  auto flasher = reinterpret_cast<decltype(&PSFlasher)>(dlsym(lib, "PSFlasher"));
  auto close = reinterpret_cast<decltype(&PSCloseDeviceEx)>(dlsym(lib, "PSCloseDeviceEx"));
  if (!open || !flasher || !close) {
    std::fprintf(stderr, "%s lacks a call\n", path.c_str());
    return 1;
  }
  // Arguments every call refuses before it looks for a device.
  const uint8_t block[1] = {};
  if (open(nullptr, 0, 1, 1, 2, nullptr) != VESK_ERR_PARAM || flasher(nullptr, -1, 0, block, 1) != VESK_ERR_PARAM ||
      close(nullptr) != VESK_ERR_PARAM) {
    std::fprintf(stderr, "%s answers other than VeskAPIEx\n", path.c_str());
    return 1;
  }
  return 0;
}
