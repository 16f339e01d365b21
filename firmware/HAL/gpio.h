/* GPIO of ports A (0) and B (1). Operations on a port other than 0 or 1 return 1. */
#ifndef QV03_GPIO_H
#define QV03_GPIO_H

#include <stdint.h>

#include "QV03_Device.h"

/* function is one of the pin-function codes in QV03_Device.h (INPUT, FUNC1..FUNC3, OUTPUT,
   INT_RISE_EDGE, INT_FALL_EDGE); SPI_PortInit and TMR_Init pass FUNC1. */
uint32_t GPIO_Init(uint32_t port, uint32_t pin, uint32_t function);
uint32_t GPIO_GetBitUse(uint32_t port, uint32_t pin);
uint32_t GPIO_BitIn(uint32_t port, uint32_t pin);
uint32_t GPIO_BitSet(uint32_t port, uint32_t pin);
uint32_t GPIO_BitClr(uint32_t port, uint32_t pin);
uint32_t GPIO_BitTog(uint32_t port, uint32_t pin);
uint32_t GPIO_BitOut(uint32_t port, uint32_t pin, uint32_t value);
uint32_t GPIO_BitIntClr(uint32_t port, uint32_t pin);
uint32_t GPIO_BitPullSet(uint32_t port, uint32_t pin);
uint32_t GPIO_BitPullClr(uint32_t port, uint32_t pin);
uint32_t GPIO_BitDriveConfig(uint32_t port, uint32_t pin, uint32_t drive);
/* The Port calls take a whole-port word covering 32 pins, and their mask argument selects which
   pins a call touches. */
uint32_t GPIO_PortIn(uint32_t port);
uint32_t GPIO_PortIntStat(uint32_t port);
uint32_t GPIO_PortOut(uint32_t port, uint32_t mask);
uint32_t GPIO_PortSet(uint32_t port, uint32_t mask);
uint32_t GPIO_PortClr(uint32_t port, uint32_t mask);
uint32_t GPIO_PortTog(uint32_t port, uint32_t mask);
uint32_t GPIO_PortIntClr(uint32_t port, uint32_t mask);

#endif
