// The SQI carrier image and its marker (see carrier.h).

#include "sim/arc/carrier.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "formatted_dat.h"

namespace simarc::carrier {

namespace {

constexpr std::size_t kMarkerOffset = kMarkerAddress - ARC_FLASH_BASE;

uint32_t get_u32le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::vector<uint8_t> marker_data() {
  std::vector<uint8_t> data(kMarkerTag.begin(), kMarkerTag.end());
  formatted_dat::put_u32(data, kDownloadPending);
  return data;
}

std::vector<uint8_t> carrier_image() {
  const std::vector<uint8_t> marker = marker_data();
  const formatted_dat::RecordData record{kMarkerAddress, marker};
  // One record of 20 bytes and no cells: build_image cannot refuse it.
  return *formatted_dat::build_image(kMarkerAddress, {}, {&record, 1});
}

bool write_carrier_file(const std::filesystem::path& folder, std::string* error) {
  const std::filesystem::path path = folder / kFileName;
  const std::vector<uint8_t> image = carrier_image();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (out) out.close();
  if (out) return true;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (error) *error = "cannot write " + path.string();
  return false;
}

Download download_state(const uint8_t* flash, std::size_t size) {
  if (!flash || size < kMarkerOffset + kMarkerSize || get_u32le(flash) != ARC_HEAD_MAGIC) return Download::kNone;
  const uint8_t* marker = flash + kMarkerOffset;
  if (!std::equal(kMarkerTag.begin(), kMarkerTag.end(), marker)) return Download::kNone;
  switch (get_u32le(marker + kDownloadWordOffset)) {
    case kDownloadPending: return Download::kPending;
    case kDownloadCleared: return Download::kCleared;
    default: return Download::kNone;
  }
}

}  // namespace simarc::carrier
