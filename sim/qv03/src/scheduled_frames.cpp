/*
 * Supplies sensor frames from a fingers::Schedule. Each capture renders the current scene,
 * numbered one past the captures already served, and a frame that was read marks the scene as
 * served. The touch state is true for any scene that is not empty. use_synthetic_sensor installs
 * such a source and writes check bytes derived from the seed into the sensor's OTP.
 */
#include "qv03/scheduled_frames.h"

#include <algorithm>

#include "fingers/production.h"

namespace qv03 {

namespace {

constexpr size_t kOtpCheckBytes = 0x194;  // where the sensor keeps its check bytes

}  // namespace

std::vector<uint8_t> ScheduledFrames::frame(const CaptureInfo&) {
  const fingers::SceneCapture c = sensor_.capture(schedule_.current(), schedule_.captures_served() + 1);
  samples_ = c.samples;
  return c.frame;
}

void ScheduledFrames::capture_done() { schedule_.served(); }

std::optional<bool> ScheduledFrames::touched() const {
  return schedule_.current().kind != fingers::Scene::Kind::Empty;
}

std::shared_ptr<ScheduledFrames> use_synthetic_sensor(Ra5131a& sensor, uint64_t sensor_seed,
                                                      fingers::Schedule schedule) {
  auto source = std::make_shared<ScheduledFrames>(sensor_seed, std::move(schedule));
  const auto check = fingers::otp_bytes(sensor_seed);
  // These bytes replace the check bytes that the sensor's constructor wrote.
  std::copy(check.begin(), check.end(), sensor.otp.begin() + kOtpCheckBytes);
  sensor.frames = source;
  return source;
}

}  // namespace qv03
