// A scriptable biometric client: the units it reports, the result of every
// call, the control call's reply, and what the capture reports (or that it
// waits until cancelled).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winbio_client.h"

namespace biocheck_test {

// Each public field either scripts what a call returns or records what the code under test did.
// Only a negative HRESULT makes a call fail; a positive one counts as success.
class FakeBioClient : public platform::BioClient {
 public:
  // EnumBiometricUnits hands out a pointer into this vector, so it must not be resized while a
  // caller still holds that pointer.
  std::vector<platform::BioUnitSchema> units;
  HRESULT enum_result = S_OK;
  HRESULT open_result = S_OK;
  HRESULT open_raw_result = S_OK;
  HRESULT lock_result = S_OK;
  HRESULT control_result = S_OK;
  std::vector<uint8_t> reply;  // copied into the receive buffer; its size is the received size
  HRESULT capture_result = S_OK;
  HRESULT wait_result = S_OK;
  // When false, the capture thread ends without calling the callback, so Wait returns with no
  // result ever reported.
  bool callback_runs = true;
  HRESULT callback_status = S_OK;
  bool capture_waits_for_cancel = false;  // the callback reports WINBIO_E_CANCELED once cancelled

  // What the client saw.
  std::vector<platform::BioUnitId> locked_units;
  // Set before control_result is checked, so a failing control call still shows which code was
  // asked for.
  uint32_t control_code = 0;
  int cancels = 0;
  int frees = 0;
  // Raised by each successful open and lowered by each close; zero at the end means every opened
  // session was closed.
  int open_sessions = 0;
  // Atomic because another thread may poll it while a capture runs; it stays false when the
  // capture call fails.
  std::atomic<bool> capture_started{false};

  HRESULT EnumBiometricUnits(uint32_t, platform::BioUnitSchema **out, size_t *count) override {
    if (enum_result < 0) return enum_result;
    *out = units.data();
    *count = units.size();
    return S_OK;
  }
  HRESULT OpenSession(uint32_t, uint32_t, uint32_t flags, const platform::BioUnitId *, size_t,
                      platform::BioSession *session) override {
    // Only an open with exactly the raw flag uses open_raw_result, so a test can fail the raw
    // session while ordinary opens succeed.
    const HRESULT hr = flags == platform::WINBIO_FLAG_RAW ? open_raw_result : open_result;
    if (hr < 0) return hr;
    *session = ++next_session_;
    ++open_sessions;
    return S_OK;
  }
  HRESULT CloseSession(platform::BioSession) override {
    --open_sessions;
    return S_OK;
  }
  HRESULT LockUnit(platform::BioSession, platform::BioUnitId unit) override {
    // The unit is recorded before the result is returned, so a failing lock still appears in
    // locked_units.
    locked_units.push_back(unit);
    return lock_result;
  }
  HRESULT UnlockUnit(platform::BioSession, platform::BioUnitId) override { return S_OK; }
  HRESULT ControlUnit(platform::BioSession, platform::BioUnitId, uint32_t, uint32_t code, const uint8_t *, size_t,
                      uint8_t *receive, size_t receive_size, size_t *received, uint32_t *) override {
    control_code = code;
    if (control_result < 0) return control_result;
    // The reply is cut to the receive buffer: a 32-byte reply into a 16-byte buffer copies 16
    // bytes and reports 16 received.
    const size_t n = std::min(reply.size(), receive_size);
    std::memcpy(receive, reply.data(), n);
    *received = n;
    return S_OK;
  }
  HRESULT ControlUnitPrivileged(platform::BioSession, platform::BioUnitId, uint32_t, uint32_t, const uint8_t *, size_t,
                                uint8_t *, size_t, size_t *, uint32_t *) override {
    return E_ACCESSDENIED;
  }
  HRESULT CaptureSampleWithCallback(platform::BioSession, uint8_t, uint8_t, platform::BioCaptureCallback callback,
                                    void *context) override {
    if (capture_result < 0) return capture_result;
    capture_started = true;
    // The callback runs on its own thread, as an asynchronous capture would. Wait must join one
    // capture before the next one starts, because capture_ holds only one thread.
    capture_ = std::thread([this, callback, context] {
      HRESULT status = callback_status;
      if (capture_waits_for_cancel) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and also a Cancel that came before the wait began.
        changed_.wait(lock, [this] { return cancelled_; });
        status = WINBIO_E_CANCELED;
      }
      // A successful status reports a nonzero sample size and a failing one reports zero.
      if (callback_runs) callback(context, status, 2, nullptr, status >= 0 ? 13964 : 0, 0);
    });
    return S_OK;
  }
  HRESULT Wait(platform::BioSession) override {
    // Returns only after the capture thread ends, so the callback has already run; wait_result is
    // returned whatever status the callback got.
    if (capture_.joinable()) capture_.join();
    return wait_result;
  }
  HRESULT Cancel(platform::BioSession) override {
    std::lock_guard lock(mutex_);
    ++cancels;
    // cancelled_ is never reset, so any later capture that waits for a cancel ends at once.
    cancelled_ = true;
    changed_.notify_all();
    return S_OK;
  }
  HRESULT Free(void *) override {
    ++frees;
    return S_OK;
  }

  ~FakeBioClient() override {
    // Joins so the thread never outlives this object. A capture waiting for a cancel that never
    // comes would block here.
    if (capture_.joinable()) capture_.join();
  }

 private:
  platform::BioSession next_session_ = 0;
  std::thread capture_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

// A unit schema with the given instance id.
inline platform::BioUnitSchema unit(platform::BioUnitId id, const std::string &instance) {
  platform::BioUnitSchema s;
  s.UnitId = id;
  s.PoolType = platform::WINBIO_POOL_SYSTEM;
  s.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  s.DeviceInstanceId = instance;
  s.Description = "Fingerprint sensor";
  s.Manufacturer = "Vesk";
  s.Model = "RA5131";
  // The serial is derived from the id; for example, id 3 gives "SN3".
  s.SerialNumber = "SN" + std::to_string(id);
  return s;
}

// The 32-byte version and serial reply.
inline std::vector<uint8_t> sn_version(const std::string &version, const std::string &serial) {
  // The version goes in bytes 0 to 15 and the serial in bytes 16 to 31, each cut to 16 bytes and
  // zero-padded; a 16-character value gets no terminator.
  std::vector<uint8_t> r(32, 0);
  std::memcpy(r.data(), version.data(), std::min<size_t>(version.size(), 16));
  std::memcpy(r.data() + 16, serial.data(), std::min<size_t>(serial.size(), 16));
  return r;
}

}  // namespace biocheck_test
