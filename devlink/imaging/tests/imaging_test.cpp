/*
 * Tests the imaging calls against hand-built inputs: packed 12-bit frames made by pack12 and
 * ve_frame, grey images with known block statistics, BMP files written and read in a per-process
 * temporary folder, and the running program's own path. The expected numbers follow from the
 * formulas of the calls under test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "imaging/imaging.h"

using namespace imaging;

namespace {

// Packs 12-bit samples two in three bytes.
std::vector<uint8_t> pack12(const std::vector<uint16_t>& s) {
  std::vector<uint8_t> out;
  // Takes samples in pairs; a last odd sample is dropped, as unpack12 also ignores it.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(s[i] >> 4));
    out.push_back(static_cast<uint8_t>(((s[i] & 0x0F) << 4) | (s[i + 1] >> 8)));
    out.push_back(static_cast<uint8_t>(s[i + 1] & 0xFF));
  }
  return out;
}

std::vector<uint16_t> ve_frame(uint16_t (*sample)(int row, int col)) {
  std::vector<uint16_t> s(kVePixels);
  for (int r = 0; r < kVeSide; ++r)
    for (int c = 0; c < kVeSide; ++c) s[r * kVeSide + c] = sample(r, c);
  return s;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

uint32_t u32_at(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class TempDir : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    // The process id keeps test binaries running at the same time out of each other's folders;
    // TearDown removes the folder with everything in it.
    dir = std::filesystem::temp_directory_path() / ("fp_imaging_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const char* name) { return (dir / name).string(); }
};

}  // namespace

TEST(Unpack12, TwoSamplesInThreeBytes) {
  const uint8_t packed[6] = {0xAB, 0xCD, 0xEF, 0x00, 0x1F, 0xFF};
  uint16_t s[4];
  unpack12(packed, 4, s);
  EXPECT_EQ(s[0], 0xABC);
  EXPECT_EQ(s[1], 0xDEF);
  EXPECT_EQ(s[2], 0x001);
  EXPECT_EQ(s[3], 0xFFF);
}

TEST(Ve5111a, ColumnRampScalesInvertedBetweenTheTenthValues) {
  // Every row runs 0, 40, 80 and so on by column, so column 86 (3440) is tenth from the top and
  // column 9 (360) tenth from the bottom, 3080 apart.
  const auto s = ve_frame([](int, int c) { return static_cast<uint16_t>(40 * c); });
  const auto levels = ve5111a_levels(s.data());
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->hi, 3440);
  EXPECT_EQ(levels->lo, 360);

  const auto packed = pack12(s);
  ASSERT_EQ(packed.size(), static_cast<std::size_t>(kVeFrameSize));
  std::vector<uint8_t> grey(kVePixels);
  ASSERT_TRUE(ve5111a_grey(packed.data(), grey.data()));
  const struct {
    int col;
    // Columns up to 9 reach 255 and columns from 86 reach 0; column 85 gives 40 * 255 / 3080 = 3
    // by integer division.
    int grey;
  } cases[] = {{0, 255}, {8, 255}, {9, 255}, {47, 129}, {85, 3}, {86, 0}, {95, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(grey[c.col], c.grey) << "column " << c.col;
    EXPECT_EQ(grey[50 * kVeSide + c.col], c.grey) << "row 50, column " << c.col;
  }
}

TEST(Ve5111a, TheTenthLargestIsTakenAmongDistinctValues) {
  // Row 0 holds twenty samples of 500 and nine larger distinct values; everything else is 100.
  const auto s = ve_frame([](int r, int c) -> uint16_t {
    if (r != 0) return 100;
    if (c < 20) return 500;
    if (c < 29) return static_cast<uint16_t>(501 + (c - 20));
    return 100;
  });
  const auto levels = ve5111a_levels(s.data());
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->hi, 500);
  EXPECT_EQ(levels->lo, 100);
}

TEST(Ve5111a, FlatFramesAreRefused) {
  std::vector<uint8_t> grey(kVePixels, 0xEE);
  const auto equal = pack12(std::vector<uint16_t>(kVePixels, 2000));
  EXPECT_FALSE(ve5111a_grey(equal.data(), grey.data()));
  // The tenth values must lie at least 200 apart: 1200 against 1000 passes, 1199 does not.
  for (const int top : {1200, 1199}) {
    // The last row holds 1100, so the ten values above it fill the largest list and 991..1000 fill
    // the smallest, giving hi = top and lo = 1000.
    std::vector<uint16_t> s(kVePixels, 1100);
    for (int c = 0; c < 10; ++c) {
      s[c] = static_cast<uint16_t>(top + c);
      s[10 + c] = static_cast<uint16_t>(991 + c);
    }
    const auto levels = ve5111a_levels(s.data());
    EXPECT_EQ(levels.has_value(), top == 1200) << top;
    if (levels) {
      EXPECT_EQ(levels->hi - levels->lo, 200);
    }
  }
  EXPECT_EQ(grey[0], 0xEE);
}

TEST(JudgeFinger, UniformImagesHaveNoTexture) {
  // 96 / 10 gives 9 by 9 blocks. A flat block has spread 10, so none is textured, and its mean 128
  // is not below 128 + 0. With minBlocks 101, above the 100 blocks, the textured count comes back,
  // or 1 for none.
  std::vector<uint8_t> image(96 * 96, 128);
  uint8_t range = 7, dark = 9;
  EXPECT_EQ(judge_finger(96, 96, image.data(), &range, &dark, 101), 1);
  EXPECT_EQ(range, 7);
  EXPECT_EQ(dark, 9);
}

TEST(JudgeFinger, CheckerboardIsTexturedEverywhere) {
  std::vector<uint8_t> image(96 * 96);
  // Each block has high 255, low 0 and a mean of 125 or 129, by the block's starting parity, which
  // lies above the dark bound 0 + 51 * 2 = 102.
  for (int i = 0; i < 96 * 96; ++i) image[i] = ((i / 96 + i % 96) % 2) ? 255 : 0;
  uint8_t range = 0, dark = 0;
  EXPECT_EQ(judge_finger(96, 96, image.data(), &range, &dark, 101), 100);
  EXPECT_EQ(judge_finger(96, 96, image.data(), &range, &dark, 50), 0);
  EXPECT_EQ(range, 0);
  EXPECT_EQ(dark, 0);
}

TEST(JudgeFinger, CountersAddForNarrowTextureAndDarkBlocks) {
  // 100/146 checkerboard: textured (spread 142) with a range of 46, below 48.
  std::vector<uint8_t> narrow(96 * 96);
  // The mean is 122 or 123 against the dark bound 100 + (46 / 5) * 2 = 118, so no block is dark,
  // while each adds one to range.
  for (int i = 0; i < 96 * 96; ++i) narrow[i] = ((i / 96 + i % 96) % 2) ? 146 : 100;
  uint8_t range = 5, dark = 0;
  EXPECT_EQ(judge_finger(96, 96, narrow.data(), &range, &dark, 101), 100);
  EXPECT_EQ(range, 105);
  EXPECT_EQ(dark, 0);

  // Left half dark with every tenth pixel white: textured and dark; right half flat and light.
  std::vector<uint8_t> half(96 * 96, 200);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 45; ++x) half[y * 96 + x] = (x % 10 == 0) ? 255 : 20;
  range = dark = 0;
  // Passing null for one counter in turn shows that it is skipped while the textured count and the
  // other counter still stand.
  EXPECT_EQ(judge_finger(96, 96, half.data(), &range, nullptr, 101), 50);
  EXPECT_EQ(judge_finger(96, 96, half.data(), nullptr, &dark, 101), 50);
  EXPECT_EQ(range, 0);
  EXPECT_EQ(dark, 50);
}

TEST(JudgeFinger, ImagesTooSmallForTheBlocksAreRefused) {
  std::vector<uint8_t> image(100, 0);
  uint8_t range = 3, dark = 4;
  const struct {
    int w, h;
    const uint8_t* image;
  } cases[] = {{9, 10, image.data()}, {10, 9, image.data()}, {0, 0, image.data()}, {96, 96, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(judge_finger(c.w, c.h, c.image, &range, &dark, 1), 1) << c.w << "x" << c.h;
  }
  EXPECT_EQ(range, 3);
  EXPECT_EQ(dark, 4);
  // Blocks are one pixel here, so t is 0 and no level above 10 is filled. high stays at
  // kHighFloor, and the dark bound 4 lies above the mean 0.
  EXPECT_EQ(judge_finger(10, 10, image.data(), &range, &dark, 101), 1);  // the smallest that works
  EXPECT_EQ(dark, 4 + 100);  // a black image: every block is dark
}

TEST_F(TempDir, BmpWriterLaysOutTheHeaderPaletteAndRowsBottomUp) {
  std::vector<uint8_t> image(64 * 72);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 64);
  const std::string path = file("t.bmp");
  ASSERT_EQ(bmp8_write(path.c_str(), image.data(), 64, 72), 0);
  const auto f = read_file(path);
  // 54 bytes of headers and 256 four-byte palette entries make 1078. A width of 64 is a multiple
  // of four, so rows need no padding and the pixels take 64 * 72 = 4608 bytes.
  ASSERT_EQ(f.size(), 1078u + 4608u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(u32_at(f, 2), 0u);    // file size left 0
  EXPECT_EQ(u32_at(f, 6), 0u);    // reserved
  EXPECT_EQ(u32_at(f, 10), 1078u);
  EXPECT_EQ(u32_at(f, 14), 40u);
  EXPECT_EQ(u32_at(f, 18), 64u);
  EXPECT_EQ(u32_at(f, 22), 72u);
  EXPECT_EQ(f[26] | f[27] << 8, 1);  // planes
  EXPECT_EQ(f[28] | f[29] << 8, 8);  // bits per pixel
  for (std::size_t at = 30; at < 54; ++at) EXPECT_EQ(f[at], 0) << "offset " << at;
  // The checked palette entries 0, 1 and 255 each hold their index three times, then 0.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 58), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 58, f.begin() + 62), (std::vector<uint8_t>{1, 1, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1074, f.begin() + 1078), (std::vector<uint8_t>{255, 255, 255, 0}));
  EXPECT_TRUE(std::equal(f.begin() + 1078, f.begin() + 1078 + 64, image.begin() + 71 * 64));  // last row first
  EXPECT_TRUE(std::equal(f.end() - 64, f.end(), image.begin()));

  std::vector<uint8_t> back(64 * 72, 0);
  int w = 0, h = 0;
  ASSERT_EQ(bmp8_read(path.c_str(), back.data(), &w, &h, 65536), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 72);
  EXPECT_EQ(back, image);
  EXPECT_EQ(bmp8_read(path.c_str(), back.data(), nullptr, nullptr, 65536), 0);
}

TEST_F(TempDir, BmpWriterRefusesAndCleansUp) {
  const uint8_t px[4] = {};
  EXPECT_EQ(bmp8_write(file("no/such/folder.bmp").c_str(), px, 2, 2), 1);
  EXPECT_EQ(bmp8_write(file("a.bmp").c_str(), nullptr, 2, 2), 1);
  EXPECT_EQ(bmp8_write(file("a.bmp").c_str(), px, 0, 2), 1);
  EXPECT_EQ(bmp8_write(file("a.bmp").c_str(), px, 2, -2), 1);
  EXPECT_FALSE(std::filesystem::exists(file("a.bmp")));

  // A file that cannot grow past 2000 bytes: the write fails and leaves nothing.
  std::vector<uint8_t> image(64 * 72, 1);
  {
    const testsupport::FileSizeLimit limit(2000);
    // 2000 bytes is less than the 1078 + 4608 = 5686 this picture needs.
    EXPECT_EQ(bmp8_write(file("big.bmp").c_str(), image.data(), 64, 72), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(file("big.bmp")));
}

// A picture whose write fails leaves the picture written before at that path whole.
TEST_F(TempDir, FailedBmpWriteKeepsTheOldPicture) {
  const std::string path = file("shown.bmp");
  const std::vector<uint8_t> small(8 * 8, 0x33);
  ASSERT_EQ(bmp8_write(path.c_str(), small.data(), 8, 8), 0);
  const std::vector<uint8_t> old = read_file(path);
  const std::vector<uint8_t> large(64 * 72, 0x77);
  {
    const testsupport::FileSizeLimit limit(2000);
    EXPECT_EQ(bmp8_write(path.c_str(), large.data(), 64, 72), 1);
  }
  EXPECT_EQ(read_file(path), old);
}

TEST_F(TempDir, BmpReaderRefusesOtherLayoutsWithoutWriting) {
  std::vector<uint8_t> image(4 * 3, 0x42);
  const std::string good = file("good.bmp");
  ASSERT_EQ(bmp8_write(good.c_str(), image.data(), 4, 3), 0);
  const auto bytes = read_file(good);
  // Returns a copy of the good file with a little-endian word put at the given offset.
  auto with_u32 = [&](std::size_t at, uint32_t v) {
    auto b = bytes;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  // Offsets 10, 14, 18, 22 and 28 hold the pixel offset, header size, width, height and bits per
  // pixel. A height of 0x40000000 times the width 4 is 2^32, which wraps to 0 in 32 bits;
  // max_pixels 11 is one below 4 * 3.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    int max_pixels;
  } cases[] = {
      {"pixel offset 54", with_u32(10, 54), 65536},
      {"header size 12", with_u32(14, 12), 65536},
      {"24 bits per pixel", with_u32(28, 24), 65536},
      {"width 0", with_u32(18, 0), 65536},
      {"negative height (top-down)", with_u32(22, static_cast<uint32_t>(-3)), 65536},
      {"more pixels than allowed", bytes, 11},
      {"huge sizes whose product wraps", with_u32(22, 0x40000000), 65536},
      {"one pixel short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), 65536},
      {"header only, cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000), 65536},
  };
  for (const auto& c : cases) {
    const std::string path = file("bad.bmp");
    write_file(path, c.file);
    std::vector<uint8_t> data(16, 0xEE);
    int w = -1, h = -1;
    EXPECT_EQ(bmp8_read(path.c_str(), data.data(), &w, &h, c.max_pixels), 1) << c.what;
    // A refused read writes neither pixels nor sizes: the 16-byte buffer keeps its 0xEE fill and w
    // stays -1.
    EXPECT_EQ(data, std::vector<uint8_t>(16, 0xEE)) << c.what;
    EXPECT_EQ(w, -1) << c.what;
  }
  std::vector<uint8_t> data(12);
  EXPECT_EQ(bmp8_read(file("missing.bmp").c_str(), data.data(), nullptr, nullptr, 65536), 1);
  EXPECT_EQ(bmp8_read(good.c_str(), data.data(), nullptr, nullptr, 12), 0);  // exactly the maximum
}

// A picture named by the user may be a pipe that nobody writes or a device: it is refused at once,
// not waited on (the alarm ends a test that waits).
TEST_F(TempDir, BmpReaderRefusesAPipeOrDeviceWithoutWaiting) {
  const std::string fifo = file("lonely.bmp");
  // Nothing opens the pipe for writing, so opening it for reading would block.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    std::vector<uint8_t> data(16, 0xEE);
    int w = -1;
    // The default action of SIGALRM ends the process, so a read that waits stops the run after 10
    // seconds; alarm(0) cancels it once the call returns.
    alarm(10);
    EXPECT_EQ(bmp8_read(path.c_str(), data.data(), &w, nullptr, 65536), 1) << path;
    alarm(0);
    EXPECT_EQ(data, std::vector<uint8_t>(16, 0xEE)) << path;
    EXPECT_EQ(w, -1) << path;
  }
}

TEST(ProgramPath, KindsOfTheRunningProgram) {
  // Zero-filled, because readlink does not end what it stores with a NUL.
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string full = exe;
  char out[260];
  ASSERT_EQ(program_path(out, 0, sizeof out), 0);
  // A 260-byte buffer holds at most 259 characters and the NUL.
  EXPECT_EQ(std::string(out), full.substr(0, 259));
  ASSERT_EQ(program_path(out, 1, sizeof out), 0);
  EXPECT_EQ(std::string(out), "fp_imaging_tests");
  ASSERT_EQ(program_path(out, 2, sizeof out), 0);
  // The folder comes without its trailing slash.
  EXPECT_EQ(std::string(out), full.substr(0, full.rfind('/')));
  EXPECT_EQ(program_path(out, 3, sizeof out), 1);
  EXPECT_EQ(program_path(out, -1, sizeof out), 1);
  EXPECT_EQ(program_path(nullptr, 0, sizeof out), 1);
  char small[5];
  // A 5-byte buffer cuts the path to its first four characters.
  ASSERT_EQ(program_path(small, 0, sizeof small), 0);
  EXPECT_EQ(std::string(small), full.substr(0, 4));
}
