/*
 * Builds the device-information block from the firmware version text and the chip serial number,
 * runs a timer-0 watchdog that the main loop and the sensor's polling loops keep clearing, and
 * reads and writes the module's calibration area in information flash. Flash_ReadSn must run
 * before InitSysInfo, because the block copies g_cChipSn. Each flash write goes through
 * Flash_Write_SensorDate, which opens the area's write protection for that one call. A calibration
 * upload clears the area's two-byte valid flag first and writes it last.
 */
#include "Common.h"

#include "QV03_Device.h"
#include "efc.h"
#include "qv03_port.h"
#include "scm.h"
#include "tmr.h"

FW_RAM TDevInfo gtSysInfo;
FW_RAM uint8_t g_cChipSn[SN_USE_LEN];
FW_RAM uint8_t g_cWathDogFlag;
FW_RAM uint32_t g_dwSysClkValue;

/* The chip record's bytes that make the serial number. */
#define CHIP_RECORD_SN 8u

void InitSysInfo(void) {
  static const char kVersion[] = FW_VERSION_TEXT;
  /* Zeroing the whole block first leaves zero padding after a version text shorter than
     TDEVINFO_VER_LEN. A longer text is cut at TDEVINFO_VER_LEN bytes with no terminator. */
  for (uint32_t i = 0; i < TDEVINFO_SIZE; ++i) gtSysInfo.bytes[i] = 0u;
  for (uint32_t i = 0; kVersion[i] != '\0' && i < TDEVINFO_VER_LEN; ++i) {
    gtSysInfo.bytes[TDEVINFO_VER + i] = (uint8_t)kVersion[i];
  }
  for (uint32_t i = 0; i < SN_USE_LEN; ++i) gtSysInfo.bytes[TDEVINFO_SN + i] = g_cChipSn[i];
}

void System_WatchDog_Int(void) {
  /* The timer-0 limit is WATCH_DOG_SECONDS times the clock in Hz. With the 24 MHz clock that main
     sets, that is 5 × 24,000,000 = 120,000,000 ticks. */
  TMR_Init(0u, WATCH_DOG_SECONDS * SCM_GetSysClk(), 0u, 3u);
  System_WatchDog_Oper(WATCH_DOG_START);
}

void System_WatchDog_Oper(uint8_t op) {
  switch (op) {
    case WATCH_DOG_START:
      g_cWathDogFlag = 1u;
      g_dwSysClkValue = SCM_GetSysClk();
      TMR_ClrCnt(0u);
      TMR_Start(0u);
      break;
    case WATCH_DOG_STOP:
      g_cWathDogFlag = 0u;
      TMR_Stop(0u);
      break;
    case WATCH_DOG_CLR:
      /* While the watchdog is stopped, a clear request does nothing. */
      if (g_cWathDogFlag) {
        uint32_t count = 0;
        TMR_GetCnt(0u, &count);
        /* Cleared once a second has passed: kicks more often cost nothing. */
        if (count >= g_dwSysClkValue) TMR_ClrCnt(0u);
      }
      break;
    default: break;
  }
}

void Flash_ReadSn(void) {
  uint8_t record[QV03_CHIP_RECORD_SIZE];
  uint32_t len = 0;
  EFC_ReadChipSN(record, &len);
  /* The serial number is the SN_USE_LEN bytes that start at offset 8 of the chip record. */
  for (uint32_t i = 0; i < SN_USE_LEN; ++i) g_cChipSn[i] = record[CHIP_RECORD_SN + i];
}

uint32_t Flash_Write_SensorDate(const uint8_t* buf, uint32_t off, uint32_t len) {
  EFC_WrProtect(QV03_EFC_KEY_AREA);
  const uint32_t r = EFC_WriteInfo(buf, START_FLASH_ADD + off, len);
  /* Protection is closed again whether or not the write succeeded. */
  EFC_WrProtect(0u);
  return r;
}

void Flash_Read_SensorDate(uint8_t* buf, uint32_t off, uint32_t len) { EFC_ReadInfo(buf, START_FLASH_ADD + off, len); }

uint32_t RA5131A_Data_Flag_Oper(uint8_t op) {
  if (op != 0u) {
    uint8_t flag[2];
    Flash_Read_SensorDate(flag, CALIB_AREA_VALID_FLAG, 2u);
    return (flag[0] == CALIB_AREA_FLAG0 && flag[1] == CALIB_AREA_FLAG1) ? 0u : 1u;
  }
  static const uint8_t kFlag[2] = {CALIB_AREA_FLAG0, CALIB_AREA_FLAG1};
  return Flash_Write_SensorDate(kFlag, CALIB_AREA_VALID_FLAG, 2u);
}

uint32_t RA5131A_Data_Flag_Clear(void) {
  static const uint8_t kErased[2] = {0xFFu, 0xFFu};
  return Flash_Write_SensorDate(kErased, CALIB_AREA_VALID_FLAG, 2u);
}
