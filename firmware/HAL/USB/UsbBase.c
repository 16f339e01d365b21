/*
 * Brings up the USB controller and runs its event routine. USB_DoWithPackage reads the bus, IN and
 * OUT interrupt registers once per pass. It handles suspend, resume and bus reset first, then
 * passes endpoint 0 setups to USB_SetupHandle and endpoint 1 OUT data to DoMyCMD. Suspend puts the
 * chip into deep sleep with the fingerprint sensor set to detect a finger, and USB_WakeUp restores
 * the clocks afterwards; a finger wake also signals remote wake-up to the host. The volatile flags
 * carry state between this routine and the interrupt handlers, and gSysClkPar holds the saved
 * clock selection with USB_SUSPENDED set until it is restored.
 */
#include "UsbBase.h"

#include "Common.h"
#include "QvCBW.h"
#include "RA5131A.h"
#include "USBProtocol.h"
#include "gpio.h"
#include "qv03_port.h"
#include "scm.h"

FW_RAM uint8_t gUsbMode;
FW_RAM volatile uint8_t gSuspend;
FW_RAM volatile uint8_t gResume;
FW_RAM volatile uint8_t gWake_Mode;
FW_RAM volatile uint8_t gUSBWakeF;
FW_RAM volatile uint8_t g_cGetImgFlag;
FW_RAM volatile uint8_t gSysClkPar;
FW_RAM volatile uint8_t gIntrIn;
FW_RAM volatile uint8_t gIntrOut;

/* Analog modules switched off while suspended, and on again at wake-up. */
#define ANMOD_SLEEP_OFF 0x3B2u
#define ANMOD_WAKE_ON 0x3B0u
#define USB_INIT_TURNS 1200u
#define REMOTE_WAKE_MS 8u
#define REMOTE_WAKE_WAIT_MS 10000u

/* Ors rather than assigns, so bits picked up by the waits in USB_CtrlSend and the bulk sends stay
   in gIntrIn until the event routine consumes them. */
uint8_t USB_PollIntrIn(void) {
  gIntrIn |= RD8(USB_INTRIN);
  return gIntrIn;
}

/* The controller is held in reset with its clock and pull-up off, then released, given its PHY
   settings and reconnected before any endpoint register is written. */
void USB_Init(uint8_t mode) {
  SCM_DisableUsbPuRes();
  SCM_DisableModClk(ID_USB);
  SCM_KeepModRst(ID_USB);
  port_spin(USB_INIT_TURNS);
  SCM_EnableModClk(ID_USB);
  SCM_ReleaseModRst(ID_USB);

  SCM_UsbPhySet();
  SCM_EnableUsbPuRes();

  WR8(USB_POWER, 0u);
  WR32(SCM_HFROSCCTRL, RD32(SCM_HFROSCCTRL) | HFROSCCTRL_USBREC);
  port_spin(USB_INIT_TURNS);

  WR8(USB_INDEX, 0u);
  WR8(USB_FADDR, 0u);
  WR8(USB_INTROUTE, 0x06u);
  WR8(USB_INTRINE, 0x07u);
  WR8(USB_INTRUSBE, USB_INTRUSB_SUSPEND | USB_INTRUSB_RESUME | USB_INTRUSB_RESET);

  WR8(USB_INDEX, 1u);
  WR8(USB_INMAXP, USB_EP_PACKET);
  WR8(USB_OUTMAXP, USB_EP_PACKET);

  WR8(USB_INDEX, 0u);
  /* Suspend detection is enabled last, with endpoint 0 selected again for the setup handler. */
  WR8(USB_POWER, USB_POWER_SUSPENDEN);

  gUsbMode = mode;
  /* Only the interrupt modes enable the USB IRQ; in USB_MODE_POLLED the main loop has to call
     USB_DoWithPackage itself. */
  if (mode == USB_MODE_INT || mode == USB_MODE_INT2) {
    WR32(NVIC_ISER, 1u << IRQ_USB);
    port_irq_enable();
  }
  _delay_ms(10u);
  /* Remote wake-up stays off until the host enables it with SET_FEATURE. */
  gSetupStatus.bRemoteWakeup = 0u;
}

/* Sets the clock saved at suspend again, once. */
static void usb_restore_clock(void) {
  /* Clearing the flag before setting the clock makes later calls from resume, reset or remote
     wake-up do nothing until the next suspend. */
  if (gSysClkPar & USB_SUSPENDED) {
    gSysClkPar = (uint8_t)(gSysClkPar & ~USB_SUSPENDED);
    SCM_SetSysClk(gSysClkPar & 3u);
  }
}

/* Earlier polled IN and OUT bits are merged with the fresh reads and the saved copies are cleared,
   so each event is handled once. Suspend is handled first and returns only after wake-up, so a
   resume or reset seen in the same pass finds the clock already restorable. */
void USB_DoWithPackage(void) {
  const uint8_t usb = RD8(USB_INTRUSB);
  const uint8_t in = USB_PollIntrIn();
  gIntrIn = 0u;
  const uint8_t out = (uint8_t)(gIntrOut | RD8(USB_INTROUT));
  gIntrOut = 0u;

  if (usb & USB_INTRUSB_SUSPEND) {
    /* Saves the current clock selector with the suspended mark; for example selector 2 is stored
       as 0x82, and usb_restore_clock later sets selector 2 again. */
    gSysClkPar = (uint8_t)(((RD32(SCM_SYSCLKCTRL) & SYSCLKCTRL_SEL_MASK) >> SYSCLKCTRL_SEL_SHIFT) | USB_SUSPENDED);
    gSuspend = 1u;
    System_WatchDog_Oper(WATCH_DOG_STOP);
    USB_Sleep();
    /* Waits only while A0 is low and no finger interrupt has come. Otherwise the finger already
       touched, so the wait is skipped and gWake_Mode makes USB_WakeUp signal remote wake-up. */
    if (GPIO_BitIn(GPIO_PORT_A, 0u) == 0u && g_cGetImgFlag == 0u) {
      port_wfi(); /* until the host resumes the bus or a finger touches */
    } else {
      GPIO_Init(GPIO_PORT_B, 12u, INPUT);
      GPIO_Init(GPIO_PORT_A, 0u, INPUT);
      g_cGetImgFlag = 0u;
      gWake_Mode = 1u;
    }
    USB_WakeUp();
  }
  /* gResume is set by USB_WakeUp, so the resume work also runs when the controller reported no
     resume event. */
  if ((usb & USB_INTRUSB_RESUME) || gResume == 1u) {
    usb_restore_clock();
    if (gResume == 1u) {
      System_WatchDog_Int();
      gResume = 0u;
    }
    gUSBWakeF = 0u;
  }
  if (usb & USB_INTRUSB_RESET) {
    usb_restore_clock();
    USB_Reset();
  }
  if (in & USB_INTR_EP0) USB_SetupHandle();
  if (out & USB_INTR_EP1) DoMyCMD();
}

/* Endpoint 1 gets its packet sizes again, and both FIFOs are flushed with their data toggles
   cleared, so the first bulk packets after a bus reset start from DATA0. */
void USB_Reset(void) {
  WR8(USB_INDEX, 1u);
  WR8(USB_INMAXP, USB_EP_PACKET);
  WR8(USB_OUTMAXP, USB_EP_PACKET);
  WR8(USB_STAS, USB_INCSR_FLUSH | USB_INCSR_CLRDATATOG);
  WR8(USB_OUTCSRL, USB_OUTCSR_FLUSH | USB_OUTCSR_CLRDATATOG);
  WR8(USB_INDEX, 0u);
  WR8(USB_POWER, USB_POWER_SUSPENDEN);
}

/* Spins until the controller clears the update bit, which it does once the new address is in use;
   Chap9_SetAddress acknowledges the request before calling this. */
void USB_SetAddress(uint8_t addr) {
  WR8(USB_FADDR, addr);
  while (RD8(USB_FADDR) & USB_FADDR_UPDATE) {
  }
}

/* Every read of the FIFO register takes one byte, so with a null buf the bytes are still read and
   the FIFO drains. */
void USB_ReadFIFO(uint8_t ep, uint32_t n, uint8_t* buf) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = RD8(USB_FIFO(ep));
    if (buf) buf[i] = b;
  }
}

void USB_WriteFIFO(uint8_t ep, uint32_t n, const uint8_t* buf) {
  for (uint32_t i = 0; i < n; ++i) WR8(USB_FIFO(ep), buf[i]);
}

/* The SCM registers are opened for writing just for this change and locked again by writing 0 to
   the protect register. */
static void scm_unlocked_amod(uint32_t set, uint32_t clear) {
  SCM_RegWrEn();
  WR32(SCM_AMODENCTRL, (RD32(SCM_AMODENCTRL) & ~clear) | set);
  WR32(SCM_REGWP0, 0u);
}

/* Order matters: the sensor is put into low-power finger detection and the high-frequency clock
   and analog modules are turned off. Interrupts are masked while B12 and A0 become edge
   interrupts, and SLEEPDEEP makes the following port_wfi a deep sleep. */
void USB_Sleep(void) {
  RA5131A_fps_Going_Sleep();
  RA5131A_fps_LowPower(0u); /* finger detection armed, A0 a rising-edge interrupt */
  GPIO_Init(GPIO_PORT_A, 7u, INPUT);
  GPIO_Init(GPIO_PORT_A, 8u, INPUT);
  GPIO_Init(GPIO_PORT_A, 9u, INPUT);
  WR32(SCM_SYSCLKCTRL, RD32(SCM_SYSCLKCTRL) & ~(SYSCLKCTRL_HFCLK | SYSCLKCTRL_HFDIV));
  SCM_AnModPowerDisable(ANMOD_SLEEP_OFF);
  WR32(SCM_SYSCLKCTRL, RD32(SCM_SYSCLKCTRL) & ~SYSCLKCTRL_CLKEN);
  scm_unlocked_amod(0u, AMODENCTRL_HFROSC);
  port_irq_disable();
  GPIO_Init(GPIO_PORT_B, 12u, INT_FALL_EDGE);
  GPIO_Init(GPIO_PORT_A, 0u, INT_RISE_EDGE);
  WR32(NVIC_ISER, 1u << IRQ_GPIO);
  WR32(SCB_SCR, SCB_SCR_SLEEPDEEP);
}

/* Reverses USB_Sleep: the oscillator and clock enable come back and the low four SYSCLKCTRL bits
   are rebuilt with HFCLK and the selector saved in gSysClkPar. The sensor pins become plain inputs
   again and the sensor goes back to its sleep mode. */
void USB_WakeUp(void) {
  scm_unlocked_amod(AMODENCTRL_HFROSC, 0u);
  WR32(SCM_SYSCLKCTRL, RD32(SCM_SYSCLKCTRL) | SYSCLKCTRL_CLKEN);
  WR32(SCM_SYSCLKCTRL, (RD32(SCM_SYSCLKCTRL) & ~0xFu) | SYSCLKCTRL_HFCLK |
                           ((uint32_t)(gSysClkPar & 3u) << SYSCLKCTRL_SEL_SHIFT));
  port_irq_enable();
  SCM_AnModPowerEnable(ANMOD_WAKE_ON);
  gResume = 1u;
  gSuspend = 0u;
  /* On a finger wake, remote wake-up and the watchdog restart are done here, so gResume is cleared
     and the event routine skips its own resume work. */
  if (gWake_Mode) {
    gResume = 0u;
    gWake_Mode = 0u;
    USB_RemoteWakeWp();
    System_WatchDog_Int();
  }
  GPIO_Init(GPIO_PORT_B, 12u, INPUT);
  GPIO_Init(GPIO_PORT_A, 0u, INPUT);
  g_cGetImgFlag = 0u;
  RA5131A_spi_init(0u);
  RA5131A_fps_Going_Sleep();
}

/* The frame number has 11 bits, the low byte from FRAME1 and three bits from FRAME2; FRAME1 0x34
   with FRAME2 0x05 gives 0x534. */
static uint16_t usb_frame(void) { return (uint16_t)(RD8(USB_FRAME1) | ((RD8(USB_FRAME2) & 0x07u) << 8)); }

/* Only acts while the bus is suspended and the host enabled remote wake-up. It drives resume
   signalling for REMOTE_WAKE_MS and then waits up to REMOTE_WAKE_WAIT_MS milliseconds for the
   frame number to change. If no new frame arrives, gUSBWakeF stays 1. */
void USB_RemoteWakeWp(void) {
  if (!(RD8(USB_POWER) & USB_POWER_SUSPEND)) return;
  usb_restore_clock();
  if (!gSetupStatus.bRemoteWakeup) return;
  const uint16_t frame = usb_frame();
  WR8(USB_POWER, RD8(USB_POWER) | USB_POWER_RESUME);
  _delay_ms(REMOTE_WAKE_MS);
  WR8(USB_POWER, RD8(USB_POWER) & ~USB_POWER_RESUME);
  gUSBWakeF = 1u;
  for (uint32_t i = 0; i < REMOTE_WAKE_WAIT_MS; ++i) {
    if (usb_frame() != frame) {
      gUSBWakeF = 0u;
      return;
    }
    _delay_ms(1u);
  }
}

/* The interrupt entry runs the same event routine that polled mode calls from the main loop. */
void USB_Handler(void) { USB_DoWithPackage(); }
