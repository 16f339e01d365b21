// The simulated sensor driver of the module's biometric unit: it answers the vendor control codes
// the engine and the clients send and the standard capture request, with captures from a
// CaptureSource.
//
// - IOCTL_BIO_GET_MODE (in: 4 bytes; out: 4 bytes): `mode`, or the failure `get_mode_error`.
// - IOCTL_BIO_SET_ACTION (in: 4 bytes): taken; `actions` records the value for a test that turns
//   it on.
// - IOCTL_BIOMETRIC_CAPTURE_DATA (in: the 32-byte capture parameters, payload size 32, format
//   owner 0x1B and type 0x401, flags 0x20; out: at least 13,988 bytes): 20 bytes of capture data,
//   then the BIR of the next capture (WINBIO_IO_NOT_READY when the source delivers none).
// - IOCTL_BIO_GET_SN_VERSION (in: 4 bytes; out: at least 32 bytes): the module's device
//   information (version text, then serial number text).
// Every other code is refused with WINBIO_IO_INVALID_PARAMETER.
//
// With `complete_later` set, requests that come with an overlapped record answer
// WINBIO_IO_PENDING and complete when complete_pending() runs (on another thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "biosvc/capture.h"
#include "platform/recording.h"
#include "platform/winbio_engine.h"

namespace biosvc {

// The BIR of a sample, as the module's sensor adapter builds it (WBF_BIR_SIZE bytes).
std::vector<uint8_t> build_bir(const Sample& sample);

class SimSensorDriver {
public:
    explicit SimSensorDriver(CaptureSource& source);

    WINBIO_SENSOR_DEVICE* device() { return &device_; }
    CaptureSource& source() { return source_; }

    uint32_t control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                     uint32_t* returned, WINBIO_OVERLAPPED* overlapped);

    // ---- script ----
    uint32_t mode = 1;
    uint32_t get_mode_error = WINBIO_IO_DONE;  // nonzero: GET_MODE fails with this error
    std::optional<uint32_t> capture_reply_bytes;  // a capture replies with only this many bytes
    bool complete_later = false;

    // ---- observation ----
    // Logs, each off until turned on; then the first kLogLimit since its last clear.
    static constexpr size_t kLogLimit = 100000;
    platform::Recording<uint32_t> actions{kLogLimit};                        // IOCTL_BIO_SET_ACTION values
    platform::Recording<uint32_t> codes{kLogLimit};                          // every code received, in order
    platform::Recording<std::vector<uint8_t>> capture_parameters{kLogLimit};  // of every capture request

    // Waits until a request is pending, then completes it (false when none came within the
    // wait). cancel_pending() ends a pending request with WINBIO_IO_OPERATION_ABORTED.
    bool complete_pending(int wait_ms = 5000);
    void cancel_pending();
    bool has_pending();

private:
    uint32_t answer(uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size,
                    uint32_t* returned);
    uint32_t capture(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size, uint32_t* returned);

    CaptureSource& source_;
    WINBIO_SENSOR_DEVICE device_;
    std::mutex mutex_;
    std::condition_variable pending_changed_;
    std::function<uint32_t(uint32_t*)> pending_;  // the answer of the pending request
    WINBIO_OVERLAPPED* pending_overlapped_ = nullptr;
};

}  // namespace biosvc
