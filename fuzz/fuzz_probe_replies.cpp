// JtagPod reading the probe's replies: the simulated probe, on the USB bulk pipes, answers every
// request with a reply taken from the input (result byte, announced length, data), and the
// library's calls read them.
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/sim_bus.h"
#include "fuzz_support.h"
#include "jtagpod/jtagpod.h"
#include "sim/jtag_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  devices::SimBus bus;
  devices::ScopedBackend scoped(bus);
  auto probe = std::make_shared<sim::JtagProbe>();
  probe->attach_usb(bus, "\\\\?\\usb#probe#7#{0172ac5a-be8b-4630-9edd-8f204c25b5dd}");
  void* h = nullptr;
  if (QV_OpenUsb(0, &h) != 0) return 0;

  // Replies, each: result, announced length, data length (at most 255), data.
  fuzz::Input in(data, size);
  while (!in.empty()) {
    sim::ScriptedReply reply;
    reply.result = in.u8();
    reply.announced = in.u16();
    reply.data = in.bytes(in.u8());
    probe->script(reply);
  }

  std::vector<uint8_t> buffer(0x10000);
  int length = 0, state = 0;
  uint32_t saved = 0;
  QV_ReadMemory(h, 0x90000000, 64, 0, buffer.data(), &length);
  QV_ReadMemory(h, 0x90000000, 0x1000, 1, buffer.data(), &length);
  QV_UploadRegister(h, 0, 16, buffer.data());
  QV_RunState(h, &state);
  QV_ReadIDCode(h, buffer.data());
  QV_ReadProbeVersion(h, buffer.data());
  QV_SetSoftBP(h, 0, 0x90000100, &saved);
  QV_Step(h, 1);
  QV_TestScanChain(h);
  QV_CloseUsb(h);
  return 0;
}
