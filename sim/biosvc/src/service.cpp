/*
 * Runs a biometric service over one engine adapter loaded from a shared library, a MemoryStorage
 * and a SimSensorDriver. open loads the library and takes its engine table. It attaches a pipeline
 * built from the sensor device and the storage, then runs the engine's setup calls; close undoes
 * all of this. Every operation first takes the single Turn, so only one uses the pipeline at a
 * time; a Turn is also stopped by the caller's stop token and, when closable, by close. Captures
 * go through capture_locked, which polls request_capture until a finger arrives, the touch timeout
 * passes or a stop is asked. enroll, identify and verify feed the captured BIRs to the engine and
 * end their engine work with ClearContext.
 */
#include "biosvc/service.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "wbfplug/wbf_ioctl.h"

namespace biosvc {
namespace {

// Zero is success; any other I/O code keeps its low 16 bits under 0x80070000, so 21 becomes
// 0x80070015.
HRESULT from_io_error(uint32_t error) { return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFF)); }

// The engine library is chosen in this order: the given path, then a non-empty environment
// setting, then kEngineFile in the host's folder when it exists, then the copy in the build
// folder.
std::string engine_path(const std::string& given)
{
    if (!given.empty())
        return given;
    if (const char* setting = std::getenv(kEngineSetting); setting && *setting)
        return setting;
    const std::string beside = platform::host_folder() + kEngineFile;
    if (std::filesystem::exists(beside))
        return beside;
    return std::string(BIOSVC_ENGINE_BUILD_DIR) + "/" + kEngineFile;
}

}  // namespace

// The SID has revision 1, authority 5 and five sub-authorities 21, 1000, 2000, 3000 and user_id,
// each written little-endian from byte 8 on; 8 header bytes plus 5×4 give the Size of 28, and
// user_id 7 puts the bytes 7, 0, 0, 0 at offsets 24 to 27.
WINBIO_IDENTITY sid_identity(uint32_t user_id)
{
    WINBIO_IDENTITY identity{};
    identity.Type = WINBIO_ID_TYPE_SID;
    uint8_t* d = identity.Value.AccountSid.Data;
    d[0] = 1;  // revision
    d[1] = 5;  // sub-authorities
    d[7] = 5;  // authority: NT
    const uint32_t sub[5] = {21, 1000, 2000, 3000, user_id};
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 4; ++i)
            d[8 + 4 * k + i] = static_cast<uint8_t>(sub[k] >> (8 * i));
    identity.Value.AccountSid.Size = 28;
    return identity;
}

BioService::BioService(MemoryStorage& storage, SimSensorDriver& sensor) : storage_(storage), sensor_(sensor)
{
    // One event serves every capture request; request_capture resets it before each use.
    overlapped_.Event = new platform::ManualResetEvent(false);
}

BioService::~BioService()
{
    close();
    delete overlapped_.Event;
}

BioService::Turn::Turn(BioService& service, const std::stop_token& stop, bool closable)
    : service_(service), on_stop_(stop, Forward{&stop_})
{
    // A closable turn links to the closing_ token in effect now, taken under the mutex so close
    // cannot replace closing_ in between; on_stop_ already forwards the caller's stop into stop_.
    std::unique_lock lock(service_.turn_mutex_);
    if (closable)
        on_close_.emplace(service_.closing_.get_token(), Forward{&stop_});
    // Sleeps until no one holds the turn or stop_ is stopped by the caller or by close.
    service_.turn_free_.wait(lock, stop_.get_token(), [this] { return !service_.turn_taken_; });
    // The wait may end with the turn free and a stop asked at once; the stop wins, so the caller
    // returns canceled without touching the pipeline.
    taken_ = !service_.turn_taken_ && !stop_.stop_requested();
    if (taken_)
        service_.turn_taken_ = true;
}

BioService::Turn::~Turn()
{
    // An untaken turn must not clear the flag, which belongs to whoever holds the turn.
    if (!taken_)
        return;
    {
        std::lock_guard lock(service_.turn_mutex_);
        service_.turn_taken_ = false;
    }
    service_.turn_free_.notify_all();
}

HRESULT BioService::open(std::string* error, const std::string& engine)
{
    // This turn has no stop and is not closable, so open waits for any running operation to finish
    // rather than being cancelled.
    const Turn turn(*this, {}, false);
    // A second open while an engine is loaded is refused.
    if (engine_)
        return WINBIO_E_INVALID_DEVICE_STATE;
    const std::string path = engine_path(engine);
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // fail unloads the library and clears engine_, so a failed open leaves the service closed and
    // ready for another open.
    auto fail = [&](const std::string& why, HRESULT hr) {
        if (error)
            *error = why;
        if (library_)
            dlclose(library_);
        library_ = nullptr;
        engine_ = nullptr;
        return hr;
    };
    if (!library_)
        return fail("cannot load the engine adapter " + path + ": " + dlerror(), E_INVALIDARG);
    auto query = reinterpret_cast<PWBIO_QUERY_ENGINE_INTERFACE_FN>(dlsym(library_, WBIO_QUERY_ENGINE_INTERFACE_NAME));
    if (!query)
        return fail(path + " has no " + WBIO_QUERY_ENGINE_INTERFACE_NAME, E_INVALIDARG);
    const WINBIO_ENGINE_INTERFACE* table = nullptr;
    HRESULT hr = query(&table);
    // The table must match this build's struct size and be an engine table; the query's own
    // failure code is kept when it gave one.
    if (hr < 0 || !table || table->Size != sizeof(WINBIO_ENGINE_INTERFACE) || table->Type != WINBIO_ADAPTER_TYPE_ENGINE)
        return fail(path + " gave no engine table of this service's version", hr < 0 ? hr : E_INVALIDARG);

    pipeline_ = {};
    pipeline_.SensorHandle = sensor_.device();
    pipeline_.EngineHandle = WINBIO_INVALID_HANDLE;
    pipeline_.EngineInterface = table;
    pipeline_.StorageInterface = MemoryStorage::storage_interface();
    pipeline_.StorageContext = &storage_;
    hr = table->Attach(&pipeline_);
    if (hr < 0)
        return fail("the engine refused to attach", hr);
    WINBIO_REGISTERED_FORMAT format{};
    WINBIO_GUID vendor{};
    size_t index_size = 0, algorithms = 0, algorithm_size = 0, hint = 0;
    uint8_t* algorithm = nullptr;
    // The braced list runs all six calls in order before any result is checked, so Activate is
    // called even when an earlier query failed.
    const HRESULT steps[] = {table->QueryPreferredFormat(&pipeline_, &format, &vendor),
                             table->QueryIndexVectorSize(&pipeline_, &index_size),
                             table->QueryHashAlgorithms(&pipeline_, &algorithms, &algorithm_size, &algorithm),
                             table->QuerySampleHint(&pipeline_, &hint),
                             table->PipelineInit(&pipeline_),
                             table->Activate(&pipeline_)};
    for (HRESULT step : steps)
        if (step < 0) {
            table->Detach(&pipeline_);
            return fail("the engine refused to open the pipeline", step);
        }
    engine_ = table;
    return S_OK;
}

HRESULT BioService::close()
{
    std::stop_source closing;
    {
        std::lock_guard lock(turn_mutex_);
        // The copy shares closing_'s stop state, so stopping it stops every closable turn
        // registered on closing_.
        closing = closing_;
    }
    // Outside the lock: the stop runs the operations' own stops (the sensor's among them).
    closing.request_stop();
    // Waits for the stopped operation to give up its turn; close's own turn is not closable, so
    // the stop just asked does not refuse it.
    const Turn turn(*this, {}, false);
    HRESULT hr = S_OK;
    if (engine_) {
        engine_->Deactivate(&pipeline_);
        engine_->PipelineCleanup(&pipeline_);
        hr = engine_->Detach(&pipeline_);
        engine_ = nullptr;
        dlclose(library_);
        library_ = nullptr;
    }
    std::lock_guard lock(turn_mutex_);
    closing_ = std::stop_source();  // operations asked for from now on are not stopped
    return hr;
}

HRESULT BioService::capture(uint8_t purpose, std::vector<uint8_t>* bir, std::stop_token stop)
{
    const Turn turn(*this, stop);
    if (!turn.taken())
        return WINBIO_E_CANCELED;
    return capture_locked(purpose, bir, turn.token());
}

uint32_t BioService::request_capture(uint8_t purpose, std::vector<uint8_t>& reply, uint32_t* returned,
                                     const std::stop_token& stop)
{
    uint8_t parameters[WINBIO_CAPTURE_PARAMETERS_SIZE];
    wbf_capture_parameters(purpose, parameters);
    *returned = 0;
    // The event, status and count are cleared before each request so a previous completion is not
    // read as this one.
    overlapped_.Event->reset();
    overlapped_.Status = 0;
    overlapped_.Transferred = 0;
    uint32_t result = sensor_.control(IOCTL_BIOMETRIC_CAPTURE_DATA, parameters, sizeof parameters, reply.data(),
                                      static_cast<uint32_t>(reply.size()), returned, &overlapped_);
    if (result == WINBIO_IO_PENDING) {
        // A stop requested before the request was pending found nothing to end.
        if (stop.stop_requested())
            sensor_.cancel_pending();
        // This wait has no timeout and ends only when the driver completes or cancels the request.
        overlapped_.Event->wait();
        result = overlapped_.Status;
        *returned = overlapped_.Transferred;
    }
    return result;
}

HRESULT BioService::capture_locked(uint8_t purpose, std::vector<uint8_t>* bir, std::stop_token stop)
{
    std::mutex wake_mutex;
    std::condition_variable wake;
    // Runs on the thread that requests the stop: ends the wait for a finger and the request the
    // driver holds.
    std::stop_callback on_stop(stop, [&] {
        { std::lock_guard wake_lock(wake_mutex); }
        wake.notify_all();
        // Also ends a request the driver holds, which wakes the event wait in request_capture.
        sensor_.cancel_pending();
    });
    std::vector<uint8_t> reply(WBF_CAPTURE_REPLY_SIZE);
    const uint32_t start = platform::tick_ms();
    for (;;) {
        if (stop.stop_requested())
            return WINBIO_E_CANCELED;
        uint32_t returned = 0;
        const uint32_t result = request_capture(purpose, reply, &returned, stop);
        if (stop.stop_requested() || result == WINBIO_IO_OPERATION_ABORTED)
            return WINBIO_E_CANCELED;
        if (result == WINBIO_IO_NOT_READY) {
            // Unsigned subtraction survives tick wrap-around: start 0xFFFFFFF0 and now 0x10 give
            // 0x20 ms waited.
            const uint32_t waited = platform::tick_ms() - start;
            if (waited >= touch_timeout_ms)
                return from_io_error(result);
            std::unique_lock wake_lock(wake_mutex);
            // Sleeps for one poll period, or for less when less of the timeout remains; with a
            // timeout of 1000 and 950 waited it sleeps at most 50 ms.
            platform::clock().wait_for(wake, wake_lock, std::min(kTouchPollMs, touch_timeout_ms - waited),
                                       [&] { return stop.stop_requested(); });
            continue;
        }
        if (result != WINBIO_IO_DONE)
            return from_io_error(result);
        // A reply reported shorter than WBF_CAPTURE_REPLY_MIN is a bad capture even when the
        // driver said done.
        if (returned < WBF_CAPTURE_REPLY_MIN)
            return WINBIO_E_BAD_CAPTURE;
        // Exactly WBF_BIR_SIZE bytes are copied from the BIR offset, whatever BIR size the reply
        // states.
        bir->assign(reply.begin() + WINBIO_CAPTURE_DATA_BIR, reply.begin() + WINBIO_CAPTURE_DATA_BIR + WBF_BIR_SIZE);
        return S_OK;
    }
}

HRESULT BioService::enroll(const WINBIO_IDENTITY& identity, uint8_t sub_factor, std::stop_token stop)
{
    const Turn turn(*this, stop);
    if (!turn.taken())
        return WINBIO_E_CANCELED;
    if (!engine_)
        return WINBIO_E_INVALID_DEVICE_STATE;
    HRESULT hr = engine_->CreateEnrollment(&pipeline_);
    // Bad captures are taken again; any other failure ends the enrollment.
    for (int samples = 0; hr >= 0 || hr == WINBIO_E_BAD_CAPTURE; ++samples) {
        // After WBF_MERGE_ATTEMPTS samples the enrollment ends, and a run whose last step
        // succeeded is still reported as WINBIO_E_BAD_CAPTURE.
        if (samples == WBF_MERGE_ATTEMPTS) {
            // The engine refuses every sample after these.
            if (hr >= 0)
                hr = WINBIO_E_BAD_CAPTURE;
            break;
        }
        std::vector<uint8_t> bir;
        hr = capture_locked(WINBIO_PURPOSE_ENROLL, &bir, turn.token());
        if (hr < 0)
            break;
        uint32_t reject = 0;
        hr = engine_->AcceptSampleData(&pipeline_, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(),
                                       WINBIO_PURPOSE_ENROLL, &reject);
        // A refused sample goes back to the loop's test, which keeps going only when the code is
        // WINBIO_E_BAD_CAPTURE.
        if (hr < 0)
            continue;
        hr = engine_->UpdateEnrollment(&pipeline_, &reject);
        // Only S_OK means the enrollment is complete; other success codes ask for more samples and
        // keep the loop going.
        if (hr == S_OK) {
            WINBIO_IDENTITY id = identity;
            hr = engine_->CommitEnrollment(&pipeline_, &id, sub_factor, nullptr, 0);
            // A failed commit throws away the enrollment; the context is cleared either way.
            if (hr < 0)
                engine_->DiscardEnrollment(&pipeline_);
            engine_->ClearContext(&pipeline_);
            return hr;
        }
    }
    engine_->DiscardEnrollment(&pipeline_);
    engine_->ClearContext(&pipeline_);
    return hr;
}

HRESULT BioService::identify(WINBIO_IDENTITY* identity, uint8_t* sub_factor, uint32_t* reject_detail,
                             std::stop_token stop)
{
    const Turn turn(*this, stop);
    if (!turn.taken())
        return WINBIO_E_CANCELED;
    if (!engine_)
        return WINBIO_E_INVALID_DEVICE_STATE;
    std::vector<uint8_t> bir;
    HRESULT hr = capture_locked(WINBIO_PURPOSE_IDENTIFY, &bir, turn.token());
    if (hr >= 0)
        hr = engine_->AcceptSampleData(&pipeline_, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(),
                                       WINBIO_PURPOSE_IDENTIFY, reject_detail);
    if (hr >= 0) {
        uint8_t* payload = nullptr;
        uint8_t* hash = nullptr;
        size_t payload_size = 0, hash_size = 0;
        // The payload and hash outputs are received but not used.
        hr = engine_->IdentifyFeatureSet(&pipeline_, identity, sub_factor, &payload, &payload_size, &hash, &hash_size,
                                         reject_detail);
    }
    engine_->ClearContext(&pipeline_);
    return hr;
}

HRESULT BioService::verify(const WINBIO_IDENTITY& identity, uint8_t sub_factor, bool* match, uint32_t* reject_detail,
                           std::stop_token stop)
{
    *match = false;
    const Turn turn(*this, stop);
    if (!turn.taken())
        return WINBIO_E_CANCELED;
    if (!engine_)
        return WINBIO_E_INVALID_DEVICE_STATE;
    std::vector<uint8_t> bir;
    HRESULT hr = capture_locked(WINBIO_PURPOSE_VERIFY, &bir, turn.token());
    if (hr >= 0)
        hr = engine_->AcceptSampleData(&pipeline_, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(),
                                       WINBIO_PURPOSE_VERIFY, reject_detail);
    if (hr >= 0) {
        WINBIO_IDENTITY id = identity;
        uint8_t* payload = nullptr;
        uint8_t* hash = nullptr;
        size_t payload_size = 0, hash_size = 0;
        hr = engine_->VerifyFeatureSet(&pipeline_, &id, sub_factor, match, &payload, &payload_size, &hash, &hash_size,
                                       reject_detail);
    }
    engine_->ClearContext(&pipeline_);
    return hr;
}

HRESULT BioService::control_unit(uint32_t component, uint32_t code, const uint8_t* send, size_t send_size,
                                 uint8_t* receive, size_t receive_size, size_t* received, uint32_t* status,
                                 bool privileged)
{
    // A control request has no stop of its own and waits for any running operation.
    const Turn turn(*this, {});
    if (!turn.taken())
        return WINBIO_E_CANCELED;
    if (!engine_)
        return WINBIO_E_INVALID_DEVICE_STATE;
    if (!received || !status)
        return E_POINTER;
    *received = 0;
    *status = 0;
    if (component == WINBIO_COMPONENT_SENSOR) {
        uint32_t returned = 0;
        // Sensor requests pass no overlapped block, so the driver answers them at once even when
        // complete_later is set.
        const uint32_t result = sensor_.control(code, send, static_cast<uint32_t>(send_size), receive,
                                                static_cast<uint32_t>(receive_size), &returned, nullptr);
        *received = returned;
        *status = result;
        return from_io_error(result);
    }
    if (component == WINBIO_COMPONENT_ENGINE) {
        // The input is copied before the engine sees it, and an empty input is passed as null.
        std::vector<uint8_t> in(send, send + send_size);
        auto call = privileged ? engine_->ControlUnitPrivileged : engine_->ControlUnit;
        return call(&pipeline_, code, in.empty() ? nullptr : in.data(), in.size(), receive, receive_size, received,
                    status);
    }
    // Storage control codes are refused, and any other component is an invalid argument.
    if (component == WINBIO_COMPONENT_STORAGE)
        return WINBIO_E_INVALID_CONTROL_CODE;
    return E_INVALIDARG;
}

}  // namespace biosvc
