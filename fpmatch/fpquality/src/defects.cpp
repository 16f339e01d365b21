// Defective pixels of the difference image: the 9 x 9 box scan and the verdict on what it found.
#include <algorithm>
#include <cstdlib>

#include "fpquality/fpquality.h"
#include "quality.h"

namespace fpq {

namespace {

constexpr int kPaddedRows = kRows + 2 * kBorder;
constexpr int kPaddedColumns = kColumns + 2 * kBorder;

// Index of the row or column that a border position mirrors, without repeating the edge itself:
// -k is k, and size - 1 + k is size - 1 - k.
int mirrored(int i, int size)
{
    if (i < 0)
        return -i;
    if (i >= size)
        return 2 * (size - 1) - i;
    return i;
}

bool near_edge(int r, int c)
{
    return r < kBorder || r >= kRows - kBorder || c < kBorder || c >= kColumns - kBorder;
}

int box_mean(const uint16_t (&padded)[kPaddedRows][kPaddedColumns], int r, int c)
{
    int sum = 0;
    for (int y = r; y < r + kBox; ++y)
        for (int x = c; x < c + kBox; ++x)
            sum += padded[y][x];
    return sum / (kBox * kBox);
}

}  // namespace

DefectScan scan_defects(const uint16_t* difference, uint8_t* list)
{
    uint16_t image[kPixels];
    fp_readout_to_columns(difference, image, kRows);

    uint16_t padded[kPaddedRows][kPaddedColumns];
    for (int y = 0; y < kPaddedRows; ++y)
        for (int x = 0; x < kPaddedColumns; ++x)
            padded[y][x] = image[mirrored(y - kBorder, kRows) * kColumns + mirrored(x - kBorder, kColumns)];

    DefectScan scan;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const int pixel = image[r * kColumns + c];
            const int deviation = (box_mean(padded, r, c) - pixel) / kDeviationDivisor;  // toward zero
            if (std::abs(deviation) <= (near_edge(r, c) ? kEdgeLimit : kInnerLimit))
                continue;
            if (scan.count < kListEntries) {
                list[2 * scan.count] = static_cast<uint8_t>(c + 1);
                list[2 * scan.count + 1] = static_cast<uint8_t>(r + 1);
            }
            ++scan.count;
            ++scan.row_counts[r];
            ++scan.column_counts[c];
        }
        if (scan.count > kMaxDefects)
            break;
    }
    return scan;
}

namespace {

bool has_line(const DefectScan& scan)
{
    for (uint8_t n : scan.row_counts)
        if (n >= kLineDefects)
            return true;
    for (uint8_t n : scan.column_counts)
        if (n >= kLineDefects)
            return true;
    return false;
}

// Stable insertion sort of list entries by column: defects of one column keep their row order.
void sort_by_column(uint8_t* list, int entries)
{
    for (int i = 1; i < entries; ++i) {
        const uint8_t column = list[2 * i], row = list[2 * i + 1];
        int j = i;
        for (; j > 0 && list[2 * (j - 1)] > column; --j) {
            list[2 * j] = list[2 * (j - 1)];
            list[2 * j + 1] = list[2 * (j - 1) + 1];
        }
        list[2 * j] = column;
        list[2 * j + 1] = row;
    }
}

// Three consecutive entries (in column order) whose outer columns lie within the span and whose
// rows span at most as much.
bool has_cluster(const uint8_t* list, int entries)
{
    for (int i = 1; i + 1 < entries; ++i) {
        const int columns = list[2 * (i + 1)] - list[2 * (i - 1)];
        const int r0 = list[2 * (i - 1) + 1], r1 = list[2 * i + 1], r2 = list[2 * (i + 1) + 1];
        const int low = std::min({r0, r1, r2}), high = std::max({r0, r1, r2});
        if (columns <= kClusterSpan && high - low <= kClusterSpan)
            return true;
    }
    return false;
}

}  // namespace

uint16_t defect_verdict(const DefectScan& scan, uint8_t* list)
{
    if (scan.count == 0)
        return QJ_OK;
    if (scan.count > kMaxDefects)
        return QJ_TOO_MANY_DEFECTS;
    if (has_line(scan))
        return QJ_DEFECT_LINE;
    sort_by_column(list, scan.count);
    if (has_cluster(list, scan.count))
        return QJ_DEFECT_CLUSTER;
    return QJ_OK;
}

}  // namespace fpq
