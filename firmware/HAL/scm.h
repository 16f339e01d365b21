/* System control: clocks, module clocks and resets, analog power, USB PHY, oscillator trim,
 * register unlock, and the busy-wait delays. */
#ifndef QV03_SCM_H
#define QV03_SCM_H

#include <stdint.h>

#include "QV03_Device.h"

extern uint8_t gSysClk;          /* SYS_CLK selection in use */
extern uint32_t SystemFrequency; /* Hz */
extern uint16_t gCntMs;          /* delay loop turns per millisecond, less one */
extern uint8_t gCntUs;

uint32_t SCM_RegWrEn(void);
uint32_t SCM_SetSysClk(uint32_t sel);
uint32_t SCM_GetSysClk(void);
uint32_t SCM_LoadHFRoscTrim(void);
void SCM_AnModPowerEnable(uint32_t mask);
void SCM_AnModPowerDisable(uint32_t mask);
void SCM_UsbPhySet(void);
void SCM_EnableUsbPuRes(void);
void SCM_DisableUsbPuRes(void);
void SCM_EnableModClk(uint32_t id);
void SCM_DisableModClk(uint32_t id);
void SCM_ReleaseModRst(uint32_t id);
void SCM_KeepModRst(uint32_t id);

void _delay_ms(uint32_t n);
void _delay_us(uint32_t n);

#endif
