/* Chip set-up before the C data sections exist. */
#ifndef QV03_SYSTEM_H
#define QV03_SYSTEM_H

#include <stdint.h>

void SystemInit(void);
/* The SRAM scrambling key: the same at every start. */
uint32_t SYS_GenSramKey(void);

#endif
