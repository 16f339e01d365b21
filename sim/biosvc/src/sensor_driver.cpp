/*
 * Simulates a fingerprint sensor driver behind a WINBIO_SENSOR_DEVICE whose callback forwards
 * every request to SimSensorDriver::control. control records each code and then does one of two
 * things. It answers at once through answer, or, when complete_later is set and the caller passed
 * an overlapped block, it stores the answer as a pending closure and returns WINBIO_IO_PENDING.
 * Another thread later runs that closure with complete_pending or drops it with cancel_pending;
 * both fill the overlapped block and set its event, and mutex_ guards the pending pair. Captures
 * take a sample from the CaptureSource and wrap it in a BIR made by build_bir.
 */
#include "biosvc/sensor_driver.h"

#include <chrono>
#include <cstring>

#include "platform/named_event.h"
#include "wbfplug/wbf_ioctl.h"

namespace biosvc {
namespace {

// The device's Context is the SimSensorDriver given by the constructor, so every device call
// reaches control.
uint32_t device_control(WINBIO_SENSOR_DEVICE* device, uint32_t code, const void* in, uint32_t in_size, void* out,
                        uint32_t out_size, uint32_t* returned, WINBIO_OVERLAPPED* overlapped)
{
    return static_cast<SimSensorDriver*>(device->Context)->control(code, in, in_size, out, out_size, returned, overlapped);
}

}  // namespace

std::vector<uint8_t> build_bir(const Sample& sample)
{
    // The BIR starts zero-filled at WBF_BIR_SIZE; a sample longer than FP_SENSOR_SAMPLE_BYTES is
    // cut to that length, and a shorter one leaves the remaining bytes zero.
    std::vector<uint8_t> bir(WBF_BIR_SIZE, 0);
    wbf_set_bir_blocks(bir.data());
    wbf_put_u16(&bir[WBF_BIR_HEADER_OFFSET + WINBIO_BIR_HEADER_FORMAT_OWNER], WBF_FORMAT_OWNER);
    wbf_put_u16(&bir[WBF_BIR_HEADER_OFFSET + WINBIO_BIR_HEADER_FORMAT_TYPE], WBF_FORMAT_TYPE);
    std::memcpy(&bir[WBF_BIR_SAMPLE_OFFSET], sample.data(), std::min<size_t>(sample.size(), FP_SENSOR_SAMPLE_BYTES));
    return bir;
}

// device_ carries this driver as its context, so the driver must outlive every use of the device
// it hands out.
SimSensorDriver::SimSensorDriver(CaptureSource& source) : source_(source), device_{this, device_control} {}

uint32_t SimSensorDriver::control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                                  uint32_t* returned, WINBIO_OVERLAPPED* overlapped)
{
    if (!returned)
        return WINBIO_IO_INVALID_PARAMETER;
    *returned = 0;
    // The code is recorded before any buffer is checked, so refused requests appear in codes as
    // well.
    codes.add(code);
    const auto* in_bytes = static_cast<const uint8_t*>(in);
    auto* out_bytes = static_cast<uint8_t*>(out);
    if (complete_later && overlapped) {
        std::lock_guard lock(mutex_);
        // The closure keeps the caller's buffer pointers, not their contents, so the in and out
        // buffers must stay valid until complete_pending runs it; a new pending request replaces
        // any request still held.
        pending_ = [=, this](uint32_t* done) { return answer(code, in_bytes, in_size, out_bytes, out_size, done); };
        pending_overlapped_ = overlapped;
        pending_changed_.notify_all();
        return WINBIO_IO_PENDING;
    }
    return answer(code, in_bytes, in_size, out_bytes, out_size, returned);
}

bool SimSensorDriver::has_pending()
{
    std::lock_guard lock(mutex_);
    return pending_ != nullptr;
}

bool SimSensorDriver::complete_pending(int wait_ms)
{
    std::unique_lock lock(mutex_);
    // Waits up to wait_ms for a request to become pending and returns false when none arrives in
    // time.
    if (!pending_changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return pending_ != nullptr; }))
        return false;
    auto work = std::move(pending_);
    pending_ = nullptr;
    WINBIO_OVERLAPPED* overlapped = pending_overlapped_;
    // The lock is released before the work runs, so control and has_pending on other threads are
    // not blocked while the capture source is asked for a sample.
    lock.unlock();
    uint32_t done = 0;
    // Status and Transferred are written before the event is set, so a thread woken by the event
    // reads both values.
    overlapped->Status = work(&done);
    overlapped->Transferred = done;
    overlapped->Event->set();
    return true;
}

void SimSensorDriver::cancel_pending()
{
    std::unique_lock lock(mutex_);
    if (!pending_)
        return;
    // The held work is dropped without running, so the caller's out buffer is never written and it
    // sees only the aborted status.
    pending_ = nullptr;
    WINBIO_OVERLAPPED* overlapped = pending_overlapped_;
    lock.unlock();
    overlapped->Status = WINBIO_IO_OPERATION_ABORTED;
    overlapped->Transferred = 0;
    overlapped->Event->set();
}

uint32_t SimSensorDriver::answer(uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size,
                                 uint32_t* returned)
{
    switch (code) {
    case IOCTL_BIO_GET_MODE:
        // The mode query needs a 4-byte input even though it reads none of it; any get_mode_error
        // other than WINBIO_IO_DONE is returned in place of the mode.
        if (!in || in_size < 4 || !out || out_size < 4)
            return WINBIO_IO_INVALID_PARAMETER;
        if (get_mode_error != WINBIO_IO_DONE)
            return get_mode_error;
        wbf_put_u32(out, mode);
        *returned = 4;
        return WINBIO_IO_DONE;
    case IOCTL_BIO_SET_ACTION:
        if (!in || in_size < 4)
            return WINBIO_IO_INVALID_PARAMETER;
        actions.add(wbf_get_u32(in));
        return WINBIO_IO_DONE;
    case IOCTL_BIOMETRIC_CAPTURE_DATA:
        return capture(in, in_size, out, out_size, returned);
    case IOCTL_BIO_GET_SN_VERSION: {
        if (!in || in_size < 4 || !out || out_size < WBF_SN_VERSION_SIZE)
            return WINBIO_IO_INVALID_PARAMETER;
        const auto info = source_.device_info();
        if (!info)
            return WINBIO_IO_NOT_READY;
        std::memcpy(out, info->data(), WBF_SN_VERSION_SIZE);
        *returned = WBF_SN_VERSION_SIZE;
        return WINBIO_IO_DONE;
    }
    default:
        return WINBIO_IO_INVALID_PARAMETER;
    }
}

uint32_t SimSensorDriver::capture(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size,
                                  uint32_t* returned)
{
    // The parameters are recorded before their contents are checked, so capture_parameters also
    // shows requests that are refused next.
    if (!in || in_size != WINBIO_CAPTURE_PARAMETERS_SIZE)
        return WINBIO_IO_INVALID_PARAMETER;
    if (capture_parameters.on())
        capture_parameters.add({in, in + in_size});
    if (wbf_get_u32(in) != WINBIO_CAPTURE_PARAMETERS_SIZE || wbf_get_u16(in + WINBIO_CAPTURE_PARAM_OWNER) != WBF_FORMAT_OWNER ||
        wbf_get_u16(in + WINBIO_CAPTURE_PARAM_TYPE) != WBF_FORMAT_TYPE ||
        in[WINBIO_CAPTURE_PARAM_FLAGS] != WINBIO_DATA_FLAG_RAW)
        return WINBIO_IO_INVALID_PARAMETER;
    // The reply buffer is checked only after the parameters, so bad parameters report
    // INVALID_PARAMETER even when the buffer is also too small.
    if (!out || out_size < WBF_CAPTURE_REPLY_SIZE)
        return WINBIO_IO_INSUFFICIENT_BUFFER;
    const auto sample = source_.capture();
    // No sample yet gives NOT_READY, which the service's capture loop treats as no finger and
    // polls again.
    if (!sample)
        return WINBIO_IO_NOT_READY;
    std::memset(out, 0, WBF_CAPTURE_REPLY_SIZE);
    const auto bir = build_bir(*sample);
    wbf_put_u32(out, WBF_CAPTURE_REPLY_SIZE);
    wbf_put_u32(out + WINBIO_CAPTURE_DATA_BIR_SIZE, static_cast<uint32_t>(bir.size()));
    std::memcpy(out + WINBIO_CAPTURE_DATA_BIR, bir.data(), bir.size());
    *returned = capture_reply_bytes ? *capture_reply_bytes : WBF_CAPTURE_REPLY_SIZE;
    return WINBIO_IO_DONE;
}

}  // namespace biosvc
