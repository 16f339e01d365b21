/*
 * Judges how much of a grey image carries texture by cutting it into a 10 by 10 grid of blocks,
 * each w/10 by h/10 pixels, so pixels past the last whole block are never read. block_stats gives
 * each block its mean, the levels that cut off 5 % from either end of its histogram, and a spread
 * from its variance. judge_finger counts the blocks whose spread passes kTexturedSpread and adds
 * to the caller's two counters, which are never reset here.
 */
#include <array>

#include "imaging/imaging.h"

namespace imaging {
namespace {

constexpr int kBlocksPerSide = 10;
constexpr int kBlocks = kBlocksPerSide * kBlocksPerSide;
constexpr int kTexturedSpread = 128;
constexpr int kFlatRange = 48;
constexpr int kHighFloor = 10;  // `high` when the top 5 % never fill before level 11

struct BlockStats {
  int mean;
  int high;  // level where the count from 255 downwards first exceeds 5 %
  int low;   // level where the count from 0 upwards first exceeds 5 %
  int spread;
};

BlockStats block_stats(const uint8_t* image, int w, int x0, int y0, int bw, int bh) {
  const int n = bw * bh;
  std::array<int, 256> histogram{};
  int sum = 0;
  for (int y = y0; y < y0 + bh; ++y) {
    for (int x = x0; x < x0 + bw; ++x) {
      const uint8_t p = image[y * w + x];
      sum += p;
      ++histogram[p];
    }
  }
  BlockStats s{sum / n, kHighFloor, 0, 0};
  const int t = n * 5 / 100;
  for (int level = 255, count = 0; level > kHighFloor; --level) {
    count += histogram[level];
    if (count > t) {
      s.high = level;
      break;
    }
  }
  for (int level = 0, count = 0; level < 256; ++level) {
    count += histogram[level];
    if (count > t) {
      s.low = level;
      break;
    }
  }
  long long squares = 0;
  for (int y = y0; y < y0 + bh; ++y) {
    for (int x = x0; x < x0 + bw; ++x) {
      const int d = image[y * w + x] - s.mean;
      squares += d * d;
    }
  }
  // Spread is variance / 4 + 10: a 100/146 checkerboard has variance 529, so 132 + 10 = 142, above
  // kTexturedSpread.
  s.spread = static_cast<int>(squares / n / 4 + 10);
  return s;
}

}  // namespace

int judge_finger(int w, int h, const uint8_t* image, uint8_t* rangeCount, uint8_t* darkCount, int minBlocks) {
  if (!image || w < kBlocksPerSide || h < kBlocksPerSide) return 1;
  const int bw = w / kBlocksPerSide;
  const int bh = h / kBlocksPerSide;
  int textured = 0;
  for (int k = 0; k < kBlocks; ++k) {
    const BlockStats s = block_stats(image, w, (k % kBlocksPerSide) * bw, (k / kBlocksPerSide) * bh, bw, bh);
    const bool is_textured = s.spread > kTexturedSpread;
    if (is_textured) {
      ++textured;
      if (s.high - s.low < kFlatRange && rangeCount) ++*rangeCount;
    }
    // A black block gives high 10 (the floor), low 0 and mean 0, which is below 0 + (10 / 5) * 2 =
    // 4, so it counts as dark.
    if (darkCount && s.mean < s.low + ((s.high - s.low) / 5) * 2) ++*darkCount;
  }
  if (textured >= minBlocks) return 0;
  return textured > 0 ? textured : 1;
}

}  // namespace imaging
