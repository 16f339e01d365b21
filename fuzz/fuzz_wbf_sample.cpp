// WbfPlug's sample acceptance (AcceptSampleData) on a sample buffer of exactly the size the call
// is given, with a sensor that answers the captures a resume marker calls for from the input. The
// call changes nothing in the caller's buffer but the BIR's block descriptors (to the module's
// blocks); an accepted sample has them set, was at least a whole BIR, and after a resume marker
// rests on a capture that delivered a whole reply.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/winbio_engine.h"
#include "wbfplug/wbf_ioctl.h"

extern "C" HRESULT WbioQueryEngineInterface(const WINBIO_ENGINE_INTERFACE** engine_interface);

namespace {

constexpr uint32_t kBlockDescriptors = 16;
constexpr uint32_t kErrorNotReady = 21;  // the Windows error number of a sensor without an answer

// A sensor whose answers to the engine's requests come from the input: each `bytes returned u16,
// data length u16, data` (placed at the start of the reply). It answers nothing once they run out.
struct ScriptedSensor {
  WINBIO_SENSOR_DEVICE device{this, &ScriptedSensor::control};
  fuzz::Input* in = nullptr;
  uint32_t last_capture = 0;  // bytes the last capture returned

  static uint32_t control(WINBIO_SENSOR_DEVICE* device, uint32_t code, const void*, uint32_t, void* out,
                          uint32_t out_size, uint32_t* returned, WINBIO_OVERLAPPED*) {
    auto* self = static_cast<ScriptedSensor*>(device->Context);
    if (self->in->empty()) return kErrorNotReady;
    const uint32_t claimed = std::min<uint32_t>(self->in->u16(), out_size);
    const std::vector<uint8_t> data = self->in->bytes(self->in->u16());
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), out_size), static_cast<uint8_t*>(out));
    *returned = claimed;
    if (code == IOCTL_BIOMETRIC_CAPTURE_DATA) self->last_capture = claimed;
    return WINBIO_IO_DONE;
  }
};

// The buffer's block descriptors as the engine sets them.
std::vector<uint8_t> module_blocks() {
  std::vector<uint8_t> bir(kBlockDescriptors);
  wbf_set_bir_blocks(bir.data());
  return bir;
}

}  // namespace

// The input: flags (bit 0: an enrollment runs; bits 1-2: the purpose), the buffer's size as an
// offset from a whole BIR (-8..+7), the count of BIR bytes given (the rest are zeros), those
// bytes, then the sensor's answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const WINBIO_ENGINE_INTERFACE* engine = [] {
    const WINBIO_ENGINE_INTERFACE* e = nullptr;
    WbioQueryEngineInterface(&e);
    return e;
  }();
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const std::size_t sample_size = WBF_BIR_SIZE - 8 + in.u8() % 16;
  std::vector<uint8_t> bir = in.bytes(in.u16());
  bir.resize(sample_size);
  const std::vector<uint8_t> given = bir;

  ScriptedSensor sensor;
  sensor.in = &in;
  WINBIO_PIPELINE pipeline{&sensor.device, WINBIO_INVALID_HANDLE, nullptr, engine, nullptr, nullptr, nullptr};
  if (engine->Attach(&pipeline) != S_OK) return 0;
  if (flags & 1) engine->CreateEnrollment(&pipeline);

  const uint8_t purposes[] = {WINBIO_PURPOSE_VERIFY, WINBIO_PURPOSE_IDENTIFY, WINBIO_PURPOSE_ENROLL,
                              WINBIO_NO_PURPOSE_AVAILABLE};
  uint32_t reject = 0;
  const HRESULT hr = engine->AcceptSampleData(&pipeline, reinterpret_cast<WINBIO_BIR*>(bir.data()), sample_size,
                                              purposes[(flags >> 1) & 3], &reject);
  const bool descriptors_set = std::equal(bir.begin(), bir.begin() + kBlockDescriptors, module_blocks().begin());
  const bool descriptors_kept = std::equal(bir.begin(), bir.begin() + kBlockDescriptors, given.begin());
  fuzz::require(std::equal(bir.begin() + kBlockDescriptors, bir.end(), given.begin() + kBlockDescriptors) &&
                    (descriptors_set || descriptors_kept),
                "the sample call changed the caller's buffer beyond its block descriptors");
  if (hr == S_OK) {
    fuzz::require(sample_size >= WBF_BIR_SIZE, "a sample shorter than a BIR was accepted");
    fuzz::require(descriptors_set, "an accepted sample's block descriptors are not the module's");
    const bool resumed = wbf_get_u32(&given[WBF_BIR_SAMPLE_OFFSET]) == FP_SENSOR_SAMPLE_RESUME_MARKER;
    fuzz::require(!resumed || sensor.last_capture >= WBF_CAPTURE_REPLY_MIN,
                  "a resumed sample was accepted without a whole capture");
  }
  engine->Detach(&pipeline);
  return 0;
}
