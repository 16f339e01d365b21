/*
 * Runs the fingerprint module through a production station, calibration, enrollment and two
 * matches, and writes out the sensor's capture schedule. run_sensor_step opens module 0 and hands
 * the handle to run, which checks that the module holds no calibration yet and then drives one
 * Sensor in a fixed order: production stores the calibration record in the module, calibrate reads
 * it back into FpMatch, enroll builds a template, and match scores two later placements. Sensor's
 * frame and feature buffers are overwritten by each capture, and the template exists only after
 * enroll. sensor_schedule lists the captures in the order run takes them.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "demo_steps.h"
#include "fpmatch/fpmatch.h"
#include "fpquality/fpquality.h"
#include "module_protocol.h"
#include "platform/whole_file.h"
#include "sensorlink/sensorlink.h"

namespace demo {

namespace {

constexpr int kWidth = 64, kHeight = 72;
// The finger enrolled, its samples, and the finger that plays the impostor.
constexpr int kFinger = 1, kSamples = 8, kImpostor = 2;
// A match is a hit from this score on (as SensorBench counts it).
constexpr int kHitScore = 60;

// Copies at most n bytes and stops at the first NUL, so a field that fills its whole width with no
// terminator still gives n characters.
std::string field(const uint8_t* bytes, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), n));
}

// Reads MP_REG_SAMPLE_COUNT 16-bit values, two bytes each, high byte first: the bytes 0x01 0x2C
// give 300.
std::array<uint16_t, MP_REG_SAMPLE_COUNT> samples_of(const uint8_t* big_endian) {
  std::array<uint16_t, MP_REG_SAMPLE_COUNT> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = mp_get_u16be(big_endian + 2 * i);
  return out;
}

// Wraps a module handle that it does not own (run_sensor_step closes it); the methods have to be
// called in the order production, calibrate, enroll, match.
class Sensor {
 public:
  Sensor(const Context& c, void* h) : folder_(c.folder("sensor")), h_(h) {}

  // The production station's two captures: the empty sensor sets LMT0, the glue block is judged
  // and, when it passes, the calibration record goes into the module's flash.
  bool production() {
    // The empty-sensor data is kept until the end of the method, because the quality judge and the
    // calibration record both use it again.
    std::vector<uint8_t> data0(MP_ADJ_DATA0_SIZE, 0);
    int len = 0;
    if (const int rc = QVH_RA5131A_T_GetAdjData0(h_, data0.data(), &len); rc != 0) {
      std::printf("  the empty-sensor capture failed: %d\n", rc);
      return false;
    }
    const auto samples0 = samples_of(&data0[MP_REG_SAMPLES_OFFSET]);
    uint16_t levels[FPQ_ADJUST_OUTPUTS] = {};
    const uint8_t check = rud_get_adjustdata(MP_FRAME_ROWS, MP_FRAME_COLS, data0.data(), samples0.data(), levels);
    std::printf("  empty sensor: register check %s, LMT0 %u (window levels %u, %u, %u)\n",
                check == FPQ_ADJUST_PASS ? "passed" : "FAILED", levels[FPQ_ADJUST_LMT0], levels[FPQ_ADJUST_TOP],
                levels[FPQ_ADJUST_MIDDLE], levels[FPQ_ADJUST_BOTTOM]);
    if (check != FPQ_ADJUST_PASS) return false;
    // LMT0 goes to the module before the glue-block capture is taken.
    if (const int rc = QVH_RA5131A_T_SetLmt0(h_, levels[FPQ_ADJUST_LMT0]); rc != 0) {
      std::printf("  the module did not take LMT0: %d\n", rc);
      return false;
    }

    std::vector<uint8_t> data1(MP_ADJ_DATA1_SIZE, 0);
    if (const int rc = QVH_RA5131A_T_GetAdjData1(h_, data1.data(), &len); rc != 0) {
      std::printf("  the glue-block capture failed: %d\n", rc);
      return false;
    }
    const auto samples1 = samples_of(&data1[MP_REG_SAMPLES_OFFSET]);
    uint16_t defects = 0, lmt1 = 0;
    uint8_t list[FPQ_DEFECT_LIST_BYTES] = {};
    const uint16_t judged = rud_finger_quality_judge(MP_FRAME_ROWS, MP_FRAME_COLS, data0.data(), data1.data(),
                                                     samples0.data(), samples1.data(), &defects, list, &lmt1,
                                                     &data1[MP_OTP_OFFSET]);
    std::printf("  glue block: quality judge 0x%04X (%s), %u defective pixel(s), LMT1 %u\n", judged,
                judged == QJ_OK ? "the sensor passes" : "the sensor FAILS", defects, lmt1);
    if (judged != QJ_OK) return false;

    std::vector<uint8_t> record(CALIB_RECORD_SIZE, 0);
    // The record begins with the empty-sensor frame, followed by the defect count, the defect list
    // and LMT1 at their fixed offsets; all other bytes stay zero.
    std::copy_n(data0.begin(), MP_FRAME_SIZE, record.begin());
    mp_put_u16be(&record[CALIB_RECORD_DEFECT_COUNT], defects);
    // Entries take two bytes each and are capped at what the record holds: 3 defects copy 6 bytes.
    // The count written above is the judge's count, whatever the cap.
    std::copy_n(list, 2 * std::min<std::size_t>(defects, CALIB_RECORD_DEFECT_ENTRIES_SIZE / 2),
                record.begin() + CALIB_RECORD_DEFECT_ENTRIES);
    mp_put_u16be(&record[CALIB_RECORD_THRESHOLD], lmt1);
    if (const int rc = QVH_RA5131A_T_SetAdjData1(h_, record.data(), static_cast<int>(record.size())); rc != 0) {
      std::printf("  the module did not store the calibration record: %d\n", rc);
      return false;
    }
    std::printf("  calibration record stored in the module's flash\n");
    return true;
  }

  // FpMatch calibrated from the empty-sensor frame the module keeps.
  bool calibrate() {
    // Reads the record from the module rather than reusing the one production built, so FpMatch
    // gets what the flash actually returns.
    std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE, 0);
    if (const int rc = QVH_RA5131A_GetAdjustImg(h_, record.data()); rc != 0) {
      std::printf("  the module's calibration record could not be read: %d\n", rc);
      return false;
    }
    rud_fps_saveadjust(record.data());
    // The second adjustment gets a frame-sized buffer in which every byte is 0xFF.
    const std::vector<uint8_t> no_gain(MP_FRAME_SIZE, 0xFF);
    rud_fps_saveadjust2(no_gain.data(), 0, nullptr);
    rud_fps_set_template(10, kSamples, 99, 0);
    rud_fps_set_sensor_area(50, 50, 60, 60, 20, 25, 0);
    std::printf("  FpMatch calibrated from the module's stored frame; %d samples make a template\n", kSamples);
    return true;
  }

  // One capture of the sensor, its features, and its picture as a BMP file.
  bool capture(const std::string& picture) {
    frame_.assign(MP_FRAME_SIZE, 0);
    if (const int rc = QVH_RA5131A_GetImgSrc(h_, frame_.data()); rc != 0) {
      std::printf("  no capture (%d)\n", rc);
      return false;
    }
    std::vector<uint8_t> grey(static_cast<std::size_t>(kWidth) * kHeight, 0);
    // The BMP is written only when the 8-bit conversion returns 0; a failed conversion leaves no
    // picture but does not fail the capture.
    if (rud_fps_image_16bit8(frame_.data(), grey.data(), 0) == 0)
      QVH_SetImhData2BMP((folder_ + "/" + picture).c_str(), grey.data(), kWidth, kHeight);
    features_.assign(FPM_FEATURE_SIZE, 0);
    // Reset before extraction so that a failed extraction cannot leave the size of the previous
    // capture.
    feature_size_ = 0;
    if (const int rc = ExtractFinger(frame_.data(), kWidth, kHeight, features_.data(), &feature_size_); rc != 0) {
      std::printf("  no features in the capture: %d\n", rc);
      return false;
    }
    return true;
  }

  bool enroll() {
    templ_.assign(FPM_TEMPLATE_SIZE, 0);
    int size = 0;
    for (int k = 1; k <= kSamples; ++k) {
      if (!capture("finger" + std::to_string(kFinger) + "_" + std::to_string(k) + ".bmp")) return false;
      // The flag is true only for the first sample, and EnrollFinger updates size as the samples
      // accumulate.
      const int rc = EnrollFinger(features_.data(), feature_size_, kWidth, kHeight, templ_.data(), &size, k == 1, nullptr);
      if (rc != FPM_OK) {
        std::printf("  sample %d of finger %d: not stored (%d)\n", k, kFinger, rc);
        return false;
      }
      std::printf("  sample %d of finger %d: stored\n", k, kFinger);
    }
    const std::string path = folder_ + "/finger" + std::to_string(kFinger) + ".mbx";
    // Only the first size bytes are written, not the whole FPM_TEMPLATE_SIZE buffer.
    if (!platform::write_whole_file(path, std::span<const uint8_t>(templ_.data(), static_cast<std::size_t>(size)))) {
      std::printf("  finger %d enrolled, but its template cannot be written to %s\n", kFinger, path.c_str());
      return false;
    }
    std::printf("  finger %d enrolled: template of %s in %s\n", kFinger, byte_count(static_cast<uint64_t>(size)).c_str(),
                path.c_str());
    return true;
  }

  // The score of the next capture against the template (on a copy: a match may refresh it).
  int match(const std::string& picture) {
    if (!capture(picture)) return -1;
    // The copy keeps templ_ the same for every match, so the genuine match cannot change the
    // template the impostor is scored against.
    std::vector<uint8_t> copy = templ_;
    // MatchFinger is given the full buffer size as the size of the template.
    int size = static_cast<int>(copy.size());
    // A failed capture gives -1; otherwise the result is MatchFinger's score.
    return MatchFinger(frame_.data(), kWidth, kHeight, features_.data(), feature_size_, copy.data(), &size);
  }

 private:
  std::string folder_;
  void* h_;
  std::vector<uint8_t> frame_, features_, templ_;
  int feature_size_ = 0;
};

bool run(const Context& c, void* h) {
  uint8_t info[TDEVINFO_SIZE] = {};
  if (QVH_GetDevInfo(h, info) != 0) {
    std::printf("  the module's device information could not be read\n");
    return false;
  }
  std::printf("  module: version \"%s\", serial \"%s\"\n", field(info + TDEVINFO_VER, TDEVINFO_VER_LEN).c_str(),
              field(info + TDEVINFO_SN, TDEVINFO_SN_LEN).c_str());
  std::vector<uint8_t> record(CALIB_RECORD_READ_SIZE, 0);
  // The module must answer QVH_NO_CALIB_DATA; any other result, including success, means it was
  // not new and the step fails.
  const int before = QVH_RA5131A_GetAdjustImg(h, record.data());
  if (before != QVH_NO_CALIB_DATA) {
    std::printf("  a new module should hold no calibration yet, but the read gave %d\n", before);
    return false;
  }
  std::printf("  calibration of the new module: none yet, as expected (%d)\n", before);

  Sensor sensor(c, h);
  if (!sensor.production() || !sensor.calibrate() || !sensor.enroll()) return false;

  const int genuine = sensor.match("finger1_again.bmp");
  // A failed capture's -1 is below kHitScore, so it counts as no match.
  if (genuine < kHitScore) {
    std::printf("  finger %d placed again: score %d, NOT matched (a hit needs %d)\n", kFinger, genuine, kHitScore);
    return false;
  }
  std::printf("  finger %d placed again: matched, score %d (a hit needs %d)\n", kFinger, genuine, kHitScore);
  const int impostor = sensor.match("finger2_impostor.bmp");
  // -1 means no capture was taken, which proves nothing about a refusal, so it fails the step just
  // as a hit would.
  if (impostor < 0 || impostor >= kHitScore) {
    std::printf("  finger %d (never enrolled): score %d, wrongly matched\n", kImpostor, impostor);
    return false;
  }
  std::printf("  finger %d (never enrolled): refused, as expected: score %d\n", kImpostor, impostor);
  std::printf("  pictures of every capture: %s/*.bmp\n", c.folder("sensor").c_str());
  return true;
}

}  // namespace

std::string sensor_schedule() {
  // One line for each capture run takes, in the same order: the two production captures, kSamples
  // enrollment placements of finger 1, then placement 16 of finger 1 (the genuine match) and of
  // finger 2 (the impostor).
  std::string text =
      "# The production station's captures: the empty sensor, then the glue block.\n"
      "empty 1\nglue 1\n"
      "# Finger 1 in eight enrollment placements, then in a new placement; then finger 2.\n";
  for (int k = 1; k <= kSamples; ++k) text += "finger 1 " + std::to_string(k) + " 1\n";
  text += "finger 1 16 1\nfinger 2 16 1\n";
  return text;
}

bool run_sensor_step(const Context& c) {
  void* h = nullptr;
  // A call that returns 0 but leaves the handle null is also treated as no module.
  if (QVH_OpenDevice(0, &h) != 0 || !h) {
    std::printf("  SensorLink found no fingerprint module\n");
    return false;
  }
  const bool ok = run(c, h);
  // Closed whatever run returned.
  QVH_CloseDevice(h);
  return ok;
}

}  // namespace demo
