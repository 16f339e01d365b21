/*
 * Drives the sensor over SPI0 with a GPIO chip select. Each register access is one select,
 * transfer and release, with 1 µs on either side; a write sends 2·reg+1 and a read sends 2·reg.
 * Configuration is a soft reset followed by the kConfig table, with g_cFPD_TH substituted; the
 * slow set-up uses the slower SPI clock and another value for register 0x06. The capture handlers
 * wait for a finger, trigger a frame and stream it from SPI straight to USB. Polling loops that
 * see the lost-set-up bits reconfigure the sensor, and every wait kicks the watchdog.
 */
#include "RA5131A.h"

#include "Command.h"
#include "Common.h"
#include "QvCBW.h"
#include "UsbBase.h"
#include "bulkusb.h"
#include "gpio.h"
#include "qv03_port.h"
#include "scm.h"
#include "spi.h"

/* These defaults are replaced from flash by RA5131A_sensor_init when the calibration area holds
   its flag, and by the set-threshold sub-command. */
FW_RAM uint8_t g_cFPD_TH[2] = {0x27u, 0x10u};

/* Registers. */
#define REG_FINGER 0x14u  /* bit 0 finger; bits 1, 4 set-up lost */
#define REG_SAMPLE_H 0x16u
#define REG_SAMPLE_L 0x17u
#define REG_MODE 0x30u
#define REG_RESET 0x38u
#define REG_CAPTURE 0x39u /* bit 0 frame ready; bits 1, 4 set-up lost */
#define REG_OTP_CTRL 0x63u
#define REG_OTP_DATA 0x64u
#define CMD_READ_FRAME 0x12u /* read of register 9: the frame burst */

#define STATUS_FINGER 0x01u
#define STATUS_LOST 0x12u

#define MODE_CONFIG 0x00u
#define MODE_DETECT 0x33u
#define MODE_CAPTURE 0x55u
#define MODE_GAIN 0xAAu
#define MODE_SLEEP 0xCCu

#define FRAME_PIECES (MP_FRAME_SIZE / USB_EP_PACKET) /* 108 packets of 64 bytes */

/* The configuration, in the order it is written; TH0/TH1 stand for the threshold pair and
 * register 0x06 takes 0x2F instead of 0x0F for the slow set-up. */
#define TH0 0x100u
#define TH1 0x101u
static const uint16_t kConfig[][2] = {
    {0x30u, 0x00u}, {0x01u, 0x06u}, {0x02u, 0x01u}, {0x03u, 0x0Au}, {0x04u, 0x05u}, {0x05u, 0x00u},
    {0x06u, 0x0Fu}, {0x07u, 0x00u}, {0x08u, 0x00u}, {0x0Au, TH0},   {0x0Bu, TH1},   {0x0Cu, TH0},
    {0x0Du, TH1},   {0x0Eu, 0xF8u}, {0x0Fu, 0x00u}, {0x10u, 0xF8u}, {0x11u, 0x00u}, {0x12u, 0x03u},
    {0x31u, 0x00u}, {0x32u, 0x0Cu}, {0x33u, 0x0Du}, {0x34u, 0xF9u}, {0x35u, 0xBFu}, {0x36u, 0x01u},
    {0x3Au, 0x01u}, {0x3Bu, 0x00u}, {0x3Cu, 0x20u}, {0x3Du, 0x02u}, {0x3Eu, 0x01u}, {0x3Fu, 0x99u},
    {0x40u, 0x00u}, {0x41u, 0xC3u}, {0x42u, 0x07u},
};
#define CONFIG_SLOW_REG 0x06u
#define CONFIG_SLOW_VALUE 0x2Fu

static void kick(void) { System_WatchDog_Oper(WATCH_DOG_CLR); }

static void select_sensor(void) { GPIO_BitClr(RA5131A_CS_PORT, RA5131A_CS_PIN); }
static void release_sensor(void) { GPIO_BitSet(RA5131A_CS_PORT, RA5131A_CS_PIN); }

void RA5131A_spi_init(uint8_t slow) {
  const STRUCT_SPI_FORMAT format = {1u, 8u, 0u, 0u, slow ? RA5131A_SCK_SLOW_HZ : RA5131A_SCK_HZ, 1u};
  SPI_Init(0u, SPI0_MAP_A7_A9, &format);
  release_sensor();
  GPIO_Init(RA5131A_CS_PORT, RA5131A_CS_PIN, OUTPUT);
}

uint32_t Writedata(const uint8_t* buf, uint32_t n) {
  select_sensor();
  _delay_us(1u);
  const uint32_t r = SPI_MasterWrite(0u, buf, n);
  release_sensor();
  _delay_us(1u);
  return r;
}

uint32_t Readdata(uint8_t addr, uint8_t* out) {
  select_sensor();
  _delay_us(1u);
  uint32_t r = SpiWriteByte(0u, addr);
  if (r == 0u) r = SpiReadByte(0u, out);
  release_sensor();
  _delay_us(1u);
  return r;
}

static void write_reg(uint8_t reg, uint8_t value) {
  /* For example, REG_MODE (0x30) is written with the command byte 0x61, and read_reg sends 0x60. */
  const uint8_t buf[2] = {(uint8_t)(2u * reg + 1u), value};
  Writedata(buf, 2u);
}

/* A register that cannot be read reads as 0xFF: every status bit set. */
static uint8_t read_reg(uint8_t reg) {
  uint8_t value = 0xFFu;
  /* A failed transfer therefore looks like lost set-up, and the polling loops reconfigure the
     sensor. */
  if (Readdata((uint8_t)(2u * reg), &value) != 0u) value = 0xFFu;
  return value;
}

void RA5131A_fps_Going_Sleep(void) {
  write_reg(REG_MODE, MODE_SLEEP);
  _delay_ms(5u);
}

void RA5131A_fps_Clear_Int(void) { write_reg(REG_CAPTURE, 0x00u); }

/* Makes up to 8 tries. Each try writes 0x55 and expects 0x00, then 0xAA after 4 ms; a failed try
   waits 6 ms more. Returns 0 on success and 1 after all tries fail. */
uint8_t RA5131A_fps_Soft_Rst(void) {
  for (uint32_t tries = 0; tries < 8u; ++tries) {
    write_reg(REG_RESET, 0x55u);
    if (read_reg(REG_RESET) == 0x00u) {
      _delay_ms(4u);
      if (read_reg(REG_RESET) == 0xAAu) return 0u;
    }
    _delay_ms(6u);
  }
  return 1u;
}

/* Sends the address low byte then high byte and reads the first byte directly; each further byte
   is preceded by control code 0x77. The function returns 1 in every case. */
uint8_t rud_fps_otp_read(uint16_t addr, uint8_t n, uint8_t* out) {
  write_reg(REG_OTP_CTRL, 0x85u);
  write_reg(REG_OTP_CTRL, 0xEAu);
  write_reg(REG_OTP_DATA, (uint8_t)(addr & 0xFFu));
  write_reg(REG_OTP_DATA, (uint8_t)(addr >> 8));
  out[0] = read_reg(REG_OTP_DATA);
  for (uint32_t i = 1; i < n; ++i) {
    write_reg(REG_OTP_CTRL, 0x77u);
    out[i] = read_reg(REG_OTP_DATA);
  }
  write_reg(REG_OTP_CTRL, 0x8Au);
  return 1u;
}

uint8_t RA5131A_fps_cfg_init(uint8_t slow) {
  kick();
  if (RA5131A_fps_Soft_Rst() != 0u) return 1u;
  /* The table's first entry sets REG_MODE to MODE_CONFIG before the other registers are written. */
  for (uint32_t i = 0; i < sizeof kConfig / sizeof kConfig[0]; ++i) {
    const uint8_t reg = (uint8_t)kConfig[i][0];
    uint16_t value = kConfig[i][1];
    if (value == TH0) value = g_cFPD_TH[0];
    if (value == TH1) value = g_cFPD_TH[1];
    /* The slow value for register 0x06 is applied after the threshold substitution. */
    if (reg == CONFIG_SLOW_REG && slow) value = CONFIG_SLOW_VALUE;
    write_reg(reg, (uint8_t)value);
  }
  /* Only in the normal set-up, and only while the area lacks its flag, the OTP trim is copied into
     the calibration area. A flagged area keeps its stored copy. The write's result is ignored. */
  if (slow == 0u && RA5131A_Data_Flag_Oper(1u) != 0u) {
    uint8_t otp[MP_OTP_SIZE];
    rud_fps_otp_read(RA5131A_OTP_TRIM, MP_OTP_SIZE, otp);
    Flash_Write_SensorDate(otp, CALIB_AREA_OTP, MP_OTP_SIZE);
  }
  RA5131A_fps_Clear_Int();
  return 0u;
}

uint8_t RA5131A_fps_cfg_init_fnl(uint8_t slow) {
  RA5131A_spi_init(slow);
  /* Makes three configuration attempts and re-initialises SPI after each failure. Returns 1 if all
     three fail. */
  for (uint32_t tries = 0; tries < 3u; ++tries) {
    if (RA5131A_fps_cfg_init(slow) == 0u) return 0u;
    RA5131A_spi_init(slow);
  }
  return 1u;
}

uint8_t RA5131A_sensor_init(void) {
  /* The thresholds are loaded before configuration, so the table writes the calibrated pair. */
  if (RA5131A_Data_Flag_Oper(1u) == 0u) Flash_Read_SensorDate(g_cFPD_TH, CALIB_AREA_THRESHOLD, 2u);
  _delay_ms(4u);
  RA5131A_spi_init(0u);
  return RA5131A_fps_cfg_init(0u);
}

/* Mode 1 only arms detection and returns 0. Mode 0 arms, waits 5 ms, then polls; on lost set-up it
   switches to the slow set-up and reports 0. Mode 2 only polls; on lost set-up it restores the
   normal set-up and returns 1, and on timeout it puts the sensor to sleep. Each mode polls at most
   20 times, about 1 ms apart. */
uint8_t RA5131A_fps_Det(uint8_t mode) {
  if (mode == 0u || mode == 1u) {
    RA5131A_fps_Clear_Int();
    write_reg(REG_MODE, MODE_DETECT);
    if (mode == 1u) return 0u;
    _delay_ms(5u);
  }
  for (uint32_t tries = 0; tries < 20u; ++tries) {
    const uint8_t status = read_reg(REG_FINGER);
    if (status & STATUS_LOST) {
      if (mode == 0u) {
        RA5131A_spi_init(1u);
        RA5131A_fps_cfg_init(1u);
        return 0u;
      }
      RA5131A_spi_init(0u);
      RA5131A_fps_cfg_init(0u);
      return 1u;
    }
    if (status & STATUS_FINGER) return 0u;
    _delay_ms(1u);
    kick();
  }
  if (mode == 2u) RA5131A_fps_Going_Sleep();
  return 1u;
}

/* Waits for the finger to be lifted, and returns 0 once the status shows neither a finger nor lost
   set-up. Lost set-up moves the sensor to the slow set-up and re-arms detection. A present finger
   waits 50 ms per try, so 50 tries take about 2.5 s before 1 is returned. */
uint8_t RA5131A_fps_Det_Disdr(void) {
  RA5131A_fps_Clear_Int();
  write_reg(REG_MODE, MODE_DETECT);
  _delay_ms(5u);
  for (uint32_t tries = 0; tries < 50u; ++tries) {
    const uint8_t status = read_reg(REG_FINGER);
    if (status & STATUS_LOST) {
      RA5131A_spi_init(1u);
      RA5131A_fps_cfg_init(1u);
      write_reg(REG_MODE, MODE_DETECT);
      _delay_ms(6u);
    } else if (status & STATUS_FINGER) {
      _delay_ms(50u);
      kick();
    } else {
      return 0u;
    }
  }
  return 1u;
}

uint8_t RA5131A_fps_Read_Into(uint8_t mode) {
  RA5131A_fps_Clear_Int();
  write_reg(REG_MODE, mode == 1u ? MODE_GAIN : MODE_CAPTURE);
  /* Polls bit 0 (frame ready) up to 70 times, about 1 ms apart. On lost set-up it reconfigures
     with mode as the slow flag and fails. */
  for (uint32_t tries = 0; tries < 70u; ++tries) {
    const uint8_t status = read_reg(REG_CAPTURE);
    if (status & STATUS_LOST) {
      RA5131A_spi_init(mode);
      RA5131A_fps_cfg_init(mode);
      return 1u;
    }
    if (status & 0x01u) return 0u;
    _delay_ms(1u);
    kick();
  }
  if (mode == 0u) RA5131A_fps_Going_Sleep();
  return 1u;
}

static void arm_finger_interrupt(void) {
  RA5131A_fps_Det(1u);
  /* The flag is cleared before the rising-edge interrupt is enabled, so only an edge after arming
     counts. */
  g_cGetImgFlag = 0u;
  GPIO_Init(GPIO_PORT_A, RA5131A_INT_PIN, INT_RISE_EDGE);
}

/* With wait 0, this only arms and returns. Otherwise it arms unless an edge is already flagged,
   then waits about 50 ms for GPIO_Handler. It confirms the finger with Det mode 2 and returns the
   pin to input. */
uint8_t RA5131A_fps_LowPower(uint8_t wait) {
  if (wait == 0u) {
    arm_finger_interrupt();
    return 0u;
  }
  if (g_cGetImgFlag == 0u) arm_finger_interrupt();
  for (uint32_t rounds = 0;;) {
    if (g_cGetImgFlag) {
      const uint8_t r = RA5131A_fps_Det(2u);
      GPIO_Init(GPIO_PORT_A, RA5131A_INT_PIN, INPUT);
      g_cGetImgFlag = 0u;
      return r != 0u ? 1u : 0u;
    }
    if (++rounds > 50u) return 1u;
    _delay_ms(1u);
    kick();
  }
}

/* Streams the captured frame: one burst on the bus, sent on as 108 packets of 64 bytes. */
static void stream_frame(uint8_t* buf) {
  select_sensor();
  _delay_us(100u);
  SpiWriteByte(0u, CMD_READ_FRAME);
  _delay_us(20u);
  /* Each 64-byte piece is read into buf and sent before the next piece is read, so buf needs only
     USB_EP_PACKET bytes. */
  for (uint32_t piece = 0; piece < FRAME_PIECES; ++piece) {
    kick();
    SPI_FastRead(0u, buf, USB_EP_PACKET);
    USB_BulkSend_64(buf);
  }
  release_sensor();
}

/* Ten register samples, 8 ms apart, big-endian: register 0x16 then 0x17. */
static void read_samples(uint8_t* out) {
  for (uint32_t i = 0; i < MP_REG_SAMPLE_COUNT; ++i) {
    _delay_ms(8u);
    kick();
    out[2u * i] = read_reg(REG_SAMPLE_H);
    out[2u * i + 1u] = read_reg(REG_SAMPLE_L);
  }
}

uint8_t RA5131A_fps_finger_image_capture(uint8_t* buf, uint8_t plain) {
  /* The payload must be the single sub-command byte. On failure the fail answer is left in
     m_Respond, and the return of 1 makes Cmd_RA5131A send it. */
  if (g_wRecLen != 1u || RA5131A_fps_LowPower(1u) != 0u || RA5131A_fps_Read_Into(0u) != 0u) {
    Cmd_FailAnswer();
    return 1u;
  }
  SetCmdResult(RT_OK, plain ? MP_REPLY_GET_IMAGE : MP_REPLY_GET_IMAGE_EXT);
  SendRespondBlock();
  stream_frame(buf);
  /* The plain reply ends with one zero byte. The extended reply ends with the samples, the stored
     OTP copy and a zero byte. */
  if (plain) {
    buf[0] = 0u;
    USB_BulkSend_Last(buf, 1u);
  } else {
    _delay_ms(100u);
    read_samples(buf);
    Flash_Read_SensorDate(buf + MP_REG_SAMPLES_SIZE, CALIB_AREA_OTP, MP_OTP_SIZE);
    buf[MP_REG_SAMPLES_SIZE + MP_OTP_SIZE] = 0u;
    USB_BulkSend_Last(buf, MP_REG_SAMPLES_SIZE + MP_OTP_SIZE + 1u);
  }
  RA5131A_fps_Going_Sleep();
  return 0u;
}

static void normal_setup(void) {
  RA5131A_spi_init(0u);
  RA5131A_fps_cfg_init(0u);
}

uint8_t RA5131A_fps_Gain_Judg(uint8_t* buf) {
  if (g_wRecLen != 1u) {
    Cmd_FailAnswer();
    return 1u;
  }
  /* The gain check runs in the slow set-up and waits for the finger to be lifted. Registers 0x34
     and 0x35 are rewritten after configuration, before the gain frame is captured. */
  if (RA5131A_fps_cfg_init_fnl(1u) == 0u && RA5131A_fps_Det_Disdr() == 0u) {
    write_reg(0x34u, 0x27u);
    write_reg(0x35u, 0x10u);
    if (RA5131A_fps_Read_Into(1u) == 0u) {
      SetCmdResult(RT_OK, MP_REPLY_GAIN_JUDGE);
      SendRespondBlock();
      stream_frame(buf);
      read_samples(buf);
      /* The last byte is 1 when Det mode 0 returns 0, which happens both when a finger is found
         and when set-up was lost. */
      buf[MP_REG_SAMPLES_SIZE] = RA5131A_fps_Det(0u) == 0u ? 1u : 0u;
      USB_BulkSend_Last(buf, MP_REG_SAMPLES_SIZE + 1u);
      /* Both outcomes end with the normal set-up, as RA5131A_sensor_init left it. */
      normal_setup();
      return 0u;
    }
  }
  normal_setup();
  Cmd_FailAnswer();
  return 1u;
}

uint8_t RA5131A_fps_read_capture_date(uint8_t* buf) {
  if (g_wRecLen != 1u) {
    Cmd_SendAnswerNow(MP_ANSWER_FAIL);
    return CMD_RET_DONE;
  }
  if (RA5131A_Data_Flag_Oper(1u) != 0u) {
    Cmd_SendAnswerNow(MP_ANSWER_NO_CALIB);
    return CMD_RET_DONE;
  }
  SetCmdResult(RT_OK, MP_REPLY_READ_CALIB);
  SendRespondBlock();
  /* The first MP_FRAME_SIZE bytes of the record go out as 108 packets read from flash, and the
     rest follows with a trailing zero. */
  for (uint32_t piece = 0; piece < FRAME_PIECES; ++piece) {
    kick();
    Flash_Read_SensorDate(buf, CALIB_AREA_RECORD + piece * USB_EP_PACKET, USB_EP_PACKET);
    USB_BulkSend_64(buf);
  }
  const uint32_t rest = CALIB_RECORD_READ_SIZE - MP_FRAME_SIZE;  /* 22 record bytes */
  Flash_Read_SensorDate(buf, CALIB_AREA_RECORD + MP_FRAME_SIZE, rest);
  buf[rest] = 0u;
  USB_BulkSend_Last(buf, (uint8_t)(rest + 1u));
  return CMD_RET_DONE;
}

void GPIO_Handler(void) {
  const uint32_t a = GPIO_PortIntStat(GPIO_PORT_A);
  const uint32_t b = GPIO_PortIntStat(GPIO_PORT_B);
  /* Both pins are set back to plain input before their flags are cleared. An A0 edge sets the
     flags that RA5131A_fps_LowPower waits on. */
  GPIO_Init(GPIO_PORT_A, RA5131A_INT_PIN, INPUT);
  GPIO_Init(GPIO_PORT_B, 12u, INPUT);
  if (b & (1u << 12)) GPIO_BitIntClr(GPIO_PORT_B, 12u);
  if (a & (1u << RA5131A_INT_PIN)) {
    gWake_Mode = 1u;
    g_cGetImgFlag = 1u;
    GPIO_BitIntClr(GPIO_PORT_A, RA5131A_INT_PIN);
  }
}
