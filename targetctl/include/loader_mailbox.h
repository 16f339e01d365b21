/*
 * The work area that TargetCtl shares with the on-target flash loaders: five words at the chip
 * series' mailbox address in target RAM, the data buffer 0x100 bytes above them.
 * C-compatible: TargetCtl, the stand-in loaders and the simulated chip's tests include it.
 */
#ifndef TARGETCTL_LOADER_MAILBOX_H
#define TARGETCTL_LOADER_MAILBOX_H

#include <stdint.h>

/* Word offsets within the mailbox. */
#define LOADER_RES 0x00u        /* written by the loader: 0x5300 or its failure code */
#define LOADER_START_ADDR 0x04u /* flash address of the first data byte */
#define LOADER_LEN 0x08u        /* data bytes in the buffer */
#define LOADER_LOW 0x0Cu        /* start of the range to erase first (0 with LOADER_HIGH 0: none) */
#define LOADER_HIGH 0x10u       /* end of that range, exclusive */
#define LOADER_BUFFER_OFFSET 0x100u

/* Status words the loaders write into LOADER_RES. */
#define LOADER_OK 0x5300u
#define LOADER_ERASE_FAILED 0x5301u   /* the flash controller reported an erase error */
#define LOADER_PROGRAM_FAILED 0x5302u /* the flash controller reported a program error */
#define LOADER_BUSY_TIMEOUT 0x5303u   /* the controller stayed busy past the loader's patience */
#define LOADER_BAD_RANGE 0x5304u      /* a range outside internal flash, or more than one block */
#define LOADER_VERIFY_FAILED 0x5305u  /* a programmed word reads back differently */

/* Status polls of the flash controller before a loader gives up. */
#define LOADER_BUSY_POLLS 10000u

/* Mailbox, data buffer and block size of each chip series. */
#define LOADER_MAILBOX_100 0x90004700u
#define LOADER_MAILBOX_500 0x90001700u
#define LOADER_MAILBOX_600 0x90002000u
#define LOADER_MAILBOX_700 0x90004700u
#define LOADER_MAILBOX_3000 0x90002000u
#define LOADER_MAILBOX_3008 0x90002000u
#define LOADER_BLOCK_SMALL 0x1000u /* series 100, 500, 700 */
#define LOADER_BLOCK_LARGE 0x8000u /* series 600, 3000, 3008 */

#endif /* TARGETCTL_LOADER_MAILBOX_H */
