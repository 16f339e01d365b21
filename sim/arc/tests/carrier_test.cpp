// The SQI carrier image ("WriteSQI.dat") as its writer makes it, and how the chip reads its marker
// back from internal flash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formatted_dat.h"
#include "scratch.h"
#include "sim/arc/carrier.h"
#include "sim/arc/devices.h"

namespace simarc::carrier {
namespace {

using Bytes = std::vector<uint8_t>;

// The carrier file, field by field.
const Bytes kCarrierFile = {
    0x78, 0x56, 0x34, 0x12,  // magic 0x12345678
    0x00, 0x01, 0x00, 0x80,  // entry point 0x80000100, the marker
    0x00,                    // no register cells
    0x14, 0x00, 0x00, 0x00,  // record size 20
    0x00, 0x01, 0x00, 0x80,  // record address 0x80000100
    'W', 'r', 'i', 't', 'e', 'S', 'Q', 'I', ' ', 'c', 'a', 'r', 'r', 'i', 'e', 'r',  // the tag
    0x3C, 0xC3, 0xA5, 0x5A,  // download word: pending
    0x00, 0x00, 0x00, 0x00,  // terminator
};

using platform::testing::TempDir;

TEST(CarrierImage, IsOneBurnDataFileWithTheMarkerRecord) {
  EXPECT_EQ(carrier_image(), kCarrierFile);
  const formatted_dat::ReadResult r = formatted_dat::read(kCarrierFile);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.image.records.size(), 1u);
  EXPECT_EQ(r.image.records[0].address, kMarkerAddress);
  EXPECT_EQ(Bytes(kCarrierFile.begin() + 17, kCarrierFile.begin() + 37), marker_data());
}

TEST(CarrierImage, WriterPutsItBesideTheBurnerAndReplacesAnOldOne) {
  TempDir folder;
  const auto path = folder.path() / "WriteSQI.dat";
  platform::testing::write_file(path, std::string(100, 'x'));
  std::string error;
  ASSERT_TRUE(write_carrier_file(folder.path(), &error)) << error;
  EXPECT_EQ(platform::testing::read_file(path), std::string(kCarrierFile.begin(), kCarrierFile.end()));
}

TEST(CarrierImage, WriterSaysWhyWhenTheFolderIsMissing) {
  TempDir folder;
  const auto missing = folder.path() / "no-such-folder";
  std::string error;
  EXPECT_FALSE(write_carrier_file(missing, &error));
  EXPECT_EQ(error, "cannot write " + (missing / "WriteSQI.dat").string());
  EXPECT_FALSE(std::filesystem::exists(missing / "WriteSQI.dat"));
}

// Internal flash as the update mode leaves it after burning an image: erased, the head record at
// the base, the marker record at its address.
Bytes flash_with(const Bytes& marker, uint32_t magic = ARC_HEAD_MAGIC) {
  Bytes flash(0x200, 0xFF);
  for (int i = 0; i < 4; ++i) flash[i] = static_cast<uint8_t>(magic >> (8 * i));
  std::copy(marker.begin(), marker.end(), flash.begin() + (kMarkerAddress - ARC_FLASH_BASE));
  return flash;
}

TEST(CarrierMarker, DownloadStateFromInternalFlash) {
  Bytes cleared = marker_data();
  std::fill(cleared.begin() + 16, cleared.end(), 0);
  Bytes other_word = marker_data();
  other_word[16] = 0x3D;
  Bytes other_tag = marker_data();
  other_tag[0] = 'w';
  const struct {
    const char* name;
    Bytes flash;
    std::size_t size;
    Download want;
  } cases[] = {
      {"the carrier as burned", flash_with(marker_data()), 0x200, Download::kPending},
      {"its flag cleared", flash_with(cleared), 0x200, Download::kCleared},
      {"another download word", flash_with(other_word), 0x200, Download::kNone},
      {"another tag", flash_with(other_tag), 0x200, Download::kNone},
      {"no head magic", flash_with(marker_data(), 0xFFFFFFFF), 0x200, Download::kNone},
      {"erased flash", Bytes(0x200, 0xFF), 0x200, Download::kNone},
      {"cut before the word's last byte", flash_with(marker_data()), 0x113, Download::kNone},
      {"cut after the word", flash_with(marker_data()), 0x114, Download::kPending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download_state(c.flash.data(), c.size), c.want);
  }
  EXPECT_EQ(download_state(nullptr, 0x200), Download::kNone);
}

}  // namespace
}  // namespace simarc::carrier
