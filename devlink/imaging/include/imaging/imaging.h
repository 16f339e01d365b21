// Image work shared by DevLink's and SensorLink's sensor calls: the VE5111A grey scaling, the
// block texture test, 8-bit grey BMP files and the program's own path.
#pragma once

#include <cstdint>
#include <optional>

namespace imaging {

// ---- VE5111A: 96 x 96 sensor, 12-bit samples packed two in three bytes ----
inline constexpr int kVeSide = 96;
inline constexpr int kVePixels = kVeSide * kVeSide;   // 9216
inline constexpr int kVeFrameSize = kVePixels / 2 * 3;  // 13824

// The grey-scaling levels of a frame: hi = the 10th largest distinct sample, lo = the 10th
// smallest, both found walking the rows from the last to the first.
struct GreyLevels {
  int hi;
  int lo;
};

// Unpacks a packed frame: group (b0, b1, b2) gives (b0 << 4 | b1 >> 4) and ((b1 & 15) << 8 | b2).
void unpack12(const uint8_t* packed, int samples, uint16_t* out);

// The levels of 9216 unpacked samples; nullopt for a flat frame (hi < lo or hi - lo < 200).
std::optional<GreyLevels> ve5111a_levels(const uint16_t* samples);

// A packed VE5111A frame to a 96 x 96 grey image, high samples dark. False for a flat frame.
bool ve5111a_grey(const uint8_t* packed, uint8_t* grey);

// ---- The texture test ----

// Cuts a w x h grey image into 10 x 10 blocks, counts the textured ones and adds to the two
// counters (either may be null). 0 when at least minBlocks blocks are textured, else their
// number, at least 1. An image below 10 x 10, or none, gives 1 and touches no counter.
int judge_finger(int w, int h, const uint8_t* image, uint8_t* rangeCount, uint8_t* darkCount, int minBlocks);

// ---- Bmp8: 8-bit grey BMP, 1078-byte header with a grey palette, rows bottom-up, no fill ----
inline constexpr int kBmpHeaderSize = 1078;

// Writes data (height rows of width bytes, top-down) as a Bmp8. 0, or 1 when the arguments are
// unusable or the file cannot be written completely (a partial file is removed).
int bmp8_write(const char* path, const uint8_t* data, int width, int height);

// Reads a Bmp8 as the writer lays it out into data, top-down. 1 when the file cannot be read or is
// not such a file (pixel offset 1078, header size 40, 8 bits, positive sizes of at most
// max_pixels pixels, all rows present); data is then untouched.
int bmp8_read(const char* path, uint8_t* data, int* width, int* height, int max_pixels);

// ---- The program's own path ----

// kind 0 the full path, 1 its file name, 2 its folder without the trailing separator, into out
// (at most `size` bytes with the NUL; longer paths are cut). 1 for a null out or an unknown kind.
int program_path(char* out, int kind, int size);

}  // namespace imaging
