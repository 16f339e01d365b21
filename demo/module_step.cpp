/*
 * Plugs a simulated QV03 fingerprint module into a simulated device bus running on a virtual clock
 * and opens it through DevLink. It prints the module's version and serial from the
 * device-information block and sends a set-threshold command through QV_DIYTrans. The clock and
 * the bus are installed through scoped objects local to this function, and the module is unplugged
 * whether or not the open succeeded.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo_steps.h"
#include "devices/sim_bus.h"
#include "devlink/devlink.h"
#include "module_protocol.h"
#include "platform/clock.h"
#include "qv03/module.h"

bool run_module_step() {
  std::printf("== Fingerprint module: the firmware on the simulated QV03 chip, reached through DevLink\n");
  platform::VirtualClock clock;
  platform::ScopedClock scoped_clock(clock);
  devices::SimBus bus;
  devices::ScopedBackend scoped_bus(bus);
  const auto module = std::make_shared<qv03::Qv03Module>();
  if (!module->plug(bus)) {
    std::printf("  the module did not enumerate\n");
    return false;
  }
  void* h = nullptr;
  bool ok = QV_OpenDevice(0, &h) == 0;
  if (ok) {
    uint8_t info[TDEVINFO_SIZE] = {};
    ok = QV_GetDevInfo(h, info) == 0;
    const std::string version(reinterpret_cast<const char*>(info + TDEVINFO_VER),
                              strnlen(reinterpret_cast<const char*>(info + TDEVINFO_VER), TDEVINFO_VER_LEN));
    std::printf("  device information: version \"%s\", serial", version.c_str());
    for (unsigned i = 0; i < SN_USE_LEN; ++i) std::printf(" %02X", info[TDEVINFO_SN + i]);
    std::printf("\n");

    std::vector<uint8_t> reply(QV_DIY_TRANS_CAPACITY);
    int len = 0;
    const uint8_t thresholds[] = {MP_SUB_SET_THRESHOLD, 0x30, 0x11};
    const int rc = QV_DIYTrans(h, thresholds, sizeof thresholds, reply.data(), &len);
    std::printf("  set finger-detect thresholds: result %d, answer %d\n", rc, len == 1 ? reply[0] : -1);
    // Success needs the info read to succeed, a zero transfer result, and a reply of exactly one
    // byte equal to MP_ANSWER_OK.
    ok = ok && rc == 0 && len == 1 && reply[0] == MP_ANSWER_OK;
    QV_CloseDevice(h);
  } else {
    std::printf("  DevLink could not open the module\n");
  }
  module->unplug();
  return ok;
}
