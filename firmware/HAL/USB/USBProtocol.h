/* The device's identity (descriptors), the set-up state, and the handling of requests on
 * endpoint 0: the standard requests as a table of handlers, the class request 0xFE. */
#ifndef QV03_USBPROTOCOL_H
#define QV03_USBPROTOCOL_H

#include <stdint.h>

#define USB_VENDOR_ID 0x7A41u
#define USB_PRODUCT_ID 0x0101u
#define DEVICE_DESC_SIZE 18u
#define CONFIG_DESC_SIZE 32u

#define USB_REQ_TYPE_STANDARD 0u
#define USB_REQ_TYPE_CLASS 1u
#define USB_RECIPIENT_DEVICE 0u
#define USB_RECIPIENT_ENDPOINT 2u
#define USB_FEATURE_ENDPOINT_HALT 0u
#define USB_FEATURE_REMOTE_WAKEUP 1u
#define USB_DESC_DEVICE 1u
#define USB_DESC_CONFIGURATION 2u
#define USB_CLASS_GET_MAX_LUN 0xFEu
#define USB_STANDARD_REQUESTS 13u

typedef struct {
  uint8_t bRemoteWakeup; /* 1 when the host enabled remote wake-up */
  uint8_t bConfigNum;
  uint8_t bInterfaceNum;
  uint8_t bEpHalt[3];    /* halt flags of endpoint 0, endpoint 1 OUT, endpoint 1 IN */
} SETUPSTATUS;

typedef struct {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
} SETUPPACK;

extern const uint8_t DeviceDescFS[DEVICE_DESC_SIZE];
extern const uint8_t ConfigDescFs[CONFIG_DESC_SIZE];
extern SETUPSTATUS gSetupStatus;
extern SETUPPACK gSetupPack;
extern void (*const StandardDeviceRequest[USB_STANDARD_REQUESTS])(void);

void USB_SetupHandle(void);
void USB_SetupReceive(void);
void Class_SendMaxLun(void);

/* Endpoint 0 and bulk transfers. */
void USB_CtrlSend(const uint8_t* buf, uint16_t len);
void USB_SendACK(uint8_t ep);
void USB_SendStall(uint8_t ep);

/* Standard requests (ctrlitem.c). */
void Chap9_GetStatus(void);
void Chap9_ClearFeature(void);
void Chap9_SetFeature(void);
void Chap9_SetAddress(void);
void Chap9_GetDescriptor(void);
void Chap9_GetConfig(void);
void Chap9_SetConfiguration(void);
void Chap9_GetInterface(void);
void Chap9_SetInterface(void);

#endif
