// The biometric service's client interface, as this platform gives it: the units the service
// knows, sessions on them, the unit lock, control calls routed to a unit's component, and raw
// captures that report through a callback. A program takes a BioClient from whoever provides
// the service (the simulated service, or a test's fake) and calls it from any one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winbio_engine.h"

namespace platform {

using BioSession = uint32_t;
using BioUnitId = uint32_t;

inline constexpr uint32_t WINBIO_POOL_SYSTEM = 1;
inline constexpr uint32_t WINBIO_FLAG_DEFAULT = 0;
inline constexpr uint32_t WINBIO_FLAG_RAW = 1;

// One unit the service knows. The texts are UTF-8.
struct BioUnitSchema {
  BioUnitId UnitId = 0;
  uint32_t PoolType = 0;
  uint32_t BiometricFactor = 0;
  std::string DeviceInstanceId;
  std::string Description;
  std::string Manufacturer;
  std::string Model;
  std::string SerialNumber;
};

// Called once per raw capture, on a thread of the service. `sample` (a BIR of `sample_size`
// bytes, or null when the capture failed) belongs to the callee, who releases it with Free.
using BioCaptureCallback = void (*)(void* context, HRESULT operation_status, BioUnitId unit_id, WINBIO_BIR* sample,
                                    size_t sample_size, uint32_t reject_detail);

class BioClient {
 public:
  virtual ~BioClient() = default;

  // The units of `factor`: an array of `*count` schemas, released with Free.
  virtual HRESULT EnumBiometricUnits(uint32_t factor, BioUnitSchema** units, size_t* count) = 0;
  // `flags` WINBIO_FLAG_DEFAULT or WINBIO_FLAG_RAW; no unit list means every unit of the pool.
  virtual HRESULT OpenSession(uint32_t factor, uint32_t pool, uint32_t flags, const BioUnitId* units,
                              size_t unit_count, BioSession* session) = 0;
  virtual HRESULT CloseSession(BioSession session) = 0;
  virtual HRESULT LockUnit(BioSession session, BioUnitId unit) = 0;
  virtual HRESULT UnlockUnit(BioSession session, BioUnitId unit) = 0;
  // A control code for the unit's sensor, engine or storage (WINBIO_COMPONENT_*). The session
  // must hold the unit's lock.
  virtual HRESULT ControlUnit(BioSession session, BioUnitId unit, uint32_t component, uint32_t control_code,
                              const uint8_t* send, size_t send_size, uint8_t* receive, size_t receive_size,
                              size_t* received, uint32_t* operation_status) = 0;
  virtual HRESULT ControlUnitPrivileged(BioSession session, BioUnitId unit, uint32_t component,
                                        uint32_t control_code, const uint8_t* send, size_t send_size,
                                        uint8_t* receive, size_t receive_size, size_t* received,
                                        uint32_t* operation_status) = 0;
  // Starts one capture of a raw session; `callback` reports it. One at a time per session.
  virtual HRESULT CaptureSampleWithCallback(BioSession session, uint8_t purpose, uint8_t flags,
                                            BioCaptureCallback callback, void* context) = 0;
  // Waits until the session's capture has reported.
  virtual HRESULT Wait(BioSession session) = 0;
  // Ends the session's capture early; its callback reports WINBIO_E_CANCELED.
  virtual HRESULT Cancel(BioSession session) = 0;
  // Releases what the service handed out (a unit array, a sample).
  virtual HRESULT Free(void* address) = 0;
};

}  // namespace platform
