// The simulated biometric service for the module's unit: it loads the engine adapter by name,
// keeps the unit's pipeline (the simulated sensor driver, the engine, a storage adapter) and
// drives the engine as the real service does. Calls are serialised: one operation of the
// pipeline at a time; an operation given a stop token stops waiting for its turn, and for a
// finger, as soon as a stop is requested on it, and close() stops them all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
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

// A capture waits for a finger as the host's service does: while the sensor has none (the
// driver answers WINBIO_IO_NOT_READY) the service asks again every kTouchPollMs, until a finger
// comes, the capture is cancelled (WINBIO_E_CANCELED) or the time-out has passed (then the
// driver's answer: 0x80070015, not ready). The time-out is 30 seconds unless set otherwise.
inline constexpr uint32_t kTouchPollMs = 100;
inline constexpr uint32_t kTouchTimeoutMs = 30000;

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
    // V3_Deactivate, V3_PipelineCleanup, Detach, and the engine is unloaded. The running
    // operation is stopped first, as a stop on its token stops it, and no operation queued for
    // the pipeline, or asked for while the close goes on, begins: each ends with
    // WINBIO_E_CANCELED. Close returns as soon as the running one has stopped.
    HRESULT close();
    bool is_open() const { return engine_ != nullptr; }

    const WINBIO_ENGINE_INTERFACE* engine() const { return engine_; }
    WINBIO_PIPELINE* pipeline() { return &pipeline_; }
    SimSensorDriver& sensor() { return sensor_; }

    // Enrolls `identity`'s finger `sub_factor`: captures until the engine has enough samples,
    // then commits. The engine's result (the capture's failure when the sensor delivers none).
    // An enrollment is offered at most WBF_MERGE_ATTEMPTS samples, as many as the engine merges:
    // when they did not complete it, it ends with the engine's result for the last one (a bad
    // capture when the engine took that one: it would refuse the next).
    // The captures of enroll, identify and verify, and capture(), end with WINBIO_E_CANCELED
    // when a stop is requested on `stop`, from any thread, before or while they wait for their
    // turn or for a finger. A stop requested later has no effect on anything.
    HRESULT enroll(const WINBIO_IDENTITY& identity, uint8_t sub_factor, std::stop_token stop = {});
    HRESULT identify(WINBIO_IDENTITY* identity, uint8_t* sub_factor, uint32_t* reject_detail,
                     std::stop_token stop = {});
    HRESULT verify(const WINBIO_IDENTITY& identity, uint8_t sub_factor, bool* match, uint32_t* reject_detail,
                   std::stop_token stop = {});

    // One capture by the sensor adapter: the BIR of the driver's capture reply. It waits for a
    // finger (see kTouchTimeoutMs).
    HRESULT capture(uint8_t purpose, std::vector<uint8_t>* bir, std::stop_token stop = {});

    // How long a capture waits for a finger; 0: a capture fails at once on an empty sensor.
    // Set it before the service is used from other threads.
    uint32_t touch_timeout_ms = kTouchTimeoutMs;

    // A control code for the unit's sensor, engine or storage (WINBIO_COMPONENT_*).
    HRESULT control_unit(uint32_t component, uint32_t code, const uint8_t* send, size_t send_size, uint8_t* receive,
                         size_t receive_size, size_t* received, uint32_t* status, bool privileged);

private:
    // The pipeline's turn, held by one operation at a time. It is taken unless a stop is
    // requested on `stop` first, or, when `closable`, a close begins first; token() is stopped
    // by either while the operation runs.
    class Turn {
    public:
        Turn(BioService& service, const std::stop_token& stop, bool closable = true);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool taken() const { return taken_; }
        std::stop_token token() const { return stop_.get_token(); }

    private:
        struct Forward {
            std::stop_source* to;
            void operator()() const { to->request_stop(); }
        };
        BioService& service_;
        std::stop_source stop_;
        std::stop_callback<Forward> on_stop_;
        std::optional<std::stop_callback<Forward>> on_close_;
        bool taken_ = false;
    };

    HRESULT capture_locked(uint8_t purpose, std::vector<uint8_t>* bir, std::stop_token stop);
    // One capture request to the driver, waited for when it completes later: the driver's answer.
    uint32_t request_capture(uint8_t purpose, std::vector<uint8_t>& reply, uint32_t* returned,
                             const std::stop_token& stop);

    MemoryStorage& storage_;
    SimSensorDriver& sensor_;
    std::mutex turn_mutex_;
    std::condition_variable_any turn_free_;
    bool turn_taken_ = false;
    std::stop_source closing_;  // requested by close(); a fresh one once it is done
    void* library_ = nullptr;
    const WINBIO_ENGINE_INTERFACE* engine_ = nullptr;
    WINBIO_PIPELINE pipeline_{};
    WINBIO_OVERLAPPED overlapped_{};
};

}  // namespace biosvc
