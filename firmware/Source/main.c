/* Start-up of the module and its main loop. */
#include "Common.h"
#include "QV03_Device.h"
#include "RA5131A.h"
#include "UsbBase.h"
#include "efc.h"
#include "gpio.h"
#include "qv03_port.h"
#include "scm.h"

/* GPIO, USB, the flash controller and SPI1 running. */
#define MAIN_MODULES ((1u << ID_GPIO) | (1u << ID_USB) | (1u << ID_EFC) | (1u << ID_SPI1))
#define ANMOD_OFF_AT_START 0x10044u
#define ANMOD_OFF_AT_START2 (1u << 17)
#define BOOT_PIN 0u /* B0: held low, the boot ROM stays in download mode at the next reset */

int main(void) {
  SCM_SetSysClk(SYS_CLK_24M);
  WR32(SCM_MODCLKCTRL, MAIN_MODULES);
  WR32(SCM_MODRSTCTRL, MAIN_MODULES);

  for (uint32_t i = 0; i < 4u; ++i) WR32(GPAUSE0 + 4u * i, 0u);
  for (uint32_t i = 0; i < 3u; ++i) WR32(GPBUSE0 + 4u * i, 0u);
  GPIO_BitPullClr(GPIO_PORT_B, 10u);
  GPIO_BitPullClr(GPIO_PORT_A, 0u);
  GPIO_Init(GPIO_PORT_B, BOOT_PIN, INPUT);
  if (GPIO_BitIn(GPIO_PORT_B, BOOT_PIN) == 0u) EFC_ClrProgFlag(QV03_EFC_KEY_PROG_FLAG);
  GPIO_BitPullSet(GPIO_PORT_B, 12u);

  SCM_AnModPowerDisable(ANMOD_OFF_AT_START);
  SCM_AnModPowerDisable(ANMOD_OFF_AT_START2);

  /* A module whose sensor fails still enumerates and answers. */
  (void)RA5131A_sensor_init();
  USB_Init(USB_MODE_POLLED);

  port_irq_enable();
  WR32(NVIC_ISER, 1u << IRQ_GPIO);

  Flash_ReadSn();
  InitSysInfo();
  System_WatchDog_Int();

  for (;;) {
    if (gUsbMode == USB_MODE_POLLED) USB_DoWithPackage();
    System_WatchDog_Oper(WATCH_DOG_CLR);
  }
}
