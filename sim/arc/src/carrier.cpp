// The SQI carrier image and its marker (see carrier.h).

#include "sim/arc/carrier.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <system_error>

#include "formatted_dat.h"

namespace simarc::carrier {

namespace {

// Index of the marker within a copy of internal flash starting at ARC_FLASH_BASE, as
// download_state receives it.
constexpr std::size_t kMarkerOffset = kMarkerAddress - ARC_FLASH_BASE;

}  // namespace

std::vector<uint8_t> marker_data() {
  // The marker is the tag bytes followed by the download word, written here as pending.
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

// Truncates any existing file. If opening, writing or closing fails, it removes the partial file,
// sets *error when one is given and returns false.
bool write_carrier_file(const std::filesystem::path& folder, std::string* error) {
  const std::filesystem::path path = folder / kFileName;
  const std::vector<uint8_t> image = carrier_image();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (out) out.close();
  // The stream is tested again after close() so that a failure to flush the last bytes also counts
  // as a failure.
  if (out) return true;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (error) *error = "cannot write " + path.string();
  return false;
}

Download download_state(const uint8_t* flash, std::size_t size) {
  // A null pointer, or flash too small to hold the whole marker, is treated as having no carrier.
  if (!flash || size < kMarkerOffset + kMarkerSize) return Download::kNone;
  const std::span<const uint8_t> head(flash, size);
  // A carrier needs both the head magic at offset 0 and the marker tag at kMarkerOffset. Only then
  // does the download word decide, and any value other than pending or cleared gives kNone.
  if (formatted_dat::get_u32(head, 0) != ARC_HEAD_MAGIC) return Download::kNone;
  if (!std::equal(kMarkerTag.begin(), kMarkerTag.end(), flash + kMarkerOffset)) return Download::kNone;
  switch (formatted_dat::get_u32(head, kMarkerOffset + kDownloadWordOffset)) {
    case kDownloadPending: return Download::kPending;
    case kDownloadCleared: return Download::kCleared;
    default: return Download::kNone;
  }
}

}  // namespace simarc::carrier
