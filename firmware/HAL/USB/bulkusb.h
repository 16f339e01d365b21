/* Bulk transfers on endpoint 1: requests arrive on 1 OUT, replies leave on 1 IN. */
#ifndef QV03_BULKUSB_H
#define QV03_BULKUSB_H

#include <stdint.h>

/* Receives len bytes; the first `keep` of them go into buf, the rest are read and dropped. */
void USB_BulkReceiveInto(uint8_t* buf, uint32_t keep, uint32_t len);
void USB_BulkReceive(uint8_t* buf, uint32_t len);
void USB_BulkSend(const uint8_t* buf, uint32_t len);
/* One packet of a streamed reply: waits until the host has taken the previous one. */
void USB_BulkSend_64(const uint8_t* buf);
void USB_BulkSend_Last(const uint8_t* buf, uint8_t n);

#endif
