#include "Command.h"

#include "Common.h"
#include "QvCBW.h"
#include "RA5131A.h"
#include "bulkusb.h"
#include "efc.h"
#include "qv03_port.h"

FW_RAM uint8_t g_wRecLen;
FW_RAM uint16_t g_wPositiveSz;
FW_RAM uint16_t g_wPositiveMax;
FW_RAM uint16_t g_wPositiveNext;

static uint8_t answer(uint8_t value) {
  SetCmdResult(RT_OK, MP_REPLY_ANSWER);
  g_cCmdBuf[0] = value;
  return CMD_RET_SEND;
}

uint8_t Cmd_FailAnswer(void) { return answer(MP_ANSWER_FAIL); }

void Cmd_SendAnswerNow(uint8_t value) {
  SetCmdResult(RT_OK, MP_REPLY_ANSWER);
  SendRespondBlock();
  g_cCmdBuf[0] = value;
  USB_BulkSend_Last(g_cCmdBuf, 1u);
}

uint8_t Cmd_GetDeviceInfo(void) {
  for (uint32_t i = 0; i < TDEVINFO_SIZE; ++i) g_cCmdBuf[i] = gtSysInfo.bytes[i];
  SetCmdResult(RT_OK, TDEVINFO_SIZE);
  return CMD_RET_SEND;
}

uint8_t DoKT5xxCMD(void) {
  switch (m_PCCmd.bytes[TPCCMD_CCMD]) {
    case CMD_GET_DEV_INFO: return Cmd_GetDeviceInfo();
    case CMD_DIY: return Cmd_RA5131A();
    default: SetCmdResult(RT_COMMAND_ERR, 0u); return CMD_RET_SEND;
  }
}

uint8_t Cmd_RA5131A_Down_Intthrld(uint8_t* buf) {
  if (g_wRecLen != MP_SET_THRESHOLD_LEN) return Cmd_FailAnswer();
  g_cFPD_TH[0] = buf[1];
  g_cFPD_TH[1] = buf[2];
  RA5131A_spi_init(0u);
  return answer(RA5131A_fps_cfg_init(0u) == 0u ? MP_ANSWER_OK : MP_ANSWER_FAIL);
}

/* One chunk of a CalibRecord upload: [F9, index, size high, size low, size bytes]. Chunks come
 * in order from 0 and together make exactly the record; chunk 0 clears the valid flag, the last
 * chunk commits the record (thresholds reloaded, flag written). A refused chunk writes nothing. */
uint8_t Cmd_RA5131A_Down_Gain(uint8_t* buf) {
  const uint16_t len = RequestLength();
  if (len < CALIB_CHUNK_DATA || g_cRecSurplus) return Cmd_FailAnswer();
  const uint16_t index = buf[CALIB_CHUNK_INDEX];
  const uint16_t size = (uint16_t)(buf[CALIB_CHUNK_SIZE_HI] << 8 | buf[CALIB_CHUNK_SIZE_LO]);
  if ((uint32_t)len != CALIB_CHUNK_DATA + (uint32_t)size) return Cmd_FailAnswer();

  if (index == 0u) {
    if (size == 0u) return Cmd_FailAnswer();
    uint16_t last = (uint16_t)(CALIB_RECORD_SIZE / size);
    if (CALIB_RECORD_SIZE % size == 0u) --last;
    if (last == 0u && size != CALIB_RECORD_SIZE) return Cmd_FailAnswer();
    if (RA5131A_Data_Flag_Clear() != 0u) {
      g_wPositiveSz = 0u;
      return Cmd_FailAnswer();
    }
    g_wPositiveSz = size;
    g_wPositiveMax = last;
    g_wPositiveNext = 0u;
  } else if (g_wPositiveSz == 0u || index != g_wPositiveNext) {
    return Cmd_FailAnswer();
  }
  if (index > g_wPositiveMax) return Cmd_FailAnswer();
  if (size != g_wPositiveSz && !(index == g_wPositiveMax && size < g_wPositiveSz)) return Cmd_FailAnswer();
  const uint32_t at = (uint32_t)index * g_wPositiveSz;
  if (at + size > CALIB_RECORD_SIZE) return Cmd_FailAnswer();
  if (index == g_wPositiveMax && at + size != CALIB_RECORD_SIZE) return Cmd_FailAnswer();

  /* A flash failure ends the upload: a failed page erase may have taken earlier chunks' bytes
   * with it, so only a new upload from chunk 0 can be committed. */
  if (Flash_Write_SensorDate(&buf[CALIB_CHUNK_DATA], CALIB_AREA_RECORD + at, size) != 0u) {
    g_wPositiveSz = 0u;
    return Cmd_FailAnswer();
  }
  g_wPositiveNext = (uint16_t)(index + 1u);
  if (index == g_wPositiveMax) {
    g_wPositiveSz = 0u;
    Flash_Read_SensorDate(g_cFPD_TH, CALIB_AREA_THRESHOLD, 2u);
    if (RA5131A_Data_Flag_Oper(0u) != 0u) return Cmd_FailAnswer();
  }
  return answer(MP_ANSWER_OK);
}

/* Boot control: the answer goes out first, then mode 0 clears the program flag and mode 2
 * erases the whole flash; other modes do nothing. The payload must be exactly [1A, mode]. */
uint8_t Cmd_RA5131A_DownCode(uint8_t* buf) {
  if (RequestLength() != MP_BOOT_CONTROL_LEN) return Cmd_FailAnswer();
  const uint8_t mode = buf[1];
  Cmd_SendAnswerNow(mode == MP_BOOT_CLEAR_PROGRAM_FLAG ? MP_ANSWER_OK : MP_ANSWER_FAIL);
  if (mode == MP_BOOT_CLEAR_PROGRAM_FLAG) {
    EFC_ClrProgFlag(QV03_EFC_KEY_PROG_FLAG);
  } else if (mode == MP_BOOT_ERASE_CHIP) {
    EFC_ChipErase();
  }
  return CMD_RET_DONE;
}

uint8_t Cmd_RA5131A(void) {
  uint8_t* buf = g_cCmdBuf;
  g_wRecLen = (uint8_t)(RequestLength() & 0xFFu);
  /* A request whose payload did not fit the buffer is not served. */
  if (g_cRecSurplus) return Cmd_FailAnswer();
  switch (buf[0]) {
    case MP_SUB_GET_IMAGE:
      return RA5131A_fps_finger_image_capture(buf, 1u) == 0u ? CMD_RET_DONE : CMD_RET_SEND;
    case MP_SUB_GET_IMAGE_EXT:
      return RA5131A_fps_finger_image_capture(buf, 0u) == 0u ? CMD_RET_DONE : CMD_RET_SEND;
    case MP_SUB_GAIN_JUDGE: return RA5131A_fps_Gain_Judg(buf) == 0u ? CMD_RET_DONE : CMD_RET_SEND;
    case MP_SUB_READ_CALIB: return RA5131A_fps_read_capture_date(buf);
    case MP_SUB_SET_THRESHOLD: return Cmd_RA5131A_Down_Intthrld(buf);
    case MP_SUB_WRITE_CALIB: return Cmd_RA5131A_Down_Gain(buf);
    case MP_SUB_BOOT_CONTROL: return Cmd_RA5131A_DownCode(buf);
    case MP_SUB_GET_DEV_INFO: return Cmd_GetDeviceInfo();
    default: SetCmdResult(RT_COMMAND_ERR, 0u); return CMD_RET_SEND;
  }
}
