/*
 * Runs the two SPI controllers as byte masters. SPI_Init checks the format and pin map, restarts
 * the module's clock and reset, routes the pins through SPI_PortInit, then sets the divider and
 * control register. Byte transfers go through transfer, which waits for transmit room, writes,
 * then waits for the received byte, with each wait bounded by the controller's WAITLMT.
 * SPI_FastRead instead keeps up to four bytes in flight and waits without a bound. Results are 0
 * on success, 1 for a bad argument or timeout, and 3 for a controller that does not match the map.
 */
#include "spi.h"

#include "gpio.h"
#include "qv03_port.h"
#include "scm.h"

/* Any num other than 0 selects SPI1. */
static uint32_t spi_base(uint32_t num) { return num == 0u ? SPI0_BASE : SPI1_BASE; }

uint32_t SPI_PortInit(uint32_t map) {
  static const uint8_t kPins[3][4] = {
      {GPIO_PORT_A, 7u, 8u, 9u},
      {GPIO_PORT_B, 3u, 4u, 5u},
      {GPIO_PORT_B, 19u, 20u, 21u},
  };
  if (map > SPI1_MAP_B19_B21) return 1u;
  /* Column 0 is the port and columns 1..3 the pins, so map 1 sets B3, B4 and B5 to FUNC1. */
  for (uint32_t i = 1; i < 4u; ++i) GPIO_Init(kPins[map][0], kPins[map][i], FUNC1);
  return 0u;
}

uint32_t SPI_Init(uint32_t num, uint32_t map, const STRUCT_SPI_FORMAT* format) {
  if (map > SPI1_MAP_B19_B21) return 1u;
  /* SPI0 accepts only map 0, and SPI1 only maps 1 and 2. */
  if (!((num == 0u && map == SPI0_MAP_A7_A9) || (num == 1u && map != SPI0_MAP_A7_A9))) return 3u;
  if (format->nBits != 7u && format->nBits != 8u) return 1u;
  if (format->nMode > 3u || format->nSckFreq == 0u) return 1u;

  const uint32_t id = num == 0u ? ID_SPI0 : ID_SPI1;
  /* The clock goes off and reset is held before both are released, so the controller starts from
     its reset state. */
  SCM_DisableModClk(id);
  SCM_KeepModRst(id);
  SCM_EnableModClk(id);
  SCM_ReleaseModRst(id);
  SPI_PortInit(map);

  /* The highest SCK not above the one asked for. */
  const uint32_t twice = 2u * format->nSckFreq;
  /* Rounding the divider up keeps SCK at or below the request: 700 kHz at 12 MHz gives 13399999 /
     1400000 = 9, so SCK = 12 MHz / 18, about 667 kHz. */
  uint32_t div = (SCM_GetSysClk() + twice - 1u) / twice;
  if (div == 0u) div = 1u;
  const uint32_t base = spi_base(num);
  WR32(base + SPI_BAUD, div - 1u);
  uint32_t ctrl = SPI_CTRL_EN | ((uint32_t)format->nMode << SPI_CTRL_MODE_SHIFT) |
                  ((uint32_t)(format->nBits - 1u) << SPI_CTRL_BITS_SHIFT);
  if (format->nMasterEn) ctrl |= SPI_CTRL_MSTR;
  if (format->n4Wires) ctrl |= SPI_CTRL_4WIRE;
  if (format->nFrame) ctrl |= SPI_CTRL_FRAME;
  WR32(base + SPI_CTRL, ctrl);
  return 0u;
}

/* Waits for a status condition, giving up after 8 x the controller's limit word polls. */
static uint32_t wait_status(uint32_t base, uint32_t bit, uint32_t want) {
  /* If WAITLMT reads 0 the loop never runs, and every wait reports a timeout at once. */
  const uint32_t limit = 8u * RD32(base + SPI_WAITLMT);
  for (uint32_t polls = 0; polls < limit; ++polls) {
    if (((RD32(base + SPI_STATUS) & bit) != 0u) == (want != 0u)) return 0u;
  }
  return 1u;
}

static uint32_t transfer(uint32_t num, uint8_t out, uint8_t* in) {
  const uint32_t base = spi_base(num);
  if (wait_status(base, SPI_STATUS_TXFULL, 0u) != 0u) return 1u;
  WR32(base + SPI_DATA, out);
  if (wait_status(base, SPI_STATUS_RXNE, 1u) != 0u) return 1u;
  /* Each sent byte clocks in one received byte, which is read even when dropped, so each reply
     stays paired with its own transmit. */
  const uint8_t b = (uint8_t)RD32(base + SPI_DATA);
  if (in) *in = b;
  return 0u;
}

uint32_t SPI_MasterWrite(uint32_t num, const uint8_t* buf, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    /* Stops at the first byte that times out; the bytes before it have already gone out. n = 0
       returns 0. */
    if (transfer(num, buf[i], 0) != 0u) return 1u;
  }
  return 0u;
}

uint32_t SPI_MasterRead(uint32_t num, uint8_t* buf, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    /* 0 is sent as the filler byte that clocks each reply in. */
    if (transfer(num, 0u, &buf[i]) != 0u) return 1u;
  }
  return 0u;
}

uint32_t SpiWriteByte(uint32_t num, uint8_t b) { return transfer(num, b, 0); }
uint32_t SpiReadByte(uint32_t num, uint8_t* out) { return transfer(num, 0u, out); }

/* There is no poll limit here: if RXNE never sets, this spins forever. */
static uint8_t read_unbounded(uint32_t base) {
  while ((RD32(base + SPI_STATUS) & SPI_STATUS_RXNE) == 0u) {
  }
  return (uint8_t)RD32(base + SPI_DATA);
}

void SPI_FastRead(uint32_t num, uint8_t* buf, uint32_t n) {
  const uint32_t base = spi_base(num);
  uint32_t i = 0;
  /* Four filler writes fill the 4-deep FIFO before four reads; n = 10 runs two groups, then 2
     bytes singly. */
  for (; i + 4u <= n; i += 4u) {
    for (uint32_t k = 0; k < 4u; ++k) WR32(base + SPI_DATA, 0u);
    for (uint32_t k = 0; k < 4u; ++k) buf[i + k] = read_unbounded(base);
  }
  for (; i < n; ++i) {
    WR32(base + SPI_DATA, 0u);
    buf[i] = read_unbounded(base);
  }
}
