#include "USBProtocol.h"

#include "QV03_Device.h"
#include "UsbBase.h"
#include "qv03_port.h"

const uint8_t DeviceDescFS[DEVICE_DESC_SIZE] = {
    0x12, 0x01,             /* bLength, DEVICE */
    0x10, 0x01,             /* bcdUSB 1.10 */
    0x00, 0x00, 0x00,       /* class, subclass, protocol */
    0x40,                   /* bMaxPacketSize0 */
    0x41, 0x7A,             /* idVendor */
    0x01, 0x01,             /* idProduct */
    0x00, 0x00,             /* bcdDevice */
    0x00, 0x00, 0x00,       /* no strings */
    0x01,                   /* bNumConfigurations */
};

const uint8_t ConfigDescFs[CONFIG_DESC_SIZE] = {
    0x09, 0x02, 0x20, 0x00, /* CONFIGURATION, wTotalLength 32 */
    0x01, 0x01, 0x00,       /* one interface, value 1, no string */
    0xA0, 0x64,             /* bus powered, remote wake-up; 200 mA */
    0x09, 0x04, 0x00, 0x00, /* INTERFACE 0, alternate 0 */
    0x02, 0x00, 0x00, 0xFF, /* two endpoints, class 0, subclass 0, protocol 0xFF */
    0x00,                   /* no string */
    0x07, 0x05, 0x81, 0x02, /* ENDPOINT 0x81 bulk */
    0x40, 0x00, 0x00,       /* 64 bytes, interval 0 */
    0x07, 0x05, 0x01, 0x02, /* ENDPOINT 0x01 bulk */
    0x40, 0x00, 0x00,
};

/* Stored but never sent: the device descriptor names no strings and GET_DESCRIPTOR serves only
 * the device and configuration descriptors. */
__attribute__((used, section(".rodata.usb_strings"))) const uint8_t StringLangID[4] = {0x04, 0x03, 0x09, 0x04};
__attribute__((used, section(".rodata.usb_strings"))) const uint8_t StringVendor[24] = {
    24, 0x03, 'U', 0, 'S', 0, 'B', 0, 'K', 0, 'e', 0, 'y', 0, ' ', 0, 'C', 0, 'h', 0, 'i', 0, 'p', 0};
__attribute__((used, section(".rodata.usb_strings"))) const uint8_t StringProduct[28] = {
    28, 0x03, 'U', 0, 'S', 0, 'B', 0, 'K', 0, 'e', 0, 'y', 0, ' ', 0, 'M', 0, 'o', 0, 'd', 0, 'u', 0, 'l', 0, 'e', 0};
__attribute__((used, section(".rodata.usb_strings"))) const uint8_t StringSerial[22] = {
    22, 0x03, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '1', 0};

FW_RAM SETUPSTATUS gSetupStatus;
FW_RAM SETUPPACK gSetupPack;

void USB_SetupReceive(void) {
  uint8_t csr = RD8(USB_STAS);
  if (csr & USB_CSR0_SENTSTALL) {
    WR8(USB_STAS, 0u); /* SentStall clears when written 0 */
    csr = RD8(USB_STAS);
  }
  if (csr & USB_CSR0_SETUPEND) WR8(USB_STAS, USB_CSR0_SVDSETUPEND);
  uint8_t raw[8];
  USB_ReadFIFO(0u, 8u, raw);
  WR8(USB_STAS, USB_CSR0_SVDOUTPKTRDY);
  gSetupPack.bmRequestType = raw[0];
  gSetupPack.bRequest = raw[1];
  gSetupPack.wValue = (uint16_t)(raw[2] | (raw[3] << 8));
  gSetupPack.wIndex = (uint16_t)(raw[4] | (raw[5] << 8));
  gSetupPack.wLength = (uint16_t)(raw[6] | (raw[7] << 8));
}

void Class_SendMaxLun(void) {
  static const uint8_t kMaxLun = 0u;
  USB_CtrlSend(&kMaxLun, 1u);
}

void USB_SetupHandle(void) {
  WR8(USB_INDEX, 0u);
  if (RD8(USB_OUTCOUNT) == 0u) return;
  USB_SetupReceive();
  switch ((gSetupPack.bmRequestType >> 5) & 3u) {
    case USB_REQ_TYPE_STANDARD:
      if (gSetupPack.bRequest < USB_STANDARD_REQUESTS) {
        StandardDeviceRequest[gSetupPack.bRequest]();
      } else {
        USB_SendStall(0u);
      }
      break;
    case USB_REQ_TYPE_CLASS:
      if (gSetupPack.bRequest == USB_CLASS_GET_MAX_LUN) {
        Class_SendMaxLun();
      } else {
        USB_SendStall(0u);
      }
      break;
    default: USB_SendStall(0u); break;
  }
}
