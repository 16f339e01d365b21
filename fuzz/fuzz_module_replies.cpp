// DevLink and its image calls reading the fingerprint module's replies: the simulated module, on
// USB, answers every request with a reply taken from the input (status, announced length, data),
// and the library's calls read them.
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/sim_bus.h"
#include "devlink/devlink.h"
#include "fuzz_support.h"
#include "sim/fp_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  auto module = std::make_shared<sim::FpModule>();
  module->attach_usb(bus, "\\\\?\\usb#vid_7a41&pid_0101#6&2c3f&0&1#{e2b5183a-99ea-4cc3-ad6b-80ca8d715b80}");
  void* h = nullptr;
  if (QV_OpenDevice(0, &h) != 0) return 0;

  // Replies, each: status, announced length, data length (two bytes), data.
  fuzz::Input in(data, size);
  while (!in.empty()) {
    sim::ScriptedReply reply;
    reply.sw = in.u8();
    reply.announced = in.u16();
    reply.data = in.bytes(in.u16());
    module->script_reply(reply);
  }

  std::vector<uint8_t> buffer(0x10000);
  int length = 0;
  const uint8_t diy[] = {MP_SUB_GET_IMAGE};
  QV_GetDevInfo(h, buffer.data());
  QV_GetDevConfig(h, buffer.data());
  QV_DIYTrans(h, diy, sizeof diy, buffer.data(), &length);
  QVH_G_GetImg(h, buffer.data());
  QVH_RA5131A_GetImgSrc(h, buffer.data());
  QVH_RA5131A_GetAdjustImg(h, buffer.data());
  QV_CloseDevice(h);
  return 0;
}
