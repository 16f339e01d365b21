// The 8-bit BMP reader behind QVH_GetImgDataFromBMP.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "imaging/imaging.h"

namespace {
// The capacity handed to the reader as its last argument, at one byte a pixel: 256 by 256 fills it
// exactly.
constexpr int kMaxPixels = 256 * 256;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_input("image.bmp", data, size);
  std::vector<uint8_t> pixels(kMaxPixels);
  int width = 0, height = 0;
  // The result is not checked; only the read itself is exercised.
  imaging::bmp8_read(path.c_str(), pixels.data(), &width, &height, kMaxPixels);
  return 0;
}
