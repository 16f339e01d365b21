/* QV12 system state: the clock frequencies and the delay-loop counts that the clock set-up keeps. */
#ifndef SYSTEM_QV12_H
#define SYSTEM_QV12_H

#include <stdint.h>

extern uint32_t SystemFrequency; /* system clock, Hz */
extern uint32_t gHFRoscFreq;     /* high-frequency oscillator, Hz */
extern uint16_t gCntMs;          /* delay-loop count of one millisecond */
extern uint8_t gCntUs;           /* delay-loop count of one microsecond */

#endif /* SYSTEM_QV12_H */
