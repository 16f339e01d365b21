/* Timers 0..2. Mode 1 counts, 2 counts with an interrupt, 3 is the watchdog: the chip resets
 * when COUNT reaches LIMIT. Operations on a timer above 2 return 1. */
#ifndef QV03_TMR_H
#define QV03_TMR_H

#include <stdint.h>

#include "QV03_Device.h"

uint32_t TMR_Init(uint32_t n, uint32_t limit, uint32_t clock, uint32_t mode);
uint32_t TMR_Start(uint32_t n);
uint32_t TMR_Stop(uint32_t n);
uint32_t TMR_ClrCnt(uint32_t n);
uint32_t TMR_GetCnt(uint32_t n, uint32_t* out);

#endif
