// Comparison of a probe feature set with one template slot: pairing, rotation and shift voting,
// agreement count and grade.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fpm {

// Keypoint records decoded from a feature buffer or a slot: count x record shorts values.
struct Records {
    std::vector<int16_t> values;
    uint32_t shorts = 20;
    int16_t at(uint32_t record, uint32_t field) const { return values[record * shorts + field]; }
    int16_t& at(uint32_t record, uint32_t field) { return values[record * shorts + field]; }
    uint32_t size() const { return static_cast<uint32_t>(values.size() / shorts); }
};

// Decodes `count` records of config().record_shorts shorts starting at short `first_short`.
// 0, or `error` when the work record cannot be allocated.
int decode_records(const uint8_t* bytes, std::size_t first_short, uint32_t count, Records& out, int error);

struct Pair {
    int32_t probe, slot, distance;
};

struct CompareResult {
    int error = 0;  // 0, or the error number of a failed allocation (grade 0)
    uint8_t grade = 0;
    int32_t shift_x = 0, shift_y = 0;
};

// Compares the probe (P = probe.size() records, Pa kind-64) with the slot (S = slot.size(),
// Sa kind-64). Pa and Sa are taken within 0..P and 0..S.
CompareResult compare(const Records& probe, int32_t probe_kind64, const Records& slot, int32_t slot_kind64);

// Pairs of same-kind records by descriptor distance with the ratio test, in slot order.
// 0 or an error number.
int pair_records(const Records& probe, uint32_t pa, const Records& slot, uint32_t sa, std::vector<Pair>& pairs);

// Voting over a pair list (standard, or with the distance test for type 41).
CompareResult vote(const Records& probe, const Records& slot, const std::vector<Pair>& pairs);

// Grade of an agreement count under the standard voting.
uint8_t grade_for_count(int count);

// Rotates records about the padded image's centre by `angle` degrees. 0 or an error number.
int rotate_records(const Records& records, int angle, Records& out);

}  // namespace fpm
