/*
 * Turns a packed frame of 12-bit samples into an 8-bit grey frame. unpack12 spreads each three
 * bytes into two samples. ve5111a_levels picks the tenth largest and tenth smallest sample values
 * as the two ends and refuses frames whose ends lie under 200 apart. ve5111a_grey then maps every
 * sample between them inverted, so higher samples come out darker.
 */
#include <algorithm>
#include <array>

#include "imaging/imaging.h"

namespace imaging {
namespace {

constexpr int kListSize = 10;
constexpr int kMinSpread = 200;

// Ten samples in ascending order.
using Ten = std::array<int, kListSize>;

bool contains(const Ten& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Puts v into its place and lets the smallest entry go.
void enter_dropping_smallest(Ten& list, int v) {
  int i = 0;
  while (i + 1 < kListSize && list[i + 1] < v) {
    list[i] = list[i + 1];
    ++i;
  }
  list[i] = v;
}

// Puts v into its place and lets the largest entry go.
void enter_dropping_largest(Ten& list, int v) {
  int i = kListSize - 1;
  while (i > 0 && list[i - 1] > v) {
    list[i] = list[i - 1];
    --i;
  }
  list[i] = v;
}

}  // namespace

void unpack12(const uint8_t* packed, int samples, uint16_t* out) {
  for (int g = 0; g < samples / 2; ++g) {
    const uint8_t b0 = packed[3 * g], b1 = packed[3 * g + 1], b2 = packed[3 * g + 2];
    out[2 * g] = static_cast<uint16_t>((b0 << 4) | (b1 >> 4));
    out[2 * g + 1] = static_cast<uint16_t>(((b1 & 0x0F) << 8) | b2);
  }
}

std::optional<GreyLevels> ve5111a_levels(const uint16_t* s) {
  const int last_row = (kVeSide - 1) * kVeSide;
  Ten largest, smallest;
  // Both lists start as the sorted first ten samples of the last row. A value already listed is
  // never entered again, but repeats within this seed stay, so when no sample lies beyond the
  // seed, that end keeps the seed's value.
  std::copy(s + last_row, s + last_row + kListSize, largest.begin());
  std::sort(largest.begin(), largest.end());
  smallest = largest;
  for (int row = kVeSide - 1; row >= 0; --row) {
    for (int col = 0; col < kVeSide; ++col) {
      const int v = s[row * kVeSide + col];
      if (v > largest.front() && !contains(largest, v)) enter_dropping_smallest(largest, v);
      if (v < smallest.back() && !contains(smallest, v)) enter_dropping_largest(smallest, v);
    }
  }
  const GreyLevels levels{largest.front(), smallest.back()};
  if (levels.hi < levels.lo || levels.hi - levels.lo < kMinSpread) return std::nullopt;
  return levels;
}

bool ve5111a_grey(const uint8_t* packed, uint8_t* grey) {
  std::array<uint16_t, kVePixels> s;
  unpack12(packed, kVePixels, s.data());
  const auto levels = ve5111a_levels(s.data());
  if (!levels) return false;
  const int hi = levels->hi, lo = levels->lo;
  for (int i = 0; i < kVePixels; ++i) {
    const int v = s[i];
    // The ramp test's column 47 gives (3440 - 1880) * 255 / 3080 = 129 by integer division.
    grey[i] = v > hi ? 0 : v < lo ? 255 : static_cast<uint8_t>((hi - v) * 255 / (hi - lo));
  }
  return true;
}

}  // namespace imaging
