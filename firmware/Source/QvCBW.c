/*
 * Serves one host request per DoMyCMD call. RecPCCMD reads the fixed-size header from bulk
 * endpoint 1 and then its payload into g_cCmdBuf. DoKT5xxCMD dispatches the request, and
 * SendRespond sends the reply block followed by cLen bytes of g_cCmdBuf. The handlers share
 * m_PCCmd, m_Respond and g_cCmdBuf. Each handler either fills them and returns CMD_RET_SEND, or
 * streams its own answer. Because g_cCmdBuf holds both the payload and the reply, a handler's
 * answer overwrites its input.
 */
#include "QvCBW.h"

#include "Command.h"
#include "USBProtocol.h"
#include "bulkusb.h"
#include "qv03_port.h"

FW_RAM TPCCmd m_PCCmd;
FW_RAM TRespond m_Respond;
FW_CMDBUF uint8_t g_cCmdBuf[QV03_CMD_BUF_SIZE];
FW_RAM uint8_t g_cRecSurplus;

uint16_t RequestLength(void) { return mp_get_u16le(&m_PCCmd.bytes[TPCCMD_CLEN]); }

uint8_t RecPCCMD(void) {
  /* Selects endpoint 1, so that the indexed OUTCOUNT and OUTCSRL registers refer to it. */
  WR8(USB_INDEX, 1u);
  const uint8_t n = RD8(USB_OUTCOUNT);
  if (n == 0u) {
    /* An empty packet is no request; release it so that the pipe keeps moving. */
    const uint8_t csr = RD8(USB_OUTCSRL);
    if (csr & USB_OUTCSR_OUTPKTRDY) WR8(USB_OUTCSRL, csr & ~USB_OUTCSR_OUTPKTRDY);
    return 1u;
  }
  for (uint32_t i = 0; i < TPCCMD_SIZE; ++i) m_PCCmd.bytes[i] = 0u;
  USB_BulkReceiveInto(m_PCCmd.bytes, TPCCMD_SIZE, n);
  if (m_PCCmd.bytes[TPCCMD_CHEAD] != TPCCMD_HEAD0 || m_PCCmd.bytes[TPCCMD_CHEAD + 1u] != TPCCMD_HEAD1) {
    /* A wrong header is stalled, and the return of 1 makes DoMyCMD skip dispatch. */
    USB_SendStall(1u);
    return 1u;
  }
  const uint16_t len = RequestLength();
  /* For example, a cLen of QV03_CMD_BUF_SIZE + 10 keeps QV03_CMD_BUF_SIZE bytes, drains 10, and
     sets the surplus flag that handlers refuse. */
  g_cRecSurplus = len > QV03_CMD_BUF_SIZE;
  if (len > 0u) {
    /* The whole payload is taken from the pipe; what does not fit the buffer is dropped. */
    const uint32_t keep = g_cRecSurplus ? QV03_CMD_BUF_SIZE : len;
    for (uint32_t i = 0; i < keep; ++i) g_cCmdBuf[i] = 0u;
    USB_BulkReceiveInto(g_cCmdBuf, keep, len);
  }
  return 0u;
}

void SetCmdResult(uint8_t sw, uint16_t len) {
  mp_make_reply(&m_Respond, m_PCCmd.bytes[TPCCMD_CCMD], sw, len);
}

void SendRespondBlock(void) { USB_BulkSend(m_Respond.bytes, TRESPOND_SIZE); }

void SendRespond(void) {
  SendRespondBlock();
  /* The length comes back from the cLen field that SetCmdResult wrote into the block. */
  const uint16_t len = mp_get_u16le(&m_Respond.bytes[TRESPOND_CLEN]);
  if (len > 0u) USB_BulkSend(g_cCmdBuf, len);
}

uint8_t DoMyCMD(void) {
  if (RecPCCMD() != 0u) return 1u;
  if (DoKT5xxCMD() == CMD_RET_SEND) SendRespond();
  return 0u;
}
