/* Endpoint 0: the data stage of control reads, the status stage, stalls. */
#include "QV03_Device.h"
#include "USBProtocol.h"
#include "UsbBase.h"
#include "qv03_port.h"

/* Splits the data into packets and sets DATAEND only with the last one. The 18-byte device
   descriptor goes as one packet; 100 bytes would go as 64 and 36, the second after the endpoint 0
   flag shows the first was taken. */
void USB_CtrlSend(const uint8_t* buf, uint16_t len) {
  WR8(USB_INDEX, 0u);
  uint16_t sent = 0;
  while (sent < len) {
    uint16_t n = (uint16_t)(len - sent);
    if (n > USB_EP_PACKET) n = USB_EP_PACKET;
    if (sent != 0u) {
      while (!(USB_PollIntrIn() & USB_INTR_EP0)) {
      }
      gIntrIn = (uint8_t)(gIntrIn & ~USB_INTR_EP0);
    }
    USB_WriteFIFO(0u, n, buf + sent);
    sent = (uint16_t)(sent + n);
    WR8(USB_STAS, USB_CSR0_INPKTRDY | (sent == len ? USB_CSR0_DATAEND : 0u));
    while (RD8(USB_STAS) & USB_CSR0_INPKTRDY) {
    }
  }
}

/* For endpoint 0 this ends the control transfer without data; other endpoints send an empty IN
   packet and wait until it has gone. */
void USB_SendACK(uint8_t ep) {
  if (ep == 0u) {
    WR8(USB_INDEX, 0u);
    WR8(USB_STAS, USB_CSR0_DATAEND | USB_CSR0_INPKTRDY);
    return;
  }
  WR8(USB_INDEX, ep);
  WR8(USB_STAS, USB_INCSR_INPKTRDY);
  while (RD8(USB_STAS) & USB_INCSR_INPKTRDY) {
  }
}

/* The endpoint 0 stall stays marked sent until USB_SetupReceive clears it on the next setup. The
   0x81 stall is waited for and then cleared, and the OUT stall is only requested. */
void USB_SendStall(uint8_t ep) {
  if (ep == 0u) {
    WR8(USB_INDEX, 0u);
    WR8(USB_STAS, USB_CSR0_SENDSTALL);
    while (!(RD8(USB_STAS) & USB_CSR0_SENTSTALL)) {
    }
  } else if (ep == 0x81u) {
    gSetupStatus.bEpHalt[2] = 1u;
    WR8(USB_INDEX, 1u);
    WR8(USB_STAS, USB_INCSR_SENDSTALL);
    while (!(RD8(USB_STAS) & USB_INCSR_SENTSTALL)) {
    }
    WR8(USB_STAS, 0u);
    WR8(USB_INDEX, 0u);
  } else if (ep == 1u) {
    gSetupStatus.bEpHalt[1] = 1u;
    WR8(USB_INDEX, 1u);
    WR8(USB_OUTCSRL, RD8(USB_OUTCSRL) | USB_OUTCSR_SENDSTALL);
  }
}
