/*
 * Wraps FpMatch for the engine. Enrolling or matching first copies the sample's finger frame, then
 * re-runs the set-up with the sample's own empty-sensor frame, then extracts features into a
 * 12,000-byte buffer and hands them to EnrollFinger or MatchFinger. The set-up is global FpMatch
 * state, so finger_down sees whatever the last init_alg left in force. Merges are counted in one
 * process-wide counter that each first sample of an enrollment resets.
 */
#include "alg_glue.h"

#include <cstring>
#include <vector>

#include "engine_log.h"
#include "fp_formats.h"
#include "fpmatch/fpmatch.h"
#include "wbfplug/wbf_ioctl.h"

namespace wbfplug {
namespace {

// Capacity handed to ExtractFinger through feature_size, whose value afterwards is what gets
// logged and passed on as the feature size.
constexpr int kFeatureBufferSize = 12000;

// Process-wide, as the service loads the engine once: merges attempted in the enrollment under
// way.
int merge_counter = 0;

}  // namespace

void init_alg(const uint8_t* adjust_image)
{
    ALG_LOG("----J_InitAlg---- Img[0~3]={%02X,%02X,%02X,%02X}", adjust_image[0], adjust_image[1], adjust_image[2],
            adjust_image[3]);
    rud_fps_saveadjust(adjust_image);
    // Built once, on the first call, and reused: FP_RAW_IMAGE_BYTES bytes of 0xFF passed as the
    // second adjust image.
    static const std::vector<uint8_t> no_gain(FP_RAW_IMAGE_BYTES, 0xFF);
    rud_fps_saveadjust2(no_gain.data(), 0, nullptr);
    rud_fps_set_template(10, 15, 99, 0);
    rud_fps_set_sensor_area(50, 60, 50, 60, 20, 25, 0);
    ALG_LOG("----J_InitAlg---- Adjust");
}

bool usable_frame(const uint8_t* sample)
{
    init_alg(sample + FP_SENSOR_SAMPLE_ADJUST_OFFSET);
    const int coverage = JudgeFinger(kWidth, kHeight, sample + FP_SENSOR_SAMPLE_FRAME_OFFSET);
    ALG_LOG("----MyDetectValidData-- ret=%d%%", coverage);
    // Strictly above the threshold: coverage 80 passes, 79 fails.
    return coverage > kUsableCoverage;
}

int finger_down(const uint8_t* sample)
{
    return JudgeFinger(kWidth, kHeight, sample + FP_SENSOR_SAMPLE_FRAME_OFFSET);
}

int enroll_sample(const uint8_t* sample, uint8_t* templ, int* template_size, uint64_t sample_count)
{
    // A first sample (count 0) restarts the counter. A later one is refused with
    // kResultMergeLimit, before any FpMatch call, once 123 merges were attempted.
    if (sample_count == 0)
        merge_counter = 0;
    else if (merge_counter >= WBF_MERGE_ATTEMPTS)
        return kResultMergeLimit;
    std::vector<uint8_t> frame(sample, sample + FP_RAW_IMAGE_BYTES);
    init_alg(sample + FP_SENSOR_SAMPLE_ADJUST_OFFSET);
    std::vector<uint8_t> features(kFeatureBufferSize, 0);
    int feature_size = kFeatureBufferSize;
    int result = ExtractFinger(frame.data(), kWidth, kHeight, features.data(), &feature_size);
    ALG_LOG("----[Enroll]ExtractFinger. ret=%d, cbChar=%d, cbMb_Old=%d ", result, feature_size, *template_size);
    if (result != 0)
        return result;
    int work = 0;
    result = EnrollFinger(features.data(), feature_size, kWidth, kHeight, templ, template_size, sample_count == 0,
                          &work);
    // Counted whatever EnrollFinger answered, but not when extraction failed, so only attempted
    // merges use up the limit.
    ++merge_counter;
    ALG_LOG("----EnrollFinger. ret=%d, cnt=%d, validMbLen=%d, nEnlNum=%d", result, merge_counter, *template_size,
            static_cast<int>(sample_count + 1));
    return result;
}

int match_sample(const uint8_t* sample, uint8_t* templ, int template_size)
{
    ALG_LOG("----Enter Match. newImg=0x%08X,MB=0x%08X, nMBSize=%d", lo(sample), lo(templ), template_size);
    std::vector<uint8_t> frame(sample, sample + FP_RAW_IMAGE_BYTES);
    init_alg(sample + FP_SENSOR_SAMPLE_ADJUST_OFFSET);
    std::vector<uint8_t> features(kFeatureBufferSize, 0);
    int feature_size = kFeatureBufferSize;
    const int extracted = ExtractFinger(frame.data(), kWidth, kHeight, features.data(), &feature_size);
    ALG_LOG("----[Match]ExtractFinger. ret=%d, cbChar=%d, cbMb_Old=%d", extracted, feature_size, template_size);
    // An extraction failure scores 0, below any match threshold.
    if (extracted != 0)
        return 0;
    int new_size = template_size;
    const int score = MatchFinger(frame.data(), kWidth, kHeight, features.data(), feature_size, templ, &new_size);
    ALG_LOG("----[Match]MatchFinger. nScroe=%d, cbMb_New=%d", score, new_size);
    // Scores above 100 become 0: 101 reads as no match, while 100 stays 100.
    return score > 100 ? 0 : score;
}

}  // namespace wbfplug
