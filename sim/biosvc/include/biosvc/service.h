// The simulated biometric service for the module's unit: it loads the engine adapter by name,
// keeps the unit's pipeline (the simulated sensor driver, the engine, a storage adapter) and
// drives the engine as the real service does. Calls are serialised: one operation of the
// pipeline at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "biosvc/sensor_driver.h"
#include "biosvc/storage.h"
#include "platform/winbio_engine.h"

namespace biosvc {

// The setting that names the engine adapter (a path, or a file name searched as the loader
// searches). Without it: "libWbfPlug.so" in the program's folder, else in the build tree.
inline constexpr const char* kEngineSetting = "TOOLKIT_WBF_ENGINE";
inline constexpr const char* kEngineFile = "libWbfPlug.so";

// The caller's identity: a SID made from the user id (S-1-5-21-1000-2000-3000-<id>).
WINBIO_IDENTITY sid_identity(uint32_t user_id);

class BioService {
public:
    BioService(MemoryStorage& storage, SimSensorDriver& sensor);
    ~BioService();

    // Loads the engine and opens the pipeline: Attach, QueryPreferredFormat,
    // QueryIndexVectorSize, QueryHashAlgorithms, QuerySampleHint, V3_PipelineInit, V3_Activate.
    // `engine` overrides the setting. On failure `error` says why.
    HRESULT open(std::string* error = nullptr, const std::string& engine = {});
    // V3_Deactivate, V3_PipelineCleanup, Detach, and the engine is unloaded.
    HRESULT close();
    bool is_open() const { return engine_ != nullptr; }

    const WINBIO_ENGINE_INTERFACE* engine() const { return engine_; }
    WINBIO_PIPELINE* pipeline() { return &pipeline_; }
    SimSensorDriver& sensor() { return sensor_; }

    // Enrolls `identity`'s finger `sub_factor`: captures until the engine has enough samples,
    // then commits. The engine's result (the capture's failure when the sensor delivers none).
    HRESULT enroll(const WINBIO_IDENTITY& identity, uint8_t sub_factor);
    HRESULT identify(WINBIO_IDENTITY* identity, uint8_t* sub_factor, uint32_t* reject_detail);
    HRESULT verify(const WINBIO_IDENTITY& identity, uint8_t sub_factor, bool* match, uint32_t* reject_detail);

    // One capture by the sensor adapter: the BIR of the driver's capture reply.
    HRESULT capture(uint8_t purpose, std::vector<uint8_t>* bir);
    // Ends a capture waiting for the driver (WINBIO_E_CANCELED); callable from any thread.
    void cancel_capture();

    // A control code for the unit's sensor, engine or storage (WINBIO_COMPONENT_*).
    HRESULT control_unit(uint32_t component, uint32_t code, const uint8_t* send, size_t send_size, uint8_t* receive,
                         size_t receive_size, size_t* received, uint32_t* status, bool privileged);

private:
    HRESULT capture_locked(uint8_t purpose, std::vector<uint8_t>* bir);

    MemoryStorage& storage_;
    SimSensorDriver& sensor_;
    std::mutex mutex_;
    void* library_ = nullptr;
    const WINBIO_ENGINE_INTERFACE* engine_ = nullptr;
    WINBIO_PIPELINE pipeline_{};
    std::atomic<bool> cancel_{false};
    WINBIO_OVERLAPPED overlapped_{};
};

}  // namespace biosvc
