// A program that links DevLink and nothing of the bench, as any program of the toolkit does; the
// tests run it with TOOLKIT_DEVICES=sim.
//
//   bench_devlink_client info   open module 0 and print its version text and serial number
//   bench_devlink_client hold   open it, print "ready", wait for the end of standard input
//   bench_devlink_client burn <index> <address> <hex bytes>
//                               open module number <index> and burn a burn-data image of one
//                               record (the entry point at its address) into the chip's SQI
//                               flash when the address is there, else its internal flash
// Exit status: 0 done, 1 a call failed, 2 bad arguments, 3 no module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_args.h"
#include "client_hold.h"
#include "devlink/devlink.h"
#include "formatted_dat.h"
#include "module_protocol.h"

namespace {


// Burns one record into the chip behind `h`; 0 done, else the call's result.
int burn(void* h, uint32_t address, const std::vector<uint8_t>& data) {
  const formatted_dat::RecordData record{address, data};
  const auto image = formatted_dat::build_image(address, {}, std::span(&record, 1));
  uint32_t code = 0, sqi = 0, third = 0;
  if (const int rc = QV_GetCodeAddr(h, &code, &sqi, &third); rc != 0) return rc;
  const auto size = static_cast<uint32_t>(image->size());
  const bool in_sqi = sqi != 0 && (address >> 24) == (sqi >> 24);
  return in_sqi ? QV_WriteSQIData(h, image->data(), size) : QV_UpDate(h, 0, image->data(), size);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::vector<uint8_t> data;
  const bool burning = mode == "burn" && argc == 5 && hex_bytes(argv[4], &data);
  if (!((mode == "info" || mode == "hold") && argc == 2) && !burning) {
    std::fprintf(stderr, "usage: %s info | hold | burn <index> <address> <hex bytes>\n", argv[0]);
    return 2;
  }
  void* h = nullptr;
  const int index = burning ? std::atoi(argv[2]) : 0;
  if (const int rc = QV_OpenDevice(index, &h); rc != 0) {
    std::printf("no module: %d\n", rc);
    return 3;
  }
  int status = 0;
  if (mode == "hold") {
    hold_until_input_ends();
  } else if (burning) {
    if (const int rc = burn(h, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)), data); rc != 0) {
      std::printf("burn failed: %d\n", rc);
      status = 1;
    } else {
      std::printf("burnt\n");
    }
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
