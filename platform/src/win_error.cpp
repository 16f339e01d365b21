/*
 * Turns an errno value into the numeric error code named beside each case, for callers that report
 * errors by those codes.
 */
#include "platform/win_error.h"

#include <cerrno>

namespace platform {

uint32_t win_error_from_errno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;          // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;         // ERROR_PATH_NOT_FOUND
    // Several errno values share one code, so the mapping cannot be reversed.
    case EMFILE: case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES: case EPERM: return 5;   // ERROR_ACCESS_DENIED
    case EBADF: return 6;           // ERROR_INVALID_HANDLE
    case ENOMEM: return 8;          // ERROR_NOT_ENOUGH_MEMORY
    case EROFS: return 19;          // ERROR_WRITE_PROTECT
    case ENODEV: case ENXIO: return 21;  // ERROR_NOT_READY
    case EEXIST: return 80;         // ERROR_FILE_EXISTS
    case EINVAL: return 87;         // ERROR_INVALID_PARAMETER
    case ENOSPC: return 112;        // ERROR_DISK_FULL
    case EBUSY: return 170;         // ERROR_BUSY
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EIO: return 1117;          // ERROR_IO_DEVICE
    case ETIMEDOUT: return 1460;    // ERROR_TIMEOUT
    // Any errno not listed, negative ones included, becomes 31, while 0 stays 0, so success maps
    // to success.
    default: return 31;             // ERROR_GEN_FAILURE
  }
}

}  // namespace platform
