// The capture, enrollment and search workers: one loop shared by all three, the frame each of
// them makes of a capture, and the template files.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include "format.h"
#include "fpmatch/fpmatch.h"
#include "imaging/imaging.h"
#include "module_protocol.h"
#include "platform/clock.h"
#include "platform/file_bytes.h"
#include "platform/whole_file.h"
#include "sensorbench/controller.h"
#include "sensorbench/files.h"
#include "sensorlink/sensorlink.h"

namespace sensorbench {

namespace fs = std::filesystem;

namespace {

// The pause between passes of a worker's loop.
constexpr uint32_t kPauseMs = 20;
// The share of textured blocks the VE5111A capture reports.
constexpr int kVeMinBlocks = 101;

}  // namespace

// Capture is the only worker that reports a missing module to the user; launch() alone would
// refuse silently. The check comes first, so a closed device always gets the message, whatever its
// kind.
bool Controller::start_capture(const ControlValues& values) {
  if (!handle_) {
    message(tr(text::kOpenFirstCalibrate), text::kProgram);
    return false;
  }
  // A module of any other kind is refused without a message or a request to the module. Enrollment
  // and search have no such kind check.
  if (kind_ == DeviceKind::Other) return false;
  return launch(Worker::Capture, 0, values);
}

// The finger number is not checked here: run_worker() ends an enrollment of a finger outside
// 1..kFingers before its first capture, and then reports no finger box.
bool Controller::start_enroll(int finger, const ControlValues& values) {
  return launch(Worker::Enroll, finger, values);
}

bool Controller::start_search(const ControlValues& values) { return launch(Worker::Search, 0, values); }

// Runs at most one worker at a time, and only while a module is open. A refusal for either reason
// is silent. The settings are read into a copy, so controls with a bad edit leave settings_ as
// they were and start nothing.
bool Controller::launch(Worker worker, int finger, const ControlValues& values) {
  if (running_ || !handle_) return false;
  Settings s = settings();
  if (const auto error = read_controls(values, s)) {
    message(*error, text::kProgram);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = s;
  }
  // The previous worker may have returned and still be joinable. Assigning a new std::thread over
  // a joinable one calls std::terminate, so it is joined first.
  if (worker_.joinable()) worker_.join();
  // run_worker() leaves stop_ set when it ends, and shutdown() sets it as well, so it has to be
  // cleared before the loop can run.
  stop_ = false;
  running_ = true;
  // The lambda copies the worker, the finger and the settings. It reads the device kind once, so
  // the whole run uses the kind the module had at launch.
  worker_ = std::thread([this, worker, finger, s] {
    Run run{worker, finger, s, kind_.load()};
    run_worker(run);
    // run_worker() has already restored the controls, so running() turns false only after the
    // window shows the idle set.
    running_ = false;
  });
  return true;
}

// Waits for the current worker without asking it to stop. A continuous run keeps this call blocked
// until something else sets stop_.
void Controller::wait() {
  if (worker_.joinable()) worker_.join();
}

// The loop tests stop_ once per pass and again after a capture. A capture already in progress and
// the frame handler after it therefore finish before the join returns.
void Controller::shutdown() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

// Uses the same switch sets as the enabling table's "worker running" case while it runs and the
// "open" case after it. Every worker shares this loop; only the per-frame handler differs.
void Controller::run_worker(Run& run) {
  set_switches({false, false, true, false});
  status(tr(text::kTouch));
  const bool ve = run.worker == Worker::Capture && run.kind == DeviceKind::Ve5111a;
  // Only a capture from a VE5111A uses the VE pixel count. Enrollment and search always take the
  // raw frame, even on that module.
  run.frame.assign(ve ? imaging::kVePixels : MP_FRAME_SIZE, 0);
  run.image.assign(static_cast<std::size_t>(kRaWidth) * kRaHeight, 0);
  run.features.assign(FPM_FEATURE_SIZE, 0);
  bool ended = false;
  // During an enrollment the finger's flag is cleared in memory, so enrolled(finger) reads false
  // until finish_enrollment() succeeds. A failed or cancelled enrollment leaves it cleared.
  if (run.worker == Worker::Enroll) {
    console(format("Enter J_gEnroll. nFgID=%d\n", run.finger));
    if (run.finger < 1 || run.finger > kFingers) {
      ended = true;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      flags_[run.finger - 1] = 0;
    }
  }
  // The template buffer starts empty for an enrollment and for a search.
  template_.assign(FPM_TEMPLATE_SIZE, 0);
  template_size_ = 0;

  // Once a frame has been handled with the leave check on, every later capture that holds a finger
  // is ignored. Only a capture that finds no finger clears this. For captures finger, finger,
  // nothing, finger, only the first and the fourth are handled.
  bool wait_leave = false;
  while (!ended && !stop_) {
    const uint32_t t0 = platform::tick_ms();
    const bool captured = capture(run);
    // Unsigned subtraction, so a tick counter that wraps between the two reads still gives the
    // elapsed milliseconds.
    const uint32_t ms = platform::tick_ms() - t0;
    if (!captured) {  // no finger on the sensor
      platform::sleep_ms(kPauseMs);
      wait_leave = false;
      continue;
    }
    if (wait_leave) {
      platform::sleep_ms(kPauseMs);
      continue;
    }
    // A cancel that arrives during the capture stops the loop before that frame is handled or
    // shown.
    if (stop_) break;
    Outcome outcome = Outcome::NextPass;
    switch (run.worker) {
      case Worker::Capture: outcome = capture_frame(run, ms); break;
      case Worker::Enroll: outcome = enroll_frame(run, ms); break;
      case Worker::Search: outcome = search_frame(run, ms); break;
    }
    // Completed is the only outcome the once setting acts on. enroll_frame() never returns it, so
    // once has no effect on an enrollment. Refused pauses but never waits for the finger to leave,
    // so the same finger is tried again. NextPass neither pauses nor waits.
    switch (outcome) {
      case Outcome::Completed:
        if (run.settings.once) {
          ended = true;
          break;
        }
        platform::sleep_ms(kPauseMs);
        if (run.settings.leave_check) wait_leave = true;
        break;
      case Outcome::Refused: platform::sleep_ms(kPauseMs); break;
      case Outcome::NextPass: break;
      case Outcome::Rejected:
        if (run.settings.leave_check) wait_leave = true;
        break;
      case Outcome::Accepted:
        platform::sleep_ms(kPauseMs);
        if (run.settings.leave_check) wait_leave = true;
        break;
      case Outcome::Finished: ended = true; break;
    }
  }
  // A finished, failed or cancelled enrollment always reports its box, ticked only if the flag was
  // written. A finger number out of range reports nothing.
  if (run.worker == Worker::Enroll && events_.finger_box && run.finger >= 1 && run.finger <= kFingers)
    events_.finger_box(run.finger, enrolled(run.finger));
  set_switches({false, true, false, true});
  stop_ = true;
}

bool Controller::capture(Run& run) {
  // The VE5111A image call is used only by the capture worker. Every other capture reads the raw
  // source frame. A return of 0 means a finger was captured. Any other value is treated as an
  // empty sensor.
  if (run.worker == Worker::Capture && run.kind == DeviceKind::Ve5111a)
    return QVH_G_GetImg(handle_, run.frame.data()) == 0;
  const int r = QVH_RA5131A_GetImgSrc(handle_, run.frame.data());
  if (run.worker == Worker::Capture) console(format("GetImgSrc, ret=%d\n", r));
  return r == 0;
}

// The display image is an 8-bit BMP file at display_image(). The picture event fires only after
// the file was written, so the window never reloads a half-written image.
bool Controller::show(const uint8_t* image, int width, int height) {
  if (imaging::bmp8_write(display_image().c_str(), image, width, height) != 0) return false;
  if (events_.picture) events_.picture();
  return true;
}

// Saving a frame copies the display BMP, so the saved file is whatever show() last wrote.
bool Controller::copy_display(const std::string& path) { return platform::copy_whole_file(display_image(), path); }

// A VE5111A frame is written as it came, as a kVeSide square. Any other frame is first converted
// to 8 bits at kRaWidth by kRaHeight. Both judge values logged for the raw frame are only printed
// and never refuse a frame.
Controller::Outcome Controller::capture_frame(Run& run, uint32_t ms) {
  const uint8_t* shown = run.frame.data();
  int width = kVeSide, height = kVeSide;
  if (run.kind != DeviceKind::Ve5111a) {
    console(format("FingerTh=%d\n", JudgeFinger(kRaWidth, kRaHeight, run.frame.data())));
    console(format("JudgeFinger_EnrolandMatch=%d\n", JudgeFinger_EnrolandMatch(kRaWidth, kRaHeight, run.frame.data())));
    const int r = rud_fps_image_16bit8(run.frame.data(), run.image.data(), 0);
    console(format("Img_16bit8. ret=%d\n", r));
    // This conversion fails, for example, while the matching library has no calibration. The
    // Refused outcome pauses and captures again, so a once run does not end on such a frame.
    if (r != 0) {
      status(format(tr(text::kImg16bit8Failed).c_str(), r));
      return Outcome::Refused;
    }
    shown = run.image.data();
    width = kRaWidth;
    height = kRaHeight;
  }
  // A display image that cannot be written does not end a once run either, and the frame is
  // neither saved nor counted.
  if (!show(shown, width, height)) {
    status(tr(run.kind == DeviceKind::Ve5111a ? text::kShowFailedVe : text::kShowFailed));
    return Outcome::NextPass;
  }
  // The counter is read under the lock and raised only when the copy succeeds. The file takes the
  // value before the increment, and the status shows the counter minus one. With the counter at 1,
  // an unsaved frame shows <0>, while a saved frame writes 0001.bmp, raises the counter to 2 and
  // shows <1>.
  int counter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counter = image_counter_;
  }
  if (run.settings.save_imgs && copy_display(format("%s/%04d.bmp", image_folder().c_str(), counter))) {
    std::lock_guard<std::mutex> lock(mutex_);
    counter = ++image_counter_;
  }
  if (run.kind == DeviceKind::Ve5111a) {
    uint8_t range_count = 0, dark_count = 0;
    // The VE5111A status also carries the share of textured blocks that QVH_JudgeFinger returns
    // for the raw frame, computed with kVeMinBlocks.
    const int jf = QVH_JudgeFinger(kVeSide, kVeSide, run.frame.data(), &range_count, &dark_count, kVeMinBlocks);
    status(format(tr(text::kVeCaptureOk).c_str(), counter - 1, static_cast<int>(ms), jf));
  } else {
    status(format(tr(text::kRaCaptureOk).c_str(), counter - 1, static_cast<int>(ms)));
  }
  return Outcome::Completed;
}

// The common front of an enrollment and a search. Any result other than Completed is returned
// unchanged by the caller. run.attempt counts every frame that reaches this point, including those
// refused afterwards, so its log numbers are not sample numbers.
Controller::Outcome Controller::prepare_frame(Run& run, uint32_t ms) {
  const bool enroll = run.worker == Worker::Enroll;
  const int finger_th = JudgeFinger(kRaWidth, kRaHeight, run.frame.data());
  if (enroll) {
    console(format("<%d>.FingerTh=%d\n", run.attempt, finger_th));
    ++run.attempt;
  } else {
    console(format("FingerTh=%d\n", finger_th));
  }
  // The extra test is optional. A refused frame gets the Refused outcome and never reaches feature
  // extraction.
  if (run.settings.judge_ex) {
    const int r = JudgeFinger_EnrolandMatch(kRaWidth, kRaHeight, run.frame.data());
    console(format("JudgeFinger_EnrolandMatch,ret=%d\n", r));
    if (r != 0) {
      status(format(tr(text::kJudgeExFailed).c_str(), r));
      return Outcome::Refused;
    }
  }
  const int r = rud_fps_image_16bit8(run.frame.data(), run.image.data(), 0);
  console(format(enroll ? "   Img_16bit8. ret=%d\n" : "Img_16bit8. ret=%d\n", r));
  if (r != 0) {
    status(format(tr(text::kImg16bit8Failed).c_str(), r));
    return Outcome::Refused;
  }
  // The search gets a status text of its own for a display failure. The enrollment uses the
  // capture worker's text.
  if (!show(run.image.data(), kRaWidth, kRaHeight)) {
    status(tr(enroll ? text::kShowFailed : text::kShowFailedSearch));
    return Outcome::NextPass;
  }
  status(format(tr(text::kCaptureOk).c_str(), static_cast<int>(ms)));
  return Outcome::Completed;
}

// Features are taken from the raw frame, not from the 8-bit image. A failed extraction or a failed
// EnrollFinger returns Rejected: the sample is not counted, and with the leave check on the finger
// must be lifted first. EnrollFinger adds to the template_ buffer that run_worker() cleared. It is
// told it has the first sample until one sample is accepted.
Controller::Outcome Controller::enroll_frame(Run& run, uint32_t ms) {
  if (const Outcome front = prepare_frame(run, ms); front != Outcome::Completed) return front;
  std::fill(run.features.begin(), run.features.end(), uint8_t{0});
  int feature_size = 0;
  int r = ExtractFinger(run.frame.data(), kRaWidth, kRaHeight, run.features.data(), &feature_size);
  if (r != 0) {
    status(format(tr(text::kExtractFailedEnroll).c_str(), r));
    return Outcome::Rejected;
  }
  r = EnrollFinger(run.features.data(), feature_size, kRaWidth, kRaHeight, template_.data(), &template_size_,
                   run.first_sample ? 1 : 0, nullptr);
  console(format("[%d].Enroll. ret=%d, nSize_MB=%d\n", run.sample, r, template_size_));
  if (r != 0) {
    status(format(tr(text::kEnrollFailed).c_str(), run.sample, r));
    return Outcome::Rejected;
  }
  // Each accepted sample keeps its display image under its sample number, from 1 to enroll_nums.
  // The result of the copy is not checked.
  copy_display(sample_file(run.finger, run.sample));
  run.first_sample = false;
  ++run.sample;
  // After the increment, run.sample - 1 is the number of accepted samples. With enroll_nums 8, the
  // eighth acceptance makes sample 9, and 8 < 8 fails, so the enrollment finishes. Every earlier
  // acceptance returns Accepted.
  if (run.sample - 1 < run.settings.enroll_nums) {
    status(format(tr(text::kEnrollOk).c_str(), static_cast<int>(ms), template_size_, run.sample));
    return Outcome::Accepted;
  }
  // Finished ends the loop whether or not the files could be written. finish_enrollment() reports
  // its own result.
  finish_enrollment(run, ms);
  return Outcome::Finished;
}

// The template reaches disk only here, after the last sample. Its length is clamped to the buffer,
// so a negative or oversized size from the library can neither underflow nor read past template_.
void Controller::finish_enrollment(Run& run, uint32_t ms) {
  const std::string mbx = template_file(run.finger);
  const std::size_t size = static_cast<std::size_t>(std::clamp(template_size_, 0, static_cast<int>(template_.size())));
  // If the template cannot be written, the flag stays cleared as run_worker() left it. Any partial
  // file is left to write_whole_file().
  if (!platform::write_whole_file(mbx, std::span<const uint8_t>(template_.data(), size))) {
    status(format(tr(text::kWriteFailed).c_str(), mbx.c_str()));
    return;
  }
  {
    // The flag is set in memory before write_flags(), because that call writes the whole flags_
    // array.
    std::lock_guard<std::mutex> lock(mutex_);
    flags_[run.finger - 1] = 1;
  }
  std::string failed;
  if (!write_flags(&failed)) {
    // Without its flag on disk the finger is not enrolled: its template goes too.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flags_[run.finger - 1] = 0;
    }
    std::error_code ec;
    fs::remove(mbx, ec);
    status(format(tr(text::kWriteFailed).c_str(), failed.c_str()));
    return;
  }
  status(format(tr(text::kEnrollFinished).c_str(), static_cast<int>(ms), run.finger));
}

// Fingers are tried from 1 up and the first acceptable score wins, so a lower-numbered finger is
// reported even when a later one would score higher.
std::optional<Controller::Hit> Controller::search(const Run& run, int feature_size) {
  for (int f = 1; f <= kFingers; ++f) {
    if (!enrolled(f)) continue;
    const std::string path = template_file(f);
    // No slot of another finger's template may stay behind a short file.
    std::fill(template_.begin(), template_.end(), uint8_t{0});
    template_size_ = 0;
    // A template that is a pipe or a device is passed over, never waited on.
    const std::optional<std::vector<uint8_t>> bytes = platform::read_file_bytes(path, template_.size() + 1);
    if (!bytes) continue;
    // Only a file of exactly the template's size is matched. A short file, or one cut at the size
    // plus one, is logged with its length and left untouched. A file that cannot be read is passed
    // over without a log line.
    if (bytes->size() != template_.size()) {
      console(format("Skip template %s: %d bytes.\n", path.c_str(), static_cast<int>(bytes->size())));
      continue;
    }
    std::copy(bytes->begin(), bytes->end(), template_.begin());
    template_size_ = static_cast<int>(bytes->size());
    // MatchFinger gets the template size by pointer and may change the buffer. On a hit, that
    // updated buffer is written back over the finger's file.
    const int score = MatchFinger(run.frame.data(), kRaWidth, kRaHeight, run.features.data(), feature_size,
                                  template_.data(), &template_size_);
    // Scores below kHitScore, and the bad-buffer code, move the search on to the next enrolled
    // finger.
    if (score < kHitScore || score == FPM_BAD_BUFFER) continue;
    Hit hit{f, score, {}};
    console(format(tr(text::kRewriteLine).c_str(), template_size_, path.c_str()));
    const std::size_t size = static_cast<std::size_t>(std::clamp(template_size_, 0, static_cast<int>(template_.size())));
    // A failed rewrite does not cancel the hit. The path is returned so that search_frame() can
    // report it after the match.
    if (!platform::write_whole_file(path, std::span<const uint8_t>(template_.data(), size))) hit.failed_write = path;
    return hit;
  }
  return std::nullopt;
}

// A failed extraction returns NextPass: no counter changes, no pause and no leave wait, and a once
// run goes on to the next capture.
Controller::Outcome Controller::search_frame(Run& run, uint32_t ms) {
  if (const Outcome front = prepare_frame(run, ms); front != Outcome::Completed) return front;
  std::fill(run.features.begin(), run.features.end(), uint8_t{0});
  int feature_size = 0;
  const int r = ExtractFinger(run.frame.data(), kRaWidth, kRaHeight, run.features.data(), &feature_size);
  if (r != 0) {
    status(format(tr(text::kExtractFailedSearch).c_str(), r));
    return Outcome::NextPass;
  }
  const std::optional<Hit> hit = search(run, feature_size);
  int matched, failed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hit) ++search_matched_;
    else ++search_failed_;
    matched = search_matched_;
    failed = search_failed_;
  }
  if (hit) {
    status(format(tr(text::kSearchOk).c_str(), static_cast<int>(ms), hit->finger, finger_name(hit->finger).c_str(),
                  hit->score));
    // The write error is posted after the match status, so it is the last status shown.
    if (!hit->failed_write.empty()) status(format(tr(text::kWriteFailed).c_str(), hit->failed_write.c_str()));
  } else {
    status(format(tr(text::kSearchFailed).c_str(), static_cast<int>(ms), -1));
  }
  // Names use the counts after the increment. The first hit on finger 3 saves
  // Search_OK_03_0001.bmp, and the first miss saves Search_Fail_0001.bmp.
  if (run.settings.save_imgs) {
    copy_display(hit ? format("%s/Search_OK_%02d_%04d.bmp", image_folder().c_str(), hit->finger, matched)
                     : format("%s/Search_Fail_%04d.bmp", image_folder().c_str(), failed));
  }
  // search_all_ counts every frame whose features were extracted, hit or miss. The counters line
  // is "all/matched": one hit followed by one miss shows "2/1".
  int all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all = ++search_all_;
  }
  if (events_.counters) events_.counters(format("%d/%d", all, matched));
  // Both a hit and a miss return Completed, so a once search ends at the first frame that got as
  // far as the search.
  return Outcome::Completed;
}

}  // namespace sensorbench
