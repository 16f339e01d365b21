// The device description, byte for byte: as the host build holds it and as the image carries it.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_writer.h"
#include "flm_image.h"

extern "C" {
#include "FlashDev.h"
}

namespace {

// The 4,256-byte record, field by field.
std::vector<uint8_t> expected_record() {
  testsupport::ByteWriter w;
  w.u16(0x0101);                                 // Vers: layout 0x0100 + 1
  const std::string name = "QV12 512k Flash V1.07";
  w.raw({name.begin(), name.end()}).fill(128 - name.size());  // DevName, zero-filled
  w.u16(1);                                      // DevType: on-chip flash
  w.u32(0x10000000);                             // DevAdr
  w.u32(0x80000);                                // szDev: 512 KB
  w.u32(0x2000);                                 // szPage: 8 KB
  w.u32(0);                                      // Res
  w.u8(0xFF).fill(3);                            // valEmpty, padding
  w.u32(3000);                                   // toProg, ms
  w.u32(8000);                                   // toErase, ms
  w.u32(0x2000).u32(0x000000);                   // 8 KB sectors from offset 0
  w.u32(0xFFFFFFFF).u32(0xFFFFFFFF);             // end of the sector list
  w.fill(4256 - w.size());                       // the rest of the table
  return w.bytes();
}

TEST(FlashDeviceRecord, HostBuildHoldsTheRecordByteForByte) {
  const auto expected = expected_record();
  ASSERT_EQ(expected.size(), 4256u);
  ASSERT_EQ(sizeof FlashDevice, 4256u);
  std::vector<uint8_t> actual(sizeof FlashDevice);
  std::memcpy(actual.data(), &FlashDevice, sizeof FlashDevice);
  EXPECT_EQ(actual, expected);
}

#if QV12_HAVE_IMAGE
TEST(FlashDeviceRecord, ImageCarriesTheRecordInDevDscr) {
  const auto image = qv12::FlmImage::read_file(QV12_F512_FLM_PATH);
  const qv12::FlmSection* dscr = image.section("DevDscr");
  const qv12::FlmSymbol* sym = image.symbol("FlashDevice");
  ASSERT_NE(dscr, nullptr);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->size, 4256u);
  EXPECT_EQ(sym->shndx, static_cast<uint16_t>(dscr - image.sections.data()));
  ASSERT_EQ(sym->value, dscr->addr);  // the section is the record
  EXPECT_EQ(image.section_bytes(*dscr), expected_record());
}
#endif

}  // namespace
