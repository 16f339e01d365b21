/*
 * The firmware's one seam to the chip: register and memory access by address, the core's
 * interrupt mask and sleep, the busy-wait loop, data-section start-up and calls into the boot
 * ROM's function table.
 *
 * On the chip (the default) every operation is a volatile access or a core instruction. Built
 * with QV03_HOST, the same firmware runs on a PC against the simulated chip of sim/qv03, which
 * implements these functions; every global of the firmware is then marked FW_RAM so that a chip
 * reset can restore them as the start-up code would.
 */
#ifndef QV03_PORT_H
#define QV03_PORT_H

#include <stdint.h>

/* Entries of the vector table and of the boot-ROM function table. */
typedef void (*qv03_fn_t)(void);

#ifdef QV03_HOST

#ifdef __cplusplus
extern "C" {
#endif
uint8_t port_rd8(uint32_t addr);
uint16_t port_rd16(uint32_t addr);
uint32_t port_rd32(uint32_t addr);
void port_wr8(uint32_t addr, uint8_t value);
void port_wr16(uint32_t addr, uint16_t value);
void port_wr32(uint32_t addr, uint32_t value);
uint32_t port_irq_save(void);           /* masks interrupts, returns the previous mask */
void port_irq_restore(uint32_t primask);
void port_irq_enable(void);
void port_irq_disable(void);
void port_wfi(void);
void port_spin(uint32_t turns);         /* turns of the count-down delay loop */
void port_init_data(void);              /* initialised data loaded, zeroed data cleared */
void port_halt(void);                   /* never returns: the core loops where it stands */
qv03_fn_t port_rom_entry(uint32_t index, uint32_t word);
uint32_t port_code_addr(qv03_fn_t fn);
#ifdef __cplusplus
}
#endif

#define FW_RAM __attribute__((section("fw_ram")))
#define FW_CMDBUF __attribute__((section("fw_noinit")))

#else /* on the chip */

static inline uint8_t port_rd8(uint32_t a) { return *(volatile const uint8_t*)a; }
static inline uint16_t port_rd16(uint32_t a) { return *(volatile const uint16_t*)a; }
static inline uint32_t port_rd32(uint32_t a) { return *(volatile const uint32_t*)a; }
static inline void port_wr8(uint32_t a, uint8_t v) { *(volatile uint8_t*)a = v; }
static inline void port_wr16(uint32_t a, uint16_t v) { *(volatile uint16_t*)a = v; }
static inline void port_wr32(uint32_t a, uint32_t v) { *(volatile uint32_t*)a = v; }

static inline uint32_t port_irq_save(void) {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  return primask;
}
static inline void port_irq_restore(uint32_t primask) { __asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }
static inline void port_irq_enable(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline void port_irq_disable(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void port_wfi(void) { __asm volatile("wfi" ::: "memory"); }

static inline void port_spin(uint32_t turns) {
  if (turns != 0u) __asm volatile(".syntax unified\n1:\n\tsubs %0, %0, #1\n\tbne 1b" : "+l"(turns)::"cc");
}

void port_init_data(void); /* Startup/startup_QV03.c */

static inline void port_halt(void) {
  for (;;) {
  }
}

static inline qv03_fn_t port_rom_entry(uint32_t index, uint32_t word) {
  (void)index;
  return (qv03_fn_t)word;
}
static inline uint32_t port_code_addr(qv03_fn_t fn) { return (uint32_t)fn; }

#define FW_RAM
#define FW_CMDBUF __attribute__((section(".cmdbuf")))

#endif /* QV03_HOST */

#define RD8(a) port_rd8(a)
#define RD16(a) port_rd16(a)
#define RD32(a) port_rd32(a)
#define WR8(a, v) port_wr8((a), (uint8_t)(v))
#define WR16(a, v) port_wr16((a), (uint16_t)(v))
#define WR32(a, v) port_wr32((a), (uint32_t)(v))

#endif /* QV03_PORT_H */
