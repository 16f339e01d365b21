// The device calls of the libraries SqiWriter is linked against.
#include "sqiwriter/device_calls.h"

#include "devlink/devlink.h"
#include "tokendev/tokendev.h"

namespace sqiwriter {

DeviceCalls linked_device_calls() {
  return DeviceCalls{
      QV_OpenDevice, QV_UpDate,  QV_WriteSQIData, QV_CloseDevice, NK_OpenDevice, NK_FormatCD,
      NK_Update,     NK_CloseDevice, nullptr,     nullptr,        nullptr,
  };
}

}  // namespace sqiwriter
