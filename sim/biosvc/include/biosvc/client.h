// The client interface as the simulated service answers it: one unit, the module's, whose device
// instance id holds "VID_7A41&PID_0101"; sessions (default or raw); the unit lock; control calls
// routed to the sensor driver or the engine; raw captures on a thread of the service, reported
// through the caller's callback. A session has one capture at a time: another, asked for before
// the first has reported, is refused as busy. A capture waits for its turn at the pipeline and for
// a finger as the service does; Cancel ends the session's capture in progress, wherever it
// waits, and nothing after it. Wait returns once the capture has reported, or E_INVALIDARG once
// the session is closed (also by another thread meanwhile); CloseSession cancels the capture
// and waits for its report, and the session takes no new capture meanwhile.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "biosvc/service.h"
#include "platform/winbio_client.h"

namespace biosvc {

inline constexpr platform::BioUnitId kModuleUnit = 1;

class SimBioClient : public platform::BioClient {
public:
    explicit SimBioClient(BioService& service) : service_(service) {}
    ~SimBioClient() override;

    // Raw sessions need the administrator; false makes OpenSession refuse them (E_ACCESSDENIED).
    bool administrator = true;

    HRESULT EnumBiometricUnits(uint32_t factor, platform::BioUnitSchema** units, size_t* count) override;
    HRESULT OpenSession(uint32_t factor, uint32_t pool, uint32_t flags, const platform::BioUnitId* units,
                        size_t unit_count, platform::BioSession* session) override;
    HRESULT CloseSession(platform::BioSession session) override;
    HRESULT LockUnit(platform::BioSession session, platform::BioUnitId unit) override;
    HRESULT UnlockUnit(platform::BioSession session, platform::BioUnitId unit) override;
    HRESULT ControlUnit(platform::BioSession session, platform::BioUnitId unit, uint32_t component, uint32_t code,
                        const uint8_t* send, size_t send_size, uint8_t* receive, size_t receive_size, size_t* received,
                        uint32_t* status) override;
    HRESULT ControlUnitPrivileged(platform::BioSession session, platform::BioUnitId unit, uint32_t component,
                                  uint32_t code, const uint8_t* send, size_t send_size, uint8_t* receive,
                                  size_t receive_size, size_t* received, uint32_t* status) override;
    HRESULT CaptureSampleWithCallback(platform::BioSession session, uint8_t purpose, uint8_t flags,
                                      platform::BioCaptureCallback callback, void* context) override;
    HRESULT Wait(platform::BioSession session) override;
    HRESULT Cancel(platform::BioSession session) override;
    HRESULT Free(void* address) override;

private:
    struct Session {
        bool raw = false;
        std::thread capture;
        bool capturing = false;  // from the capture's start until its callback has returned
        bool closing = false;    // CloseSession waits for the capture: the session takes no other
        std::stop_source stop;   // of the session's last capture; Cancel requests it
    };
    HRESULT control(platform::BioSession session, platform::BioUnitId unit, uint32_t component, uint32_t code,
                    const uint8_t* send, size_t send_size, uint8_t* receive, size_t receive_size, size_t* received,
                    uint32_t* status, bool privileged);
    void* hand_out(void* address, std::function<void()> release);

    BioService& service_;
    std::mutex mutex_;
    std::condition_variable capture_ended_;
    std::map<platform::BioSession, Session> sessions_;
    platform::BioSession next_session_ = 1;
    platform::BioSession lock_owner_ = 0;
    std::map<void*, std::function<void()>> handed_out_;
};

}  // namespace biosvc
