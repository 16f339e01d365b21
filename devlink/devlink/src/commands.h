// The command calls, for use inside DevLink.
#pragma once

#include <cstdint>

#include "dev_handle.h"

namespace devlink {

// Command 0x04 into info (QV_DEV_INFO_CAPACITY bytes, or null); writes its debug line.
int get_dev_info(DevHandle* h, uint8_t* info);

// Command 0xFE with `send` as payload; the reply data into recv, which holds `capacity` bytes.
int diy_trans(void* handle, const uint8_t* send, int sendLen, uint8_t* recv, uint32_t capacity, int* recvLen);

}  // namespace devlink
