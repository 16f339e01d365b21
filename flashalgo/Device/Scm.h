/* System control of the QV12: the system clock, the high-frequency oscillator's factory trim and
 * its auto-trim. */
#ifndef SCM_H
#define SCM_H

#include <stdint.h>

/* Clock settings: SYSCLKCTRL bits 0-5 in bits 0-5, the oscillator grade in bits 6-7. */
#define SYS_CLK_96M 140u /* grade 2 (96 MHz), FclkSel 3 */

/* Reference frequency of the oscillator auto-trim (reference selections 3 to 5). */
extern uint32_t gAutoTrimRefFreq;

/* Sets the system clock to a setting on oscillator grade 2 (the 96 MHz grade), with the flash
 * timing that goes with it; nothing when the clock already runs so. */
void SCM_SetSysClk(uint32_t setting);

/* Loads the factory trim of the oscillator's current grade. 0, or 1 when the chip holds none. */
int SCM_LoadHFRoscTrim(void);

/* Starts the oscillator auto-trim against reference r (reference frequency f for r 3 to 5).
 * 0, or 1 when nothing was done. */
int SCM_HFRoscAutoTrim(uint32_t r, uint32_t f);

#endif /* SCM_H */
