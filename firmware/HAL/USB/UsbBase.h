/* The USB device: controller set-up, the event routine, endpoint FIFOs, bus reset, suspend and
 * resume with wake-up by a finger, and the flags shared with the interrupt handlers. */
#ifndef QV03_USBBASE_H
#define QV03_USBBASE_H

#include <stdint.h>

#include "QV03_Device.h"

#define USB_MODE_INT 0u     /* interrupt mode */
#define USB_MODE_POLLED 1u  /* the event routine runs from the main loop */
#define USB_MODE_INT2 2u
#define USB_SUSPENDED 0x80u /* gSysClkPar: the clock selection saved at suspend is to be restored */

extern uint8_t gUsbMode;
extern volatile uint8_t gSuspend;
extern volatile uint8_t gResume;       /* a resume is still to be finished in the event routine */
extern volatile uint8_t gWake_Mode;    /* the finger woke the chip */
extern volatile uint8_t gUSBWakeF;     /* 1: a remote wake-up got no answer */
extern volatile uint8_t g_cGetImgFlag; /* the finger interrupt came */
extern volatile uint8_t gSysClkPar;
extern volatile uint8_t gIntrIn;       /* INTRIN bits read and not yet handled */
extern volatile uint8_t gIntrOut;

void USB_Init(uint8_t mode);
void USB_DoWithPackage(void);
void USB_Reset(void);
void USB_SetAddress(uint8_t addr);
void USB_Sleep(void);
void USB_WakeUp(void);
void USB_RemoteWakeWp(void);
void USB_ReadFIFO(uint8_t ep, uint32_t n, uint8_t* buf); /* buf NULL: the bytes are dropped */
void USB_WriteFIFO(uint8_t ep, uint32_t n, const uint8_t* buf);
void USB_Handler(void);

/* Reads the clear-on-read INTRIN and keeps its bits in gIntrIn, so that a wait for one
 * endpoint's flag loses no other endpoint's; returns the bits kept. */
uint8_t USB_PollIntrIn(void);

#endif
