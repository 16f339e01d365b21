/*
 * Enrolls a synthetic finger from four captures on a simulated sensor, then matches two probes
 * against the template: the same finger at a new placement and a different finger. The rud_fps
 * calls set the template, the sensor area and the adjustment images before any extraction. Each
 * capture goes through extract, whose feature buffer feeds EnrollFinger or MatchFinger. The step
 * passes only when the owner's score reaches FPM_SCORE_LOW and the stranger's score is exactly 0.
 */
#include <cstdio>
#include <vector>

#include "demo_steps.h"
#include "fingers/fingers.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"

namespace {

constexpr int kWidth = 64, kHeight = 72;

// Where each enrollment sample and each probe lies on the finger: {dx, dy, rotation}.
constexpr double kEnroll[4][3] = {{0, 0, 0}, {22, 0, 3}, {-22, 0, -3}, {0, 22, 0}};
constexpr double kProbe[3] = {11, 11, 8};

// Builds a placement from {dx, dy, rotation} and the seed, renders the finger's impression there,
// and captures it through the sensor with the placement's seed and noise.
std::vector<uint8_t> capture(const fingers::Sensor& sensor, const fingers::Master& finger, const double at[3],
                             uint64_t seed) {
  fingers::Placement p;
  p.dx = at[0];
  p.dy = at[1];
  p.rotation_deg = at[2];
  p.seed = seed;
  return sensor.capture(fingers::impression(finger, p), p.seed, p.noise);
}

bool extract(const std::vector<uint8_t>& raw, std::vector<uint8_t>& features) {
  features.assign(FP_FEATURE_BUFFER_BYTES, 0);
  int size = 0;
  const int rc = ExtractFinger(raw.data(), kWidth, kHeight, features.data(), &size);
  if (rc != FPM_OK) std::printf("  extraction refused the frame: %d\n", rc);
  return rc == FPM_OK;
}

}  // namespace

bool run_fingerprint_step() {
  std::printf("== Fingerprints: two synthetic fingers enrolled and matched\n");
  const fingers::Sensor sensor(7);
  rud_fps_set_template(10, 8, 99, 0);
  rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
  rud_fps_saveadjust(sensor.adjust_image().data());
  const std::vector<uint8_t> no_gain(FP_RAW_IMAGE_BYTES, 0xFF);
  rud_fps_saveadjust2(no_gain.data(), 0, nullptr);

  const fingers::Master owner(11, 2011), stranger(12, 2012);
  std::vector<uint8_t> templ(FP_TEMPLATE_BYTES, 0);
  std::vector<uint8_t> features;
  for (int i = 0; i < 4; ++i) {
    if (!extract(capture(sensor, owner, kEnroll[i], 1 + i), features)) return false;
    int size = 0;
    const int rc = EnrollFinger(features.data(), FP_FEATURE_BUFFER_BYTES, kWidth, kHeight, templ.data(), &size,
                                i == 0, nullptr);
    std::printf("  enroll sample %d: %d\n", i + 1, rc);
    if (rc != FPM_OK) return false;
  }

  int scores[2] = {};
  const fingers::Master* probes[2] = {&owner, &stranger};
  for (int k = 0; k < 2; ++k) {
    const auto raw = capture(sensor, *probes[k], kProbe, 50 + k);
    if (!extract(raw, features)) return false;
    // Each probe is matched against its own copy of the template, so any change MatchFinger makes
    // to the buffer it gets cannot reach the second probe's match.
    auto copy = templ;
    int size = 0;
    scores[k] = MatchFinger(raw.data(), kWidth, kHeight, features.data(), FP_FEATURE_BUFFER_BYTES, copy.data(), &size);
  }
  std::printf("  same finger, new placement: score %d\n  another finger: score %d\n", scores[0], scores[1]);
  return scores[0] >= FPM_SCORE_LOW && scores[1] == 0;
}
