/* The command switch and the handlers of commands 0x04 and 0xFE. */
#ifndef QV03_COMMAND_H
#define QV03_COMMAND_H

#include <stdint.h>

extern uint8_t g_wRecLen;        /* low byte of the request's cLen, for the sub-commands' tests */
extern uint16_t g_wPositiveSz;   /* calibration upload: chunk size set by chunk 0 */
extern uint16_t g_wPositiveMax;  /* calibration upload: index of the last chunk */
extern uint16_t g_wPositiveNext; /* calibration upload: index of the chunk expected next */

uint8_t DoKT5xxCMD(void);
uint8_t Cmd_GetDeviceInfo(void);
uint8_t Cmd_RA5131A(void);
uint8_t Cmd_RA5131A_Down_Intthrld(uint8_t* buf);
uint8_t Cmd_RA5131A_Down_Gain(uint8_t* buf);
uint8_t Cmd_RA5131A_DownCode(uint8_t* buf);
/* The fail answer: cSW 0, cLen 1, data [1]. */
uint8_t Cmd_FailAnswer(void);
/* A one-byte answer sent at once (block, then the byte). */
void Cmd_SendAnswerNow(uint8_t answer);

#endif
