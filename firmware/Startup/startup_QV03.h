/* The vector table and the reset entry. */
#ifndef QV03_STARTUP_H
#define QV03_STARTUP_H

#include <stdint.h>

#include "QV03_Device.h"
#include "qv03_port.h"

/* 16 core entries and 28 interrupt entries; [0] is the initial stack pointer. */
extern const qv03_fn_t g_pfnVectors[QV03_VECTOR_COUNT];

void Reset_Handler(void);
void Default_Handler(void);
int main(void);

#endif
