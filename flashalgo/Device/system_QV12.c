/* QV12 system state, and on the chip the run-time helpers the compiler calls. */
#include "system_QV12.h"

#include "QV12.h"

QV12_PRGDATA uint32_t SystemFrequency;
QV12_PRGDATA uint32_t gHFRoscFreq;
QV12_PRGDATA uint16_t gCntMs;
QV12_PRGDATA uint8_t gCntUs;

#if defined(__arm__)
/* Cortex-M0 has no divide instruction and the algorithm links no C library: unsigned division
 * by shift and subtract. A zero divisor gives 0 (the algorithm never divides by zero). */
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d);

uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) {
  uint32_t q = 0, bit = 1;
  if (d == 0) return 0;
  while (d < n && !(d & 0x80000000u)) {
    d <<= 1;
    bit <<= 1;
  }
  while (bit != 0) {
    if (n >= d) {
      n -= d;
      q |= bit;
    }
    d >>= 1;
    bit >>= 1;
  }
  return q;
}
#endif
