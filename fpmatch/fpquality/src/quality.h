// The stages of FpQuality's two tests, and every constant they use.
#pragma once

#include <cstdint>

#include "fp_formats.h"

namespace fpq {

inline constexpr int kRows = FP_RA5131A_ROWS;
inline constexpr int kColumns = FP_RA5131A_COLUMNS;
inline constexpr int kPixels = FP_RA5131A_PIXELS;

// rud_get_adjustdata: three 8 x 8 windows at stored sample positions 24..31 of the unpacked frame.
inline constexpr int kWindowSize = 8;
inline constexpr int kWindowFirstSample = 24;
inline constexpr int kTopWindowRow = 4;
inline constexpr int kMiddleWindowRow = 32;
inline constexpr int kBottomWindowRow = 60;
inline constexpr int kWindowDivisor = 256;  // window sum -> level
inline constexpr int kLmt0Offset = 30;
inline constexpr int kLmt0Scale = 64;
inline constexpr int kRegisterTolerance = 50;  // |middle level - register level| that passes

// rud_finger_quality_judge.
inline constexpr uint32_t kLevelMin = 1500, kLevelMax = 3100;  // mean of the capture without block
inline constexpr uint32_t kMeanMin = 2500, kMeanMax = 4000;    // mean of the difference image
inline constexpr int kBorder = 4;                              // mirrored border of the box filter
inline constexpr int kBox = 2 * kBorder + 1;                   // 9 x 9 box
inline constexpr int kDeviationDivisor = 16;
inline constexpr int kEdgeLimit = 12;    // |deviation| above this: defect in the outer four rows/columns
inline constexpr int kInnerLimit = 8;    // ... and everywhere else
inline constexpr int kMaxDefects = 10;   // more: too many
inline constexpr int kLineDefects = 10;  // this many in one row or column: a line
inline constexpr int kClusterSpan = 12;  // columns and rows within which three defects are a cluster
inline constexpr int kListEntries = 64;

// True for the only capture size the tests work on (their arrays are sized for it).
inline bool size_accepted(uint16_t rows, uint16_t columns) { return rows == kRows && columns == kColumns; }

// Mean of the eight middle register samples: sorted, lowest and highest dropped, sum / 8.
uint16_t middle_mean(const uint16_t samples[FP_REGISTER_SAMPLES]);

// Integer mean of an unpacked frame (kPixels samples).
uint32_t frame_mean(const uint16_t* samples);

// Level of the 8 x 8 window of stored positions 24..31 in rows first_row .. first_row + 7.
uint16_t window_level(const uint16_t* samples, int first_row);

// LMT0 from the three window levels; 0 when their mean is below the offset.
uint16_t first_threshold(uint16_t top, uint16_t middle, uint16_t bottom);

// Register level that a middle window level is compared with.
int register_level(uint16_t middle_mean);

// LMT1 := a - 0.3 x (a - b), to the nearest integer with halves going to the even one.
uint16_t second_threshold(uint16_t a, uint16_t b);

// What the defect scan found.
struct DefectScan {
    uint16_t count = 0;
    uint8_t row_counts[kRows] = {};
    uint8_t column_counts[kColumns] = {};
};

// Scans the difference image (stored order) for defective pixels and lists the first 64 of them
// in `list` as (column + 1, row + 1).
DefectScan scan_defects(const uint16_t* difference, uint8_t* list);

// The verdict on a scan; may sort the listed entries by column.
uint16_t defect_verdict(const DefectScan& scan, uint8_t* list);

}  // namespace fpq
