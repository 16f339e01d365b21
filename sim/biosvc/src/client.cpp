/*
 * Answers the biometric client calls against one BioService, keeping sessions, the unit lock and
 * handed-out buffers under one mutex. Each capture runs on its own thread, which calls the service
 * with the session's stop token and reports through the callback. It then clears the session's
 * capturing flag and signals capture_ended_, which Wait and CloseSession sleep on. CloseSession,
 * Wait and the session's next capture each take the finished thread out of the session and join
 * it, so it is joined once. Buffers returned to the caller stay recorded with their release
 * function until Free or destruction.
 */
#include "biosvc/client.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace biosvc {

SimBioClient::~SimBioClient()
{
    // Ids are copied first because CloseSession takes the mutex itself and erases from the map;
    // buffers the caller never freed are released last.
    std::vector<platform::BioSession> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, session] : sessions_)
            open.push_back(id);
    }
    for (platform::BioSession id : open)
        CloseSession(id);
    for (auto& [address, release] : handed_out_)
        release();
}

void* SimBioClient::hand_out(void* address, std::function<void()> release)
{
    std::lock_guard lock(mutex_);
    handed_out_[address] = std::move(release);
    return address;
}

HRESULT SimBioClient::EnumBiometricUnits(uint32_t factor, platform::BioUnitSchema** units, size_t* count)
{
    if (!units || !count)
        return E_POINTER;
    *units = nullptr;
    *count = 0;
    if (factor != WINBIO_TYPE_FINGERPRINT || !service_.is_open())
        return S_OK;
    // Handed out as an array of one, so its release runs delete[]; the serial stays empty when the
    // source cannot read its device information.
    auto* schema = new platform::BioUnitSchema[1];
    std::string serial;
    if (const auto info = service_.sensor().source().device_info())
        serial.assign(reinterpret_cast<const char*>(info->data() + TDEVINFO_SN),
                      strnlen(reinterpret_cast<const char*>(info->data() + TDEVINFO_SN), TDEVINFO_SN_LEN));
    schema->UnitId = kModuleUnit;
    schema->PoolType = platform::WINBIO_POOL_SYSTEM;
    schema->BiometricFactor = WINBIO_TYPE_FINGERPRINT;
    schema->DeviceInstanceId = "USB\\VID_7A41&PID_0101\\" + serial;
    schema->Description = "VESK Fingerprint Sensor";
    schema->Manufacturer = "VESK";
    schema->Model = "VeskWBF_RA5131";
    schema->SerialNumber = serial;
    *units = static_cast<platform::BioUnitSchema*>(hand_out(schema, [schema] { delete[] schema; }));
    *count = 1;
    return S_OK;
}

HRESULT SimBioClient::OpenSession(uint32_t factor, uint32_t pool, uint32_t flags, const platform::BioUnitId* units,
                                  size_t unit_count, platform::BioSession* session)
{
    if (!session)
        return E_POINTER;
    *session = 0;
    // Only the fingerprint factor, the system pool and the default or raw flag are taken; an empty
    // unit list is accepted.
    if (factor != WINBIO_TYPE_FINGERPRINT || pool != platform::WINBIO_POOL_SYSTEM ||
        (flags != platform::WINBIO_FLAG_DEFAULT && flags != platform::WINBIO_FLAG_RAW) || (unit_count && !units))
        return E_INVALIDARG;
    for (size_t i = 0; i < unit_count; ++i)
        if (units[i] != kModuleUnit)
            return E_INVALIDARG;
    if (flags == platform::WINBIO_FLAG_RAW && !administrator)
        return E_ACCESSDENIED;
    // Session ids start at 1 and only grow, leaving 0 free to mean that nobody holds the unit
    // lock.
    if (!service_.is_open())
        return WINBIO_E_INVALID_DEVICE_STATE;
    std::lock_guard lock(mutex_);
    *session = next_session_++;
    sessions_[*session].raw = flags == platform::WINBIO_FLAG_RAW;
    return S_OK;
}

HRESULT SimBioClient::CloseSession(platform::BioSession session)
{
    std::thread capture;
    {
        std::unique_lock lock(mutex_);
        auto at = sessions_.find(session);
        if (at == sessions_.end() || at->second.closing)
            return E_INVALIDARG;
        // Setting closing first makes a new capture and a second CloseSession of this session
        // answer E_INVALIDARG while this call waits.
        at->second.closing = true;
        at->second.stop.request_stop();
        // The session stays until its capture has reported; no other begins meanwhile, and only
        // this call erases it.
        capture_ended_.wait(lock, [&] { return !at->second.capturing; });
        capture = std::move(at->second.capture);
        sessions_.erase(at);
        // Closing the session that holds the unit lock frees the lock.
        if (lock_owner_ == session)
            lock_owner_ = 0;
    }
    capture_ended_.notify_all();  // a Wait() of the session ends
    // The thread has already cleared its flag, so the join only waits for it to return, and
    // happens outside the mutex.
    if (capture.joinable())
        capture.join();
    return S_OK;
}

HRESULT SimBioClient::LockUnit(platform::BioSession session, platform::BioUnitId unit)
{
    std::lock_guard lock(mutex_);
    if (!sessions_.count(session) || unit != kModuleUnit)
        return E_INVALIDARG;
    // The owner may lock again and succeed; any other session is refused while the lock is held.
    if (lock_owner_ != 0 && lock_owner_ != session)
        return WINBIO_E_INVALID_DEVICE_STATE;
    lock_owner_ = session;
    return S_OK;
}

HRESULT SimBioClient::UnlockUnit(platform::BioSession session, platform::BioUnitId unit)
{
    std::lock_guard lock(mutex_);
    if (!sessions_.count(session) || unit != kModuleUnit)
        return E_INVALIDARG;
    if (lock_owner_ != session)
        return WINBIO_E_INVALID_DEVICE_STATE;
    lock_owner_ = 0;
    return S_OK;
}

HRESULT SimBioClient::control(platform::BioSession session, platform::BioUnitId unit, uint32_t component,
                              uint32_t code, const uint8_t* send, size_t send_size, uint8_t* receive,
                              size_t receive_size, size_t* received, uint32_t* status, bool privileged)
{
    {
        std::lock_guard lock(mutex_);
        if (!sessions_.count(session) || unit != kModuleUnit)
            return E_INVALIDARG;
        // Control calls need the caller to hold the unit lock; the mutex is released before the
        // service call, so that call blocks no other client call.
        if (lock_owner_ != session)
            return WINBIO_E_INVALID_DEVICE_STATE;
    }
    return service_.control_unit(component, code, send, send_size, receive, receive_size, received, status, privileged);
}

HRESULT SimBioClient::ControlUnit(platform::BioSession session, platform::BioUnitId unit, uint32_t component,
                                  uint32_t code, const uint8_t* send, size_t send_size, uint8_t* receive,
                                  size_t receive_size, size_t* received, uint32_t* status)
{
    return control(session, unit, component, code, send, send_size, receive, receive_size, received, status, false);
}

HRESULT SimBioClient::ControlUnitPrivileged(platform::BioSession session, platform::BioUnitId unit, uint32_t component,
                                            uint32_t code, const uint8_t* send, size_t send_size, uint8_t* receive,
                                            size_t receive_size, size_t* received, uint32_t* status)
{
    return control(session, unit, component, code, send, send_size, receive, receive_size, received, status, true);
}

HRESULT SimBioClient::CaptureSampleWithCallback(platform::BioSession session, uint8_t purpose, uint8_t flags,
                                                platform::BioCaptureCallback callback, void* context)
{
    if (!callback)
        return E_POINTER;
    std::thread ended;
    std::lock_guard lock(mutex_);
    const auto at = sessions_.find(session);
    if (at == sessions_.end() || at->second.closing)
        return E_INVALIDARG;
    Session& s = at->second;
    if (s.capturing)
        return WINBIO_E_INVALID_DEVICE_STATE;
    (void)flags;  // the driver's captures are raw
    // That thread has already cleared capturing, so joining it at the end does not wait on this
    // mutex.
    ended = std::move(s.capture);  // has reported, and ends without the lock
    s.capturing = true;
    // A fresh stop source for each capture, so a Cancel that reached an earlier capture cannot
    // stop this one.
    s.stop = std::stop_source();
    s.capture = std::thread([this, session, purpose, callback, context, stop = s.stop.get_token()] {
        std::vector<uint8_t> bir;
        const HRESULT hr = service_.capture(purpose, &bir, stop);
        WINBIO_BIR* sample = nullptr;
        size_t size = 0;
        if (hr >= 0) {
            void* copy = std::malloc(bir.size());
            if (copy) {
                std::memcpy(copy, bir.data(), bir.size());
                sample = static_cast<WINBIO_BIR*>(hand_out(copy, [copy] { std::free(copy); }));
                size = bir.size();
            }
        }
        // A capture that succeeds but whose copy cannot be allocated reports E_OUTOFMEMORY with no
        // sample and size 0; a failed capture reports its own HRESULT with no sample.
        callback(context, sample || hr < 0 ? hr : E_OUTOFMEMORY, kModuleUnit, sample, size, 0);
        {
            std::lock_guard ended_lock(mutex_);
            // The session still exists here, because CloseSession erases it only after seeing
            // capturing cleared, which this line does.
            sessions_.at(session).capturing = false;
        }
        capture_ended_.notify_all();
    });
    if (ended.joinable())
        ended.join();
    return S_OK;
}

HRESULT SimBioClient::Wait(platform::BioSession session)
{
    std::thread capture;
    {
        std::unique_lock lock(mutex_);
        // Looked up after every wake: a CloseSession on another thread may have erased it.
        auto at = sessions_.end();
        capture_ended_.wait(lock, [&] {
            at = sessions_.find(session);
            return at == sessions_.end() || !at->second.capturing;
        });
        // A session closed meanwhile answers E_INVALIDARG, even when its capture had already
        // reported.
        if (at == sessions_.end())
            return E_INVALIDARG;
        // Taking the thread out leaves the session none, so a later Wait or CloseSession finds
        // nothing to join.
        capture = std::move(at->second.capture);
    }
    if (capture.joinable())
        capture.join();
    return S_OK;
}

HRESULT SimBioClient::Cancel(platform::BioSession session)
{
    std::lock_guard lock(mutex_);
    const auto at = sessions_.find(session);
    if (at == sessions_.end())
        return E_INVALIDARG;
    // The source is the session's last capture's; a capture that has ended takes no notice.
    at->second.stop.request_stop();
    return S_OK;
}

HRESULT SimBioClient::Free(void* address)
{
    if (!address)
        return S_OK;
    std::function<void()> release;
    {
        std::lock_guard lock(mutex_);
        const auto at = handed_out_.find(address);
        // Only addresses this client handed out and not yet freed are accepted, so a second Free
        // of one answers E_INVALIDARG; the release runs outside the mutex.
        if (at == handed_out_.end())
            return E_INVALIDARG;
        release = std::move(at->second);
        handed_out_.erase(at);
    }
    release();
    return S_OK;
}

}  // namespace biosvc
