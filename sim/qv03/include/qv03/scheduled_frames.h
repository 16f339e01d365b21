// The synthetic sensor on the module: the RA5131A's frames, register samples and OTP check bytes
// come from the sensor model of sim/fingers, and what lies on the sensor follows a schedule of
// captures (fingers/schedule.h). While the current scene is the glue block or a finger, detection
// sees it. A capture is served when the module is done with it: its frame was read out and the
// sensor was then sent to sleep (plain captures, captures with extras) or reset (the gain check,
// after its own look for a finger), so a scene changes between two commands, never within one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fingers/schedule.h"
#include "qv03/ra5131a.h"

namespace qv03 {

class ScheduledFrames final : public FrameSource {
 public:
  ScheduledFrames(uint64_t sensor_seed, fingers::Schedule schedule)
      : sensor_(sensor_seed), schedule_(std::move(schedule)) {}

  // A new schedule from its first scene on.
  void set_schedule(fingers::Schedule schedule) { schedule_ = std::move(schedule); }
  const fingers::Schedule& schedule() const { return schedule_; }
  const fingers::Sensor& sensor() const { return sensor_.sensor(); }

  // The capture of the current scene, with the number of captures served so far + 1 as its seed.
  std::vector<uint8_t> frame(const CaptureInfo& info) override;
  std::optional<RegisterSamples> register_samples() const override { return samples_; }
  std::optional<bool> touched() const override;
  void capture_done() override;

 private:
  fingers::SceneSensor sensor_;
  fingers::Schedule schedule_;
  std::optional<RegisterSamples> samples_;
};

// Makes `sensor` the synthetic sensor made from `sensor_seed`: its OTP check bytes, and its
// frames following `schedule`. The source, for changing the schedule later.
std::shared_ptr<ScheduledFrames> use_synthetic_sensor(Ra5131a& sensor, uint64_t sensor_seed,
                                                      fingers::Schedule schedule = {});

}  // namespace qv03
