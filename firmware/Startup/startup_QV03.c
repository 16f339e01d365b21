#include "startup_QV03.h"

#include "RA5131A.h"
#include "UsbBase.h"
#include "system_QV03.h"

#ifndef QV03_HOST
#define VECTOR_SECTION __attribute__((section(".isr_vector"), used))
#else
#define VECTOR_SECTION
#endif

#define SP ((qv03_fn_t)(uintptr_t)QV03_STACK_TOP)
#define D Default_Handler

VECTOR_SECTION const qv03_fn_t g_pfnVectors[QV03_VECTOR_COUNT] = {
    /* core: stack, reset, NMI, hard fault, 7 reserved, SVCall, 2 reserved, PendSV, SysTick */
    SP, Reset_Handler, D, D, D, D, D, D, D, D, D, D, D, D, D, D,
    /* interrupts 0..27: GPIO is 1, USB is 7 */
    D, GPIO_Handler, D, D, D, D, D, USB_Handler, D, D, D, D, D, D,
    D, D, D, D, D, D, D, D, D, D, D, D, D, D,
};

/* Every exception and interrupt without a handler of its own: nothing enables them. */
void Default_Handler(void) {
  port_halt();
}

void Reset_Handler(void) {
  /* The SRAM scrambling keys, under the second write-protect register. */
  const uint32_t key = SYS_GenSramKey();
  WR32(SCM_REGWP1, QV03_REGWP1_KEY);
  WR32(SCM_SRAM_ADDR_KEY, key);
  WR32(SCM_SRAM_DATA_KEY, key >> 8);
  WR32(SCM_REGWP1, 0u);
  SystemInit();
  port_init_data();
  main();
  port_halt();
}

#ifndef QV03_HOST
/* Symbols of the linker script. */
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];

void port_init_data(void) {
  const uint32_t* src = _sidata;
  for (uint32_t* dst = _sdata; dst < _edata;) *dst++ = *src++;
  for (uint32_t* dst = _sbss; dst < _ebss;) *dst++ = 0u;
}
#endif
