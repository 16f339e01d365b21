/* Device information, the watchdog, and the module's own data in flash: the calibration area,
 * the serial number, the program flag. */
#ifndef QV03_COMMON_H
#define QV03_COMMON_H

#include <stdint.h>

#include "module_protocol.h"

#define FW_VERSION_TEXT "RE5131Z_OV0.09"

#define WATCH_DOG_START 0u
#define WATCH_DOG_STOP 1u
#define WATCH_DOG_CLR 2u
#define WATCH_DOG_SECONDS 5u

extern TDevInfo gtSysInfo;
extern uint8_t g_cChipSn[SN_USE_LEN];
extern uint8_t g_cWathDogFlag;   /* the watchdog runs */
extern uint32_t g_dwSysClkValue; /* system clock (Hz) when the watchdog was started */

void InitSysInfo(void);
void System_WatchDog_Int(void);
void System_WatchDog_Oper(uint8_t op);

void Flash_ReadSn(void);
/* 0 written; otherwise the flash layer's failure (EFC_WriteInfo). */
uint32_t Flash_Write_SensorDate(const uint8_t* buf, uint32_t off, uint32_t len);
void Flash_Read_SensorDate(uint8_t* buf, uint32_t off, uint32_t len);
/* op != 0: 0 when the area holds the valid flag, else 1. op == 0: writes the flag; 0 written. */
uint32_t RA5131A_Data_Flag_Oper(uint8_t op);
/* Clears the valid flag; 0 done. */
uint32_t RA5131A_Data_Flag_Clear(void);

#endif
