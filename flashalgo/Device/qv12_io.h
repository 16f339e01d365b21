/* Bus access of the QV12 code: register and flash-window loads and stores, the interrupt mask
 * and the settling no-ops.
 *
 * On the chip these are volatile accesses and the PRIMASK instructions. Built for the host
 * (QV12_HOST_MODEL), the same names are functions that a model of the chip supplies. */
#ifndef QV12_IO_H
#define QV12_IO_H

#include <stdint.h>

#if defined(QV12_HOST_MODEL)

#ifdef __cplusplus
extern "C" {
#endif
uint32_t qv12_rd32(uint32_t addr);
uint16_t qv12_rd16(uint32_t addr);
uint8_t qv12_rd8(uint32_t addr);
void qv12_wr32(uint32_t addr, uint32_t value);
void qv12_wr16(uint32_t addr, uint16_t value);
void qv12_wr8(uint32_t addr, uint8_t value);
/* Returns the current interrupt mask and masks interrupts. */
uint32_t qv12_irq_save(void);
void qv12_irq_restore(uint32_t mask);
/* Five no-operation instructions: lets a clock or cache change settle. */
void qv12_nop5(void);
#ifdef __cplusplus
}
#endif

#else

static inline uint32_t qv12_rd32(uint32_t addr) { return *(volatile const uint32_t *)addr; }
static inline uint16_t qv12_rd16(uint32_t addr) { return *(volatile const uint16_t *)addr; }
static inline uint8_t qv12_rd8(uint32_t addr) { return *(volatile const uint8_t *)addr; }
static inline void qv12_wr32(uint32_t addr, uint32_t value) { *(volatile uint32_t *)addr = value; }
static inline void qv12_wr16(uint32_t addr, uint16_t value) { *(volatile uint16_t *)addr = value; }
static inline void qv12_wr8(uint32_t addr, uint8_t value) { *(volatile uint8_t *)addr = value; }

static inline __attribute__((always_inline)) uint32_t qv12_irq_save(void) {
  uint32_t mask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(mask)::"memory");
  return mask;
}

static inline __attribute__((always_inline)) void qv12_irq_restore(uint32_t mask) {
  __asm volatile("msr primask, %0" ::"r"(mask) : "memory");
}

static inline __attribute__((always_inline)) void qv12_nop5(void) {
  __asm volatile("nop\n\tnop\n\tnop\n\tnop\n\tnop" ::: "memory");
}

#endif

#endif /* QV12_IO_H */
