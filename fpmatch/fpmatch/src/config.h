// FpConfig: the one process-wide configuration of FpMatch, its sensor-type table, the tuned
// constants of the algorithm, the lookup tables and the work-buffer allocator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace fpm {

// ---- Constants of the algorithm (every tuned number lives here) ----------------------------
namespace tuning {
inline constexpr int kGradeThreshold = 20;        // a grade above it is a match
inline constexpr int kLaplacianThreshold = 200;   // blob-sign threshold of the detector
inline constexpr int kFlipThreshold = 700;        // orientation flip threshold of the descriptor
inline constexpr int kMinRecords = 30;            // fewest records ExtractFinger accepts
inline constexpr int kStretchSaturated = 4030;    // stretched conversion: values above are saturated
inline constexpr uint32_t kStretchScale = 400000000;  // K = scale / variance
inline constexpr int kStretchOffset = 204800;     // grey 128 in the 16x scaled output
inline constexpr uint32_t kDescriptorScale = 640000000;
inline constexpr int kDescriptorOffset = 128000;  // descriptor mean 128 (x 1000)
inline constexpr int kDescriptorMinVariance = 81;
inline constexpr int kPairInitialDistance = 9000000;
inline constexpr int kPairMaxDistance = 25450;       // types 31, 41
inline constexpr int kPairMaxDistanceWide = 29450;   // types 11, 12
inline constexpr int kPairPrefilterWide = 69;        // types 11, 12: shorts 4 and 5
inline constexpr int kVoteWindow = 7;
inline constexpr int kVoteTolerance = 3;
inline constexpr int kShiftOffset = 180;
inline constexpr int kDistanceTestMeanLimit = 1400;  // type 41 voting
inline constexpr int kDistanceTestMinLimit = 800;
inline constexpr int kDistanceTestGoodCount = 6;
inline constexpr int kDuplicateGrade = 30;           // duplicate search and learning: grade above
inline constexpr int kLearnReplaceGrade = 40;        // learning case a: grade above
inline constexpr int kLearnCoverage = 70;            // learning: coverage above
inline constexpr int kShiftCap = 100;                // distance table: shifts capped here
inline constexpr int kMinSlotRecords = 3;            // a slot is compared from this many records
inline constexpr int kMinDuplicateProbe = 3;         // probe records needed by search and match
inline constexpr int kMinSlotWriterRecords = 30;     // the slot writer needs more than 29 records
}  // namespace tuning

// ---- Sensor types --------------------------------------------------------------------------
struct SensorTypeEntry {
    uint8_t type;
    uint32_t rows, columns;
    uint8_t border;
    uint32_t max_keypoints, record_shorts;
    int32_t move_divisor;
    uint8_t bonus_base;
    int32_t detector_factor;
    uint8_t min_pairs;  // 0: left as it is
};

// Entry of a type as rud_fps_set_version stores it (32 -> 31, unknown -> 12).
const SensorTypeEntry& sensor_type_entry(int requested_type);

inline bool is_ra5131a_family(uint8_t type) { return type == 31 || type == 41; }
inline bool is_wide_record_type(uint8_t type) { return type == 11 || type == 12; }

// ---- The configuration ---------------------------------------------------------------------
inline constexpr std::size_t kPathBytes = 100;
inline constexpr uint16_t kBuiltInImageKey = 0x0000;

struct FpConfig {
    uint8_t sensor_type = 31;
    uint32_t rows = 72, columns = 64, pixels = 4608;
    uint8_t border = 3;
    uint32_t padded_rows = 78, padded_columns = 70, padded_pixels = 5460;
    uint32_t max_keypoints = 128;
    uint32_t record_shorts = 20;
    uint8_t min_pairs = 7;
    uint8_t grade_threshold = tuning::kGradeThreshold;
    uint8_t templates_per_finger = 99;
    uint8_t max_fingers = 5;
    uint8_t enroll_count = 8;
    uint8_t same_position = 0;
    int32_t coverage_threshold = 50;
    uint8_t shift_limit_x = 20, shift_limit_y = 20;
    uint8_t cut_method = 0;
    uint16_t image_key = kBuiltInImageKey;
    int32_t move_divisor = 5;
    uint8_t bonus_base = 40;
    int32_t detector_factor = 6;
    int32_t laplacian_threshold = tuning::kLaplacianThreshold;
    int32_t flip_threshold = tuning::kFlipThreshold;
    std::array<uint16_t, 16> edge_gains = {1258, 1116, 1059, 1034, 1044, 1078, 1146, 1317,
                                           1255, 1105, 1052, 1032, 1037, 1062, 1120, 1282};
    // Stored frames, each holding the pixel count in force when it was stored (its size).
    std::vector<uint16_t> background;
    std::vector<uint16_t> gain_frame;
    bool has_background = false, has_gain_frame = false;
    std::vector<uint16_t> defects;
    uint16_t defect_count = 0;
    std::array<std::array<char, kPathBytes>, 3> paths = {{{"minutiae.txt"}, {"fps_database.txt"}, {"db_bak.txt"}}};
    uint8_t coverage_result = 0;
    int32_t last_error = 0;
};

FpConfig& config();

// ---- Lookup tables -------------------------------------------------------------------------
inline constexpr int kAtanSize = 2049;    // A[i] = atan(i / 2048) * 16384 / pi
inline constexpr int kCosSize = 16385;    // C[i] = 16384 * cos(2 pi i / 16384)
struct Tables {
    std::array<int32_t, kAtanSize> atan;
    std::array<int32_t, kCosSize> cos;
    int32_t sine(int i) const { return i - 4096 < 0 ? cos[i + 12288] : cos[i - 4096]; }
};
const Tables& tables();

// ---- Errors and work buffers ---------------------------------------------------------------
// An operation that fails leaves its error number here and returns it.
inline int fail(int error)
{
    config().last_error = error;
    return error;
}

// Allocation of a per-call work buffer; `error` is the number reported when it fails. Tests can
// make the next allocation with a given number fail.
bool allocation_refused(int error);

template <typename T>
class Buffer {
public:
    Buffer(std::size_t count, int error)
    {
        if (!allocation_refused(error))
            data_.reset(new (std::nothrow) T[count]());
    }
    explicit operator bool() const { return data_ != nullptr; }
    T* get() { return data_.get(); }
    const T* get() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
};

// Sizes a work vector; false (nothing allocated) when the allocation fails.
template <typename Vector>
bool allocate(Vector& v, std::size_t count, int error)
{
    if (allocation_refused(error))
        return false;
    try {
        v.assign(count, typename Vector::value_type{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Integer square root by Newton steps from 1, stopping when a step moves by at most 1.
uint32_t newton_sqrt(uint32_t k);

}  // namespace fpm
