/*
 * The channels of the loopback IoBridge, a build of the hook library for tests and simulations:
 * each channel handle given to QV_OpenDeviceDIY points to one of these records, and the hooks
 * call its functions. A channel without the function a hook needs makes that hook fail.
 */
#ifndef IOBRIDGE_LOOPBACK_CHANNEL_H
#define IOBRIDGE_LOOPBACK_CHANNEL_H

#include <stdint.h>

typedef struct IoBridgeChannel IoBridgeChannel;

struct IoBridgeChannel {
  void* context;
  /* Vesk_WriteFile on this channel. */
  int (*write)(void* context, const uint8_t* buf, int len, int* done);
  /* Vesk_ReadFile on this channel. */
  int (*read)(void* context, uint8_t* buf, int len, int* done);
  /* Vesk_CloseHandle(read, write) with this channel as the read channel. */
  int (*close)(void* context, IoBridgeChannel* read, IoBridgeChannel* write);
};

#endif /* IOBRIDGE_LOOPBACK_CHANNEL_H */
