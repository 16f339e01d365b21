/*
 * VeskAPIEx: the device library behind the one-click burner's erase command. This is our own
 * stand-in, with the three calls the burner makes; it speaks veskapi_protocol.h to the simulated
 * ARC chip through the device bus. The real device's protocol is not known here, so on the
 * hardware backend no device opens (VESK_ERR_NOT_AVAILABLE) and nothing is sent to real drives.
 *
 * PSOpenDeviceEx(&h, channel, 1, 1, 2, NULL): opens the first device on `channel` that answers the
 * protocol: VESK_CHANNEL_USB, the interfaces of the module driver's class in their order;
 * VESK_CHANNEL_DISK, the removable drives from Z: down to C:. The three words and the null
 * pointer are the only values taken (they name the library's mode of use); others give
 * VESK_ERR_PARAM. 0 opened, *h set; otherwise *h is null.
 *
 * PSFlasher(h, sector, offset, data, length): writes `length` bytes (1..VESK_FLASHER_MAX) at
 * `offset` in the device's flasher sector `sector`. The devices here take only the flag block
 * (sector -1, offset 0, 128 zero bytes), which clears their download flag; they restart once they
 * have answered, so the handle is of no further use but to be closed.
 *
 * PSCloseDeviceEx(h): closes the handle; 0, or VESK_ERR_PARAM for a handle this library did not
 * open (or closed already).
 *
 * One call at a time per handle; handles may be opened and closed from any thread.
 */
#ifndef VESKAPI_VESKAPI_H
#define VESKAPI_VESKAPI_H

#include <stdint.h>

#include "platform/export.h"

#define VESK_CHANNEL_USB 0
#define VESK_CHANNEL_DISK 2

#define VESK_OK 0
#define VESK_ERR_PARAM 1         /* a null or unknown handle, or arguments the call does not take */
#define VESK_ERR_NO_DEVICE 2     /* no device on the channel answers the protocol */
#define VESK_ERR_REFUSED 3       /* the device refused the write */
#define VESK_ERR_TRANSFER 4      /* a transfer with the device failed */
#define VESK_ERR_NOT_AVAILABLE 5 /* the hardware backend: the real device's protocol is not known */

#ifdef __cplusplus
extern "C" {
#endif

TK_EXPORT int TK_STDCALL PSOpenDeviceEx(void** handle, int channel, int mode1, int mode2, int mode3, void* reserved);
TK_EXPORT int TK_STDCALL PSFlasher(void* handle, int sector, int offset, const uint8_t* data, int length);
TK_EXPORT int TK_STDCALL PSCloseDeviceEx(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* VESKAPI_VESKAPI_H */
