/* The RA5131A sensor on SPI0 (pins A7..A9), chip select on B11 (low = selected), finger
 * interrupt on A0: bus access, soft reset and configuration, finger detection, frame capture
 * streamed to USB, the gain check, OTP reading and the power states. */
#ifndef QV03_RA5131A_H
#define QV03_RA5131A_H

#include <stdint.h>

#define RA5131A_CS_PORT 1u /* B11 */
#define RA5131A_CS_PIN 11u
#define RA5131A_INT_PIN 0u /* A0 */
#define RA5131A_OTP_TRIM 0x194u
#define RA5131A_SCK_HZ 1300000u
#define RA5131A_SCK_SLOW_HZ 400000u

/* Finger-detect thresholds th0, th1 written by the configuration. */
extern uint8_t g_cFPD_TH[2];

void RA5131A_spi_init(uint8_t slow);
uint32_t Writedata(const uint8_t* buf, uint32_t n);
uint32_t Readdata(uint8_t addr, uint8_t* out);
uint8_t RA5131A_fps_Soft_Rst(void);
uint8_t RA5131A_fps_cfg_init(uint8_t slow);
uint8_t RA5131A_fps_cfg_init_fnl(uint8_t slow);
uint8_t RA5131A_sensor_init(void);
uint8_t RA5131A_fps_Det(uint8_t mode);
uint8_t RA5131A_fps_Det_Disdr(void);
uint8_t RA5131A_fps_Read_Into(uint8_t mode);
uint8_t RA5131A_fps_LowPower(uint8_t wait);
void RA5131A_fps_Going_Sleep(void);
void RA5131A_fps_Clear_Int(void);
uint8_t rud_fps_otp_read(uint16_t addr, uint8_t n, uint8_t* out);

/* Sub-command handlers: 0 the reply was streamed, 1 the fail answer is in m_Respond. */
uint8_t RA5131A_fps_finger_image_capture(uint8_t* buf, uint8_t plain);
uint8_t RA5131A_fps_Gain_Judg(uint8_t* buf);
/* Sub-command 0xF5: always answers itself (CMD_RET_DONE). */
uint8_t RA5131A_fps_read_capture_date(uint8_t* buf);

void GPIO_Handler(void);

#endif
