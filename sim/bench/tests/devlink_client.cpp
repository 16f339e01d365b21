// A program that links DevLink and nothing of the bench, as any program of the toolkit does; the
// tests run it with TOOLKIT_DEVICES=sim.
//
//   bench_devlink_client info   open module 0 and print its version text and serial number
//   bench_devlink_client hold   open it, print "ready", wait for the end of standard input
// Exit status: 0 done, 1 a call failed, 2 bad arguments, 3 no module.
#include <cstdio>
#include <cstring>
#include <string>

#include "client_hold.h"
#include "devlink/devlink.h"
#include "module_protocol.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "info" && mode != "hold") {
    std::fprintf(stderr, "usage: %s info | hold\n", argv[0]);
    return 2;
  }
  void* h = nullptr;
  if (const int rc = QV_OpenDevice(0, &h); rc != 0) {
    std::printf("no module: %d\n", rc);
    return 3;
  }
  int status = 0;
  if (mode == "hold") {
    hold_until_input_ends();
  } else {
    uint8_t info[TDEVINFO_SIZE] = {};
    if (QV_GetDevInfo(h, info) != 0) {
      std::printf("no device information\n");
      status = 1;
    } else {
      std::printf("%.*s %.*s\n", static_cast<int>(strnlen(reinterpret_cast<const char*>(info + TDEVINFO_VER), TDEVINFO_VER_LEN)),
                  reinterpret_cast<const char*>(info + TDEVINFO_VER), static_cast<int>(SN_USE_LEN),
                  reinterpret_cast<const char*>(info + TDEVINFO_SN));
    }
  }
  QV_CloseDevice(h);
  return status;
}
