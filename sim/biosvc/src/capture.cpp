/*
 * Builds the samples the simulated driver hands out and supplies them either from a queue or from
 * the module on the bus. ScriptedCaptures returns queued samples first in, first out.
 * ModuleCaptures opens the device on first use, reads its empty-sensor frame once and reuses it
 * for every later capture.
 */
#include "biosvc/capture.h"

#include <algorithm>
#include <cstring>

#include "fingers/fingers.h"
#include "sensorlink/sensorlink.h"

namespace biosvc {

Sample make_sample(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& adjust_image)
{
    // Zero-filled, so a frame or empty-sensor frame shorter than its slot leaves the rest zero; a
    // longer one is cut at the slot's size.
    Sample sample(FP_SENSOR_SAMPLE_BYTES, 0);
    std::copy_n(frame.begin(), std::min<size_t>(frame.size(), FP_RAW_IMAGE_BYTES),
                sample.begin() + FP_SENSOR_SAMPLE_FRAME_OFFSET);
    std::copy_n(adjust_image.begin(), std::min<size_t>(adjust_image.size(), FP_ADJUST_IMAGE_BYTES),
                sample.begin() + FP_SENSOR_SAMPLE_ADJUST_OFFSET);
    return sample;
}

Sample model_sample(const fingers::Sensor& sensor, const fingers::Master& master, const fingers::Placement& placement)
{
    return make_sample(sensor.capture(fingers::impression(master, placement), placement.seed, placement.noise),
                       sensor.adjust_image());
}

Sample resume_marker_sample(const std::vector<uint8_t>& adjust_image)
{
    Sample sample = make_sample({}, adjust_image);
    const uint32_t marker = FP_SENSOR_SAMPLE_RESUME_MARKER;
    // The marker fills the first four bytes, lowest byte first; the empty frame passed above
    // leaves the rest of the frame zero.
    for (int i = 0; i < 4; ++i)
        sample[static_cast<size_t>(i)] = static_cast<uint8_t>(marker >> (8 * i));
    return sample;
}

DeviceInfo make_device_info(const char* version, const char* serial)
{
    DeviceInfo info{};
    // strnlen caps each copy at its field's length, so a longer text is cut there; the zeroed
    // buffer ends any shorter text.
    std::memcpy(info.data() + TDEVINFO_VER, version, strnlen(version, TDEVINFO_VER_LEN));
    std::memcpy(info.data() + TDEVINFO_SN, serial, strnlen(serial, TDEVINFO_SN_LEN));
    return info;
}

std::optional<Sample> ScriptedCaptures::capture()
{
    if (queue_.empty())
        return std::nullopt;
    Sample sample = std::move(queue_.front());
    queue_.pop_front();
    return sample;
}

ModuleCaptures::~ModuleCaptures()
{
    if (handle_)
        QVH_CloseDevice(handle_);
}

bool ModuleCaptures::open()
{
    if (handle_)
        return true;
    // A failed open leaves no handle, so the next capture or device_info call tries again.
    if (QVH_OpenDevice(index_, &handle_) != 0) {
        handle_ = nullptr;
        return false;
    }
    return true;
}

std::optional<Sample> ModuleCaptures::capture()
{
    if (!open())
        return std::nullopt;
    // Read until it succeeds once; on failure this capture delivers nothing and the next one tries
    // again.
    if (adjust_image_.empty()) {
        std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE);
        if (QVH_RA5131A_GetAdjustImg(handle_, record.data()) != 0)
            return std::nullopt;
        adjust_image_.assign(record.begin(), record.begin() + FP_ADJUST_IMAGE_BYTES);
    }
    std::vector<uint8_t> frame(FP_RAW_IMAGE_BYTES);
    if (QVH_RA5131A_GetImgSrc(handle_, frame.data()) != 0)
        return std::nullopt;
    return make_sample(frame, adjust_image_);
}

std::optional<DeviceInfo> ModuleCaptures::device_info()
{
    if (!open())
        return std::nullopt;
    DeviceInfo info{};
    if (QVH_GetDevInfo(handle_, info.data()) != 0)
        return std::nullopt;
    return info;
}

}  // namespace biosvc
