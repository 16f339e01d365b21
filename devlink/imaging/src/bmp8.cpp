/*
 * Writes and reads 8-bit grey BMP images in one fixed layout: a 14-byte file header, a 40-byte
 * info header, a 256-entry grey palette at offset 54, then pixel rows of exactly width bytes
 * stored bottom-up. Little-endian helpers put and get the header fields. The writer builds the
 * whole file in memory and passes it to platform::write_whole_file. The reader loads the whole
 * file, checks only the fields the writer sets, and flips the rows back to top-down.
 */
#include <cstdio>
#include <vector>

#include "imaging/imaging.h"
#include "platform/regular_file.h"
#include "platform/whole_file.h"

namespace imaging {
namespace {

constexpr int kInfoHeaderSize = 40;
constexpr int kBitsPerPixel = 8;
constexpr int kPaletteEntries = 256;
constexpr int kPaletteOffset = 54;

void put16(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Little-endian in two 16-bit halves, so 1078 (0x436) is stored as 36 04 00 00.
void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
uint32_t get16(const uint8_t* b) { return b[0] | (b[1] << 8); }
uint32_t get32(const uint8_t* b) { return get16(b) | (get16(b + 2) << 16); }

}  // namespace

int bmp8_write(const char* path, const uint8_t* data, int width, int height) {
  if (!path || !data || width <= 0 || height <= 0) return 1;
  const std::size_t row = static_cast<std::size_t>(width);
  // Zero-filled, so the fields never set (file size, reserved, compression, each palette entry's
  // fourth byte) stay 0. A 96 x 96 image gives 1078 + 9216 = 10294 bytes.
  std::vector<uint8_t> file(kBmpHeaderSize + row * static_cast<std::size_t>(height), 0);
  file[0] = 'B';
  file[1] = 'M';
  // File size (offset 2) and reserved (6) stay 0.
  put32(file, 10, kBmpHeaderSize);
  put32(file, 14, kInfoHeaderSize);
  put32(file, 18, static_cast<uint32_t>(width));
  put32(file, 22, static_cast<uint32_t>(height));
  put16(file, 26, 1);
  put16(file, 28, kBitsPerPixel);
  for (int i = 0; i < kPaletteEntries; ++i) {
    // Blue, green and red of entry i are all i, so pixel value i shows as grey level i.
    file[kPaletteOffset + 4 * i] = file[kPaletteOffset + 4 * i + 1] = file[kPaletteOffset + 4 * i + 2] =
        static_cast<uint8_t>(i);
  }
  for (int r = 0; r < height; ++r) {
    // Source row r goes to file row height-1-r. With height 96, row 0 lands at 1078 + 95 * 96.
    const std::size_t at = kBmpHeaderSize + static_cast<std::size_t>(height - 1 - r) * row;
    std::copy(data + r * row, data + (r + 1) * row, file.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The picture appears whole or not at all: a failed write leaves an older one as it was.
  return platform::write_whole_file(path, file) ? 0 : 1;
}

int bmp8_read(const char* path, uint8_t* data, int* width, int* height, int max_pixels) {
  if (!path || !data) return 1;
  std::FILE* f = platform::open_regular_stream(path);
  if (!f) return 1;
  std::vector<uint8_t> file;
  uint8_t chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + n);
  // ferror tells a failed read apart from the normal end of file that also ends the loop.
  const bool read_ok = !std::ferror(f);
  std::fclose(f);
  if (!read_ok || file.size() < static_cast<std::size_t>(kBmpHeaderSize)) return 1;

  const uint8_t* header = file.data();
  const int32_t w = static_cast<int32_t>(get32(header + 18));
  const int32_t h = static_cast<int32_t>(get32(header + 22));
  if (get32(header + 10) != kBmpHeaderSize || get32(header + 14) != kInfoHeaderSize ||
      get16(header + 28) != kBitsPerPixel || w <= 0 || h <= 0 || w > max_pixels / h) {
    return 1;
  }
  const std::size_t row = static_cast<std::size_t>(w);
  // Bytes after the last row are allowed, but a missing row rejects the file before data is
  // touched.
  if (file.size() < kBmpHeaderSize + row * static_cast<std::size_t>(h)) return 1;
  uint8_t* out = data;
  // The last row stored in the file is the top of the image, so it is copied first.
  for (int32_t n = h - 1; n >= 0; --n, out += row) {
    const uint8_t* src = header + kBmpHeaderSize + static_cast<std::size_t>(n) * row;
    std::copy(src, src + row, out);
  }
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

}  // namespace imaging
