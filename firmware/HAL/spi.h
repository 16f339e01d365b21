/* SPI master on SPI0 (map SPI0_MAP_A7_A9) and SPI1 (maps SPI1_MAP_B3_B5, SPI1_MAP_B19_B21). */
#ifndef QV03_SPI_H
#define QV03_SPI_H

#include <stdint.h>

#include "QV03_Device.h"

typedef struct {
  uint8_t nMasterEn; /* 1: master */
  uint8_t nBits;     /* 7 or 8 */
  uint8_t nMode;     /* 0..3: clock polarity and phase */
  uint8_t nFrame;
  uint32_t nSckFreq; /* Hz */
  uint8_t n4Wires;
} STRUCT_SPI_FORMAT;

uint32_t SPI_Init(uint32_t num, uint32_t map, const STRUCT_SPI_FORMAT* format);
uint32_t SPI_PortInit(uint32_t map);
uint32_t SPI_MasterWrite(uint32_t num, const uint8_t* buf, uint32_t n);
uint32_t SPI_MasterRead(uint32_t num, uint8_t* buf, uint32_t n);
uint32_t SpiWriteByte(uint32_t num, uint8_t b);
uint32_t SpiReadByte(uint32_t num, uint8_t* out);
void SPI_FastRead(uint32_t num, uint8_t* buf, uint32_t n);

#endif
