/*
 * Defines the process-wide chip settings, which keep these starting values until a host sets them.
 */
#include "ChipSettings.h"

uint32_t g_nFlashBase = 0x80000000;
uint32_t g_nSqiBase = 0x88000000;
uint32_t g_nSdramBase = 0xB0000000;
char g_szInitSdram[260] = "<Default>";
