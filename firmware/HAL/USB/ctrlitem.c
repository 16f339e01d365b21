/* The standard requests, one handler per request number. */
#include "QV03_Device.h"
#include "USBProtocol.h"
#include "UsbBase.h"
#include "qv03_port.h"

/* The low five bits of bmRequestType name the recipient: 0 device, 2 endpoint. */
static uint8_t recipient(void) { return (uint8_t)(gSetupPack.bmRequestType & 0x1Fu); }

/* The halt flag of an endpoint named by wIndex: only endpoints 0x00, 0x01 and 0x81 exist. */
static uint8_t* halt_flag(uint16_t wIndex) {
  switch (wIndex) {
    case 0x00u: return &gSetupStatus.bEpHalt[0];
    case 0x01u: return &gSetupStatus.bEpHalt[1];
    case 0x81u: return &gSetupStatus.bEpHalt[2];
    default: return 0;
  }
}

/* Acknowledges with an empty status stage; the table uses it for the reserved numbers and
   SET_DESCRIPTOR. */
static void status_only(void) { USB_SendACK(0u); }
static void stall(void) { USB_SendStall(0u); }

/* A host that asked for zero bytes gets only the status stage. */
static void send_byte(uint8_t value) {
  if (gSetupPack.wLength >= 1u) {
    USB_CtrlSend(&value, 1u);
  } else {
    USB_SendACK(0u);
  }
}

/* For the device, bit 1 carries remote wake-up, so an enabled host sees 0x02 0x00; for an
   endpoint, bit 0 is its halt flag. Other recipients get two zero bytes, and an unknown endpoint
   gets a stall. */
void Chap9_GetStatus(void) {
  uint8_t status[2] = {0u, 0u};
  if (recipient() == USB_RECIPIENT_DEVICE && gSetupPack.wValue == 0u) {
    status[0] = (uint8_t)(gSetupStatus.bRemoteWakeup << 1);
  } else if (recipient() == USB_RECIPIENT_ENDPOINT && gSetupPack.wValue == 0u) {
    const uint8_t* halt = halt_flag(gSetupPack.wIndex);
    if (!halt) {
      stall();
      return;
    }
    status[0] = *halt;
  }
  if (gSetupPack.wLength >= 2u) {
    USB_CtrlSend(status, 2u);
  } else {
    USB_SendACK(0u);
  }
}

/* Unknown features and recipients are acknowledged without change. */
void Chap9_ClearFeature(void) {
  if (recipient() == USB_RECIPIENT_ENDPOINT && gSetupPack.wValue == USB_FEATURE_ENDPOINT_HALT) {
    uint8_t* halt = halt_flag(gSetupPack.wIndex);
    if (!halt) {
      stall();
      return;
    }
    *halt = 0u;
    /* The endpoint's hardware stall ends and its data toggle starts again from DATA0. */
    if (gSetupPack.wIndex == 0x01u) {
      WR8(USB_INDEX, 1u);
      /* Only the packet-ready bit is written back as read, with the toggle-clear bit set, so a
         waiting packet stays marked ready while the other control bits are written 0. */
      WR8(USB_OUTCSRL, (RD8(USB_OUTCSRL) & USB_OUTCSR_OUTPKTRDY) | USB_OUTCSR_CLRDATATOG);
    } else if (gSetupPack.wIndex == 0x81u) {
      WR8(USB_INDEX, 1u);
      WR8(USB_STAS, (RD8(USB_STAS) & USB_INCSR_INPKTRDY) | USB_INCSR_CLRDATATOG);
    }
    WR8(USB_INDEX, 0u);
  } else if (recipient() == USB_RECIPIENT_DEVICE && gSetupPack.wValue == USB_FEATURE_REMOTE_WAKEUP) {
    gSetupStatus.bRemoteWakeup = 0u;
  }
  USB_SendACK(0u);
}

/* Only the halt flag changes here; no endpoint register is written. */
void Chap9_SetFeature(void) {
  if (recipient() == USB_RECIPIENT_ENDPOINT && gSetupPack.wValue == USB_FEATURE_ENDPOINT_HALT) {
    uint8_t* halt = halt_flag(gSetupPack.wIndex);
    if (!halt) {
      stall();
      return;
    }
    *halt = 1u;
  } else if (recipient() == USB_RECIPIENT_DEVICE && gSetupPack.wValue == USB_FEATURE_REMOTE_WAKEUP) {
    gSetupStatus.bRemoteWakeup = 1u;
  }
  USB_SendACK(0u);
}

/* The acknowledgement goes first because the status stage must still finish at the old address;
   USB_SetAddress then waits until the new one takes effect. */
void Chap9_SetAddress(void) {
  USB_SendACK(0u);
  USB_SetAddress((uint8_t)(gSetupPack.wValue & 0xFFu));
}

/* The high byte of wValue selects the descriptor, and the length is clipped to what the host asked
   for: a request for 9 configuration bytes gets just the header with wTotalLength 32, and one for
   255 gets all 32. String and other types stall. */
void Chap9_GetDescriptor(void) {
  uint16_t len = gSetupPack.wLength;
  switch (gSetupPack.wValue >> 8) {
    case USB_DESC_DEVICE:
      if (len > DEVICE_DESC_SIZE) len = DEVICE_DESC_SIZE;
      USB_CtrlSend(DeviceDescFS, len);
      break;
    case USB_DESC_CONFIGURATION:
      if (len > CONFIG_DESC_SIZE) len = CONFIG_DESC_SIZE;
      WR8(USB_INDEX, 1u);
      WR8(USB_INMAXP, USB_EP_PACKET);
      WR8(USB_OUTMAXP, USB_EP_PACKET);
      WR8(USB_INDEX, 0u);
      USB_CtrlSend(ConfigDescFs, len);
      break;
    default: stall(); break;
  }
}

void Chap9_GetConfig(void) { send_byte(gSetupStatus.bConfigNum); }

void Chap9_SetConfiguration(void) {
  gSetupStatus.bConfigNum = (uint8_t)gSetupPack.wValue;
  WR8(USB_INDEX, 1u);
  WR8(USB_INMAXP, USB_EP_PACKET);
  WR8(USB_OUTMAXP, USB_EP_PACKET);
  WR8(USB_INDEX, 0u);
  USB_SendACK(0u);
}

void Chap9_GetInterface(void) { send_byte(gSetupStatus.bInterfaceNum); }

void Chap9_SetInterface(void) {
  gSetupStatus.bInterfaceNum = (uint8_t)gSetupPack.wValue;
  USB_SendACK(0u);
}

/* Indexed by bRequest, which USB_SetupHandle checks against USB_STANDARD_REQUESTS before the call. */
void (*const StandardDeviceRequest[USB_STANDARD_REQUESTS])(void) = {
    Chap9_GetStatus,        /* 0 GET_STATUS */
    Chap9_ClearFeature,     /* 1 CLEAR_FEATURE */
    status_only,            /* 2 reserved */
    Chap9_SetFeature,       /* 3 SET_FEATURE */
    status_only,            /* 4 reserved */
    Chap9_SetAddress,       /* 5 SET_ADDRESS */
    Chap9_GetDescriptor,    /* 6 GET_DESCRIPTOR */
    status_only,            /* 7 SET_DESCRIPTOR */
    Chap9_GetConfig,        /* 8 GET_CONFIGURATION */
    Chap9_SetConfiguration, /* 9 SET_CONFIGURATION */
    Chap9_GetInterface,     /* 10 GET_INTERFACE */
    Chap9_SetInterface,     /* 11 SET_INTERFACE */
    stall,                  /* 12 SYNCH_FRAME */
};
