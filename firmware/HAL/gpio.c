/*
 * Reads and sets pins of ports A and B. Every function that takes a pin checks it with PORT_OK
 * (port at most GPIO_PORT_B, pin below 32), and any bad argument returns 1. The setters return 0
 * on success, so for the readers an out-of-range request also yields 1. Fields shared by several
 * pins are changed through rewrite_field with interrupts masked; single-pin outputs use the SET,
 * CLR and TOG registers.
 */
#include "gpio.h"

#include "qv03_port.h"

#define PORT_OK(port, pin) ((port) <= GPIO_PORT_B && (pin) < 32u)

/* Rewrites a field of a register with interrupts masked: the GPIO interrupt changes pin
 * functions too. */
static void rewrite_field(uint32_t addr, uint32_t shift, uint32_t mask, uint32_t value) {
  const uint32_t primask = port_irq_save();
  WR32(addr, (RD32(addr) & ~(mask << shift)) | ((value & mask) << shift));
  port_irq_restore(primask);
}

/* Each pin has a four-bit function field, eight pins per register: pin 12 lands in the register 4
   bytes past GPIO_USE0, at shift 16. */
uint32_t GPIO_Init(uint32_t port, uint32_t pin, uint32_t function) {
  if (!PORT_OK(port, pin)) return 1u;
  rewrite_field(GPIO_REG(port, GPIO_USE0 + 4u * (pin / 8u)), 4u * (pin % 8u), 0xFu, function);
  return 0u;
}

uint32_t GPIO_GetBitUse(uint32_t port, uint32_t pin) {
  if (!PORT_OK(port, pin)) return 1u;
  return (RD32(GPIO_REG(port, GPIO_USE0 + 4u * (pin / 8u))) >> (4u * (pin % 8u))) & 0xFu;
}

uint32_t GPIO_BitIn(uint32_t port, uint32_t pin) {
  if (!PORT_OK(port, pin)) return 1u;
  return (RD32(GPIO_REG(port, GPIO_DATA)) >> pin) & 1u;
}

/* Writes a one-bit mask, so only that pin's bit is affected and no read-modify-write is needed. */
static uint32_t write_bit(uint32_t port, uint32_t pin, uint32_t reg) {
  if (!PORT_OK(port, pin)) return 1u;
  WR32(GPIO_REG(port, reg), 1u << pin);
  return 0u;
}

uint32_t GPIO_BitSet(uint32_t port, uint32_t pin) { return write_bit(port, pin, GPIO_SET); }
uint32_t GPIO_BitClr(uint32_t port, uint32_t pin) { return write_bit(port, pin, GPIO_CLR); }
uint32_t GPIO_BitTog(uint32_t port, uint32_t pin) { return write_bit(port, pin, GPIO_TOG); }
uint32_t GPIO_BitOut(uint32_t port, uint32_t pin, uint32_t value) {
  return value != 0u ? GPIO_BitSet(port, pin) : GPIO_BitClr(port, pin);
}
uint32_t GPIO_BitIntClr(uint32_t port, uint32_t pin) { return write_bit(port, pin, GPIO_INTSTAT); }

/* The pull-up register has one bit per pin. */
static uint32_t pull(uint32_t port, uint32_t pin, uint32_t on) {
  if (!PORT_OK(port, pin)) return 1u;
  rewrite_field(GPIO_REG(port, GPIO_PULLUP), pin, 1u, on);
  return 0u;
}

uint32_t GPIO_BitPullSet(uint32_t port, uint32_t pin) { return pull(port, pin, 1u); }
uint32_t GPIO_BitPullClr(uint32_t port, uint32_t pin) { return pull(port, pin, 0u); }

/* Drive strength takes two bits per pin, sixteen pins per register: pin 20 lands in the second
   register at shift 8. */
uint32_t GPIO_BitDriveConfig(uint32_t port, uint32_t pin, uint32_t drive) {
  if (!PORT_OK(port, pin)) return 1u;
  rewrite_field(GPIO_REG(port, GPIO_DRIVE0 + 4u * (pin / 16u)), 2u * (pin % 16u), 3u, drive);
  return 0u;
}

uint32_t GPIO_PortIn(uint32_t port) { return port <= GPIO_PORT_B ? RD32(GPIO_REG(port, GPIO_DATA)) : 1u; }
uint32_t GPIO_PortIntStat(uint32_t port) { return port <= GPIO_PORT_B ? RD32(GPIO_REG(port, GPIO_INTSTAT)) : 1u; }

static uint32_t write_port(uint32_t port, uint32_t reg, uint32_t mask) {
  if (port > GPIO_PORT_B) return 1u;
  WR32(GPIO_REG(port, reg), mask);
  return 0u;
}

/* Writing DATA sets all 32 outputs of the port at once, unlike PortSet and PortClr, which change
   only the bits in the mask. */
uint32_t GPIO_PortOut(uint32_t port, uint32_t mask) { return write_port(port, GPIO_DATA, mask); }
uint32_t GPIO_PortSet(uint32_t port, uint32_t mask) { return write_port(port, GPIO_SET, mask); }
uint32_t GPIO_PortClr(uint32_t port, uint32_t mask) { return write_port(port, GPIO_CLR, mask); }
uint32_t GPIO_PortTog(uint32_t port, uint32_t mask) { return write_port(port, GPIO_TOG, mask); }
uint32_t GPIO_PortIntClr(uint32_t port, uint32_t mask) { return write_port(port, GPIO_INTSTAT, mask); }
