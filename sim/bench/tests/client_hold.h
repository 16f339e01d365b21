// The holding mode of the client programs: tells the test it has its device open ("ready" on
// standard output), then keeps it until standard input ends.
#pragma once

#include <cstdio>

inline void hold_until_input_ends() {
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
}
