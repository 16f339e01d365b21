// Where the simulated sensor driver's captures come from. A capture is the module's
// SensorSample (FP_SENSOR_SAMPLE_BYTES: the packed finger frame, then the module's empty-sensor
// frame at FP_SENSOR_SAMPLE_ADJUST_OFFSET); the device information is the module's TDevInfo.
//
// Sources: a script of samples (made, for table tests, straight from the sensor model), or the
// fingerprint module on the device bus, reached through SensorLink, whatever put it there.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "fp_formats.h"
#include "module_protocol.h"

namespace fingers {
class Master;
class Sensor;
struct Placement;
}  // namespace fingers

namespace biosvc {

using Sample = std::vector<uint8_t>;  // FP_SENSOR_SAMPLE_BYTES
using DeviceInfo = std::array<uint8_t, TDEVINFO_SIZE>;

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // The next capture, or nothing when the sensor delivered none.
    virtual std::optional<Sample> capture() = 0;
    // The module's device information, or nothing when it could not be read.
    virtual std::optional<DeviceInfo> device_info() = 0;
};

// A sample from a packed frame and the module's empty-sensor frame.
Sample make_sample(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& adjust_image);

// The sample the sensor model gives for `master` placed as `placement` on `sensor`.
Sample model_sample(const fingers::Sensor& sensor, const fingers::Master& master, const fingers::Placement& placement);

// A sample whose frame starts with the resume marker (the device came back from sleep).
Sample resume_marker_sample(const std::vector<uint8_t>& adjust_image);

// Device information with a version and a serial number text.
DeviceInfo make_device_info(const char* version, const char* serial);

// Hands out the samples queued, in order; nothing when the queue is empty.
class ScriptedCaptures : public CaptureSource {
public:
    explicit ScriptedCaptures(DeviceInfo info = make_device_info("RE5131Z_OV0.09", "HHN97918ABCD")) : info_(info) {}
    void push(Sample sample) { queue_.push_back(std::move(sample)); }
    size_t pending() const { return queue_.size(); }
    std::optional<Sample> capture() override;
    std::optional<DeviceInfo> device_info() override { return info_; }

private:
    std::deque<Sample> queue_;
    DeviceInfo info_;
};

// The module on the device bus, opened through SensorLink by its index: each capture is a frame
// of the module's sensor (QVH_RA5131A_GetImgSrc) with the empty-sensor frame the module keeps
// (QVH_RA5131A_GetAdjustImg, read once); the device information is QVH_GetDevInfo's.
class ModuleCaptures : public CaptureSource {
public:
    explicit ModuleCaptures(int index = 0) : index_(index) {}
    ~ModuleCaptures() override;
    std::optional<Sample> capture() override;
    std::optional<DeviceInfo> device_info() override;

private:
    bool open();
    int index_;
    void* handle_ = nullptr;
    std::vector<uint8_t> adjust_image_;
};

}  // namespace biosvc
