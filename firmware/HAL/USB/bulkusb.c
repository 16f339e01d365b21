/*
 * Moves bulk data on endpoint 1 by polling controller flags, one packet of at most USB_EP_PACKET
 * bytes at a time. Receiving waits for each OUT packet to be ready. Sending paces packets by the
 * endpoint 1 IN interrupt bit, gathered through USB_PollIntrIn, which the host's taking of a
 * packet sets.
 */
#include "bulkusb.h"

#include "QV03_Device.h"
#include "UsbBase.h"
#include "qv03_port.h"

/* Each packet is clipped to the packet size and to what remains of len. With keep 10 and len 100,
   packets of 64 and 36 bytes give 10 kept and 54 dropped, then 36 dropped. */
void USB_BulkReceiveInto(uint8_t* buf, uint32_t keep, uint32_t len) {
  WR8(USB_INDEX, 1u);
  uint32_t got = 0;
  while (got < len) {
    while (!(RD8(USB_OUTCSRL) & USB_OUTCSR_OUTPKTRDY)) {
    }
    uint32_t n = RD8(USB_OUTCOUNT);
    if (n > USB_EP_PACKET) n = USB_EP_PACKET;
    if (n > len - got) n = len - got;
    uint32_t kept = 0;
    if (got < keep) kept = keep - got < n ? keep - got : n;
    USB_ReadFIFO(1u, kept, buf + got);
    USB_ReadFIFO(1u, n - kept, 0);
    WR8(USB_OUTCSRL, RD8(USB_OUTCSRL) & ~USB_OUTCSR_OUTPKTRDY);
    got += n;
  }
  WR8(USB_OUTCSRU, RD8(USB_OUTCSRU) | USB_OUTCSRU_BULK);
}

void USB_BulkReceive(uint8_t* buf, uint32_t len) { USB_BulkReceiveInto(buf, len, len); }

/* Waits for the flag of endpoint 1 IN: the host has taken the packet before. */
static void wait_ep1_in(void) {
  while (!(USB_PollIntrIn() & USB_INTR_EP1)) {
  }
  gIntrIn = (uint8_t)(gIntrIn & ~USB_INTR_EP1);
}

/* The first packet goes out at once and later ones wait for the host to take the one before; len 0
   sends nothing. */
void USB_BulkSend(const uint8_t* buf, uint32_t len) {
  WR8(USB_INDEX, 1u);
  uint32_t sent = 0;
  while (sent < len) {
    const uint32_t n = len - sent > USB_EP_PACKET ? USB_EP_PACKET : len - sent;
    if (sent != 0u) wait_ep1_in();
    USB_WriteFIFO(1u, n, buf + sent);
    WR8(USB_STAS, USB_INCSR_INPKTRDY);
    while (RD8(USB_STAS) & USB_INCSR_INPKTRDY) {
    }
    sent += n;
  }
}

/* Does not wait for INPKTRDY to clear; the wait at the start of the next call covers that. Even
   the first packet waits for the endpoint 1 IN flag. */
void USB_BulkSend_64(const uint8_t* buf) {
  WR8(USB_INDEX, 1u);
  wait_ep1_in();
  USB_WriteFIFO(1u, USB_EP_PACKET, buf);
  WR8(USB_STAS, USB_INCSR_INPKTRDY);
}

/* Unlike USB_BulkSend_64, this waits until the packet has left the FIFO, so the reply is complete
   on return. */
void USB_BulkSend_Last(const uint8_t* buf, uint8_t n) {
  WR8(USB_INDEX, 1u);
  wait_ep1_in();
  USB_WriteFIFO(1u, n, buf);
  WR8(USB_STAS, USB_INCSR_INPKTRDY);
  while (RD8(USB_STAS) & USB_INCSR_INPKTRDY) {
  }
}
