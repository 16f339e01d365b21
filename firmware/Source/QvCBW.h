/* One host request: receive its header and payload, run its handler, send its reply. */
#ifndef QV03_QVCBW_H
#define QV03_QVCBW_H

#include <stdint.h>

#include "QV03_Device.h"
#include "module_protocol.h"

#define CMD_RET_DONE 0xE0u /* the handler has sent its whole answer */
#define CMD_RET_SEND 0xE1u /* the handler filled m_Respond and the command buffer */

extern TPCCmd m_PCCmd;     /* the request being served */
extern TRespond m_Respond; /* its reply block */
/* Receives the request payload and holds the reply data. */
extern uint8_t g_cCmdBuf[QV03_CMD_BUF_SIZE];
/* The request's payload was longer than the command buffer; its surplus was dropped. */
extern uint8_t g_cRecSurplus;

uint8_t DoMyCMD(void);
uint8_t RecPCCMD(void);
void SetCmdResult(uint8_t sw, uint16_t len);
void SendRespond(void);
/* Sends m_Respond alone, ahead of streamed data. */
void SendRespondBlock(void);
uint16_t RequestLength(void);

#endif
