// DevLink and its image calls reading the fingerprint module's replies over the drive transport:
// a removable drive answers every request with a reply taken from the input (scripted_drive.h).
// The open, and every call that reports success, must have received the whole status block and
// every data byte the module announced.
#include <cstdint>
#include <functional>
#include <vector>

#include "devlink/devlink.h"
#include "fuzz_support.h"
#include "module_protocol.h"
#include "scripted_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::ScriptedDriveBus bus(in, 'M');
  fuzz::ScriptedDrive& drive = bus.drive();

  void* h = nullptr;
  drive.start_call();
  if (QV_OpenDevice(0, &h) != 0) return 0;
  drive.require_whole("QV_OpenDevice");

  std::vector<uint8_t> buffer(0x10000);
  int length = 0;
  const uint8_t diy[] = {MP_SUB_GET_IMAGE};
  const std::pair<const char*, std::function<int()>> calls[] = {
      {"QV_GetDevInfo", [&] { return QV_GetDevInfo(h, buffer.data()); }},
      {"QV_GetDevConfig", [&] { return QV_GetDevConfig(h, buffer.data()); }},
      {"QV_DIYTrans", [&] { return QV_DIYTrans(h, diy, sizeof diy, buffer.data(), &length); }},
      {"QVH_G_GetImg", [&] { return QVH_G_GetImg(h, buffer.data()); }},
      {"QVH_RA5131A_GetImgSrc", [&] { return QVH_RA5131A_GetImgSrc(h, buffer.data()); }},
      {"QVH_RA5131A_GetAdjustImg", [&] { return QVH_RA5131A_GetAdjustImg(h, buffer.data()); }},
  };
  for (const auto& [name, call] : calls) {
    drive.start_call();
    if (call() == RT_OK) drive.require_whole(name);
  }
  QV_CloseDevice(h);
  return 0;
}
