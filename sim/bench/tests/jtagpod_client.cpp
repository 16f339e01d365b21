// A program that links JtagPod and nothing of the bench, as any program of the toolkit does; the
// tests run it with TOOLKIT_DEVICES=sim.
//
//   bench_jtagpod_client write <address> <hex bytes>   write, read back and compare
//   bench_jtagpod_client read <address> <count>         print the bytes in hex
//   bench_jtagpod_client hold                           open the probe, print "ready", wait for
//                                                       the end of standard input
// Exit status: 0 done, 1 a call failed, 2 bad arguments, 3 no probe.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_args.h"
#include "client_hold.h"
#include "jtagpod/jtagpod.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "write" && argc == 4) || (mode == "read" && argc == 4) || (mode == "hold" && argc == 2))) {
    std::fprintf(stderr, "usage: %s write <address> <hex bytes> | read <address> <count> | hold\n", argv[0]);
    return 2;
  }
  void* h = nullptr;
  if (const int rc = QV_OpenUsb(0, &h); rc != QV_PROBE_OK) {
    std::printf("no probe: %d\n", rc);
    return 3;
  }
  int status = 0;
  if (mode == "hold") {
    hold_until_input_ends();
  } else {
    const uint32_t address = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
    std::vector<uint8_t> data;
    if (mode == "write" && !hex_bytes(argv[3], &data)) {
      QV_CloseUsb(h);
      return 2;
    }
    const uint32_t count = mode == "write" ? static_cast<uint32_t>(data.size()) : std::strtoul(argv[3], nullptr, 0);
    std::vector<uint8_t> back(count);
    int got = 0;
    if (mode == "write" && QV_WriteMemory(h, address, count, 0, data.data()) != QV_PROBE_OK) {
      std::printf("write failed\n");
      status = 1;
    } else if (QV_ReadMemory(h, address, count, 0, back.data(), &got) != QV_PROBE_OK) {
      std::printf("read failed\n");
      status = 1;
    } else if (mode == "write" && back != data) {
      std::printf("read back other bytes\n");
      status = 1;
    } else {
      for (uint8_t b : back) std::printf("%02x", b);
      std::printf("\n");
    }
  }
  QV_CloseUsb(h);
  return status;
}
