// The device libraries SqiWriter burns through, as one table of their calls: DevLink's open,
// close and in-system programming calls, TokenDev's key calls, and the three calls of VeskAPIEx
// that the erase command falls back on. The program fills it with the libraries it is linked
// against and with VeskAPIEx, which it loads by name from its own folder (device_calls); tests may
// put recording or failing calls in their place.
#pragma once

#include <cstdint>
#include <string>

namespace sqiwriter {

struct DeviceCalls {
  // DevLink. 0 = done.
  int (*qv_open)(int index, void** handle);
  int (*qv_update)(void* handle, int run_flag, const uint8_t* image, uint32_t size);
  int (*qv_write_sqi)(void* handle, const uint8_t* image, uint32_t size);
  int (*qv_close)(void* handle);
  // TokenDev. nk_open: 1 = found; the others 0 = done.
  int (*nk_open)(int index, void** handle);
  int (*nk_format_cd)(void* handle, const char* path);
  int (*nk_update)(void* handle);
  int (*nk_close)(void* handle);
  // VeskAPIEx. 0 = done.
  int (*ps_open)(void** handle, int channel, int mode1, int mode2, int mode3, void* reserved);
  int (*ps_flasher)(void* handle, int sector, int offset, const uint8_t* block, int size);
  int (*ps_close)(void* handle);
};

// The file name of VeskAPIEx, loaded from the program's folder.
inline constexpr const char* kVeskApiFile = "libVeskAPIEx.so";

// DevLink's and TokenDev's calls, and VeskAPIEx's from `program_folder` (with a trailing
// separator); its three are null when the library or one of its calls is missing there. The
// library stays loaded until the program ends.
DeviceCalls device_calls(const std::string& program_folder);

}  // namespace sqiwriter
