// The shared FormattedDat records, writer and bounded reader.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "formatted_dat.h"

namespace fd = formatted_dat;

namespace {

using Bytes = std::vector<uint8_t>;

// Pins the in-memory struct layouts and the serialized offsets that the writer and the reader
// share.
TEST(FormattedDatRecords, Layouts) {
  EXPECT_EQ(sizeof(_RegCell), 12u);
  EXPECT_EQ(offsetof(_RegCell, addr), 0u);
  EXPECT_EQ(offsetof(_RegCell, value), 4u);
  EXPECT_EQ(offsetof(_RegCell, cycle), 8u);

  // name occupies the first 32 bytes, followed by five 4-byte fields, with valid at 48, giving 52
  // bytes.
  EXPECT_EQ(sizeof(_NameSections), 52u);
  EXPECT_EQ(offsetof(_NameSections, name), 0u);
  EXPECT_EQ(offsetof(_NameSections, flags), 32u);
  EXPECT_EQ(offsetof(_NameSections, addr), 36u);
  EXPECT_EQ(offsetof(_NameSections, offset), 40u);
  EXPECT_EQ(offsetof(_NameSections, size), 44u);
  EXPECT_EQ(offsetof(_NameSections, valid), 48u);

  // Each cell is written as 9 bytes (address, value and a one-byte cycle), so records start at 9 +
  // 9 × N; the empty image is this 9-byte header plus the 4-byte terminator.
  EXPECT_EQ(fd::records_offset(0), 9u);
  EXPECT_EQ(fd::records_offset(3), 36u);  // 9 x (N + 1)
  EXPECT_EQ(fd::kEmptyImageSize, 13u);
}

// Checks every byte: all fields are little-endian, each record is a 4-byte size followed by a
// 4-byte address and its data, and a size of 0 ends the image.
TEST(FormattedDatWriter, WholeImageByteExact) {
  const _RegCell cells[] = {{0xFC00D01C, 0xA1B2C3D4, 0x7F}};
  const Bytes first = {0xDE, 0xAD, 0xBE};
  const Bytes second = {0x01};
  const fd::RecordData records[] = {{0x10000000, first}, {0x10000100, {}}, {0x88000000, second}};
  const auto image = fd::build_image(0x10000040, cells, records);
  ASSERT_TRUE(image);
  const Bytes expected = {
      0x78, 0x56, 0x34, 0x12,                                // magic
      0x40, 0x00, 0x00, 0x10,                                // entry
      0x01,                                                  // one cell
      0x1C, 0xD0, 0x00, 0xFC, 0xD4, 0xC3, 0xB2, 0xA1, 0x7F,  // address, value, cycle
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,        // 3 bytes at 0x10000000
      0xDE, 0xAD, 0xBE,                                      //
      // the empty record at 0x10000100 is left out
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x88,        // 1 byte at 0x88000000
      0x01,                                                  //
      0x00, 0x00, 0x00, 0x00,                                // terminator
  };
  EXPECT_EQ(*image, expected);
}

// The cell count is written into the single byte at offset 8, so 256 cells cannot be encoded;
// put_header refuses them without writing anything to out.
TEST(FormattedDatWriter, CellCountMustFitItsByte) {
  const std::vector<_RegCell> cells(256, _RegCell{1, 2, 3});
  Bytes out;
  EXPECT_FALSE(fd::put_header(out, 0, cells));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(fd::build_image(0, cells, {}));

  const auto most = fd::build_image(0, std::span(cells).first(255), {});
  ASSERT_TRUE(most);
  // 255 cells give 9 + 255 × 9 + 4 = 2308 bytes, and the count byte holds 0xFF.
  EXPECT_EQ(most->size(), 9u + 255 * 9 + 4);
  EXPECT_EQ((*most)[8], 0xFF);
}

// A size-0 record would read as the terminator, so put_record refuses it and leaves the buffer
// unchanged.
TEST(FormattedDatWriter, EmptyRecordIsRefused) {
  Bytes out = {0xAA};
  EXPECT_FALSE(fd::put_record(out, 0x10000000, {}));
  EXPECT_EQ(out, Bytes{0xAA});
}

// A record is accepted only when its size is at most 256 MiB and its address plus size does not go
// past 2^32; a size of 0 passes at any address.
TEST(FormattedDatWriter, RecordBoundsOfTheExportWriters) {
  struct Case {
    uint32_t address, size;
    bool taken;
  };
  const Case cases[] = {
      {0x80000000, 0x10000000, true},   // 256 MiB exactly
      {0x80000000, 0x10000001, false},  // one byte more
      {0x00000000, 0xFFFFFF00, false},  // gigabytes claimed
      {0xFFFFFF00, 0x100, true},        // ending at 4 GiB exactly
      {0xFFFFFF00, 0x101, false},       // one byte past it
      {0xFFFFFF00, 0x200, false},
      {0xFFFFFFFF, 0, true},            // empty records are left out elsewhere
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fd::record_in_bounds(c.address, c.size), c.taken) << std::hex << c.address << " " << c.size;
  }
}

// Offsets follow from two cells: records start at 9 + 2 × 9 = 27, the 300-byte record's data runs
// from 35 to 335, the next header ends at 343, and its 3 bytes end at 346, where the terminator
// starts, for 350 bytes in all.
TEST(FormattedDatReader, RoundTrip) {
  const std::vector<_RegCell> cells = {{0xFC00D01C, 1, 0}, {0xFC00D01D, 2, 200}};
  Bytes a(300), b = {9, 8, 7};
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = static_cast<uint8_t>(k);
  const fd::RecordData records[] = {{0x80000000, a}, {0x88001000, b}};
  const auto image = fd::build_image(0x80000100, cells, records);
  ASSERT_TRUE(image);

  const auto read = fd::read(*image);
  ASSERT_TRUE(read.ok()) << read.fault->text;
  EXPECT_FALSE(read.trailing);
  EXPECT_EQ(read.image.magic, fd::kMagic);
  EXPECT_EQ(read.image.entry, 0x80000100u);
  ASSERT_EQ(read.image.cells.size(), 2u);
  EXPECT_EQ(read.image.cells[1].addr, 0xFC00D01Du);
  EXPECT_EQ(read.image.cells[1].value, 2u);
  EXPECT_EQ(read.image.cells[1].cycle, 200);
  EXPECT_EQ(read.image.records_offset, 27u);
  ASSERT_EQ(read.image.records.size(), 2u);
  const fd::Record& r0 = read.image.records[0];
  EXPECT_EQ(r0.address, 0x80000000u);
  EXPECT_EQ(r0.size, 300u);
  EXPECT_EQ(r0.header_offset, 27u);
  EXPECT_EQ(r0.data_offset, 35u);
  EXPECT_EQ(Bytes(image->begin() + 35, image->begin() + 335), a);
  const fd::Record& r1 = read.image.records[1];
  EXPECT_EQ(r1.header_offset, 335u);
  EXPECT_EQ(r1.data_offset, 343u);
  EXPECT_EQ(read.image.terminator_offset, 346u);
  EXPECT_EQ(image->size(), 350u);
}

// The terminator lies at 9 + 8 + 2 = 19 and ends at 23 (0x17); the remaining 36 − 23 = 13 bytes
// are reported as a trailing finding, not as a fault.
TEST(FormattedDatReader, StopsAtTheFirstSizeZeroAndReportsWhatFollows) {
  // One record, a size-0 record, then a record the reader never reaches.
  const Bytes image = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0,
                       2, 0, 0, 0, 0x00, 0x10, 0, 0, 0xAA, 0xBB,  // 2 bytes at 0x1000
                       0, 0, 0, 0, 0x00, 0x20, 0, 0,              // size 0: the terminator
                       1, 0, 0, 0, 0x00, 0x30, 0, 0, 0xCC};
  const auto read = fd::read(image);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.image.records.size(), 1u);
  EXPECT_EQ(read.image.terminator_offset, 19u);
  ASSERT_TRUE(read.trailing);
  EXPECT_EQ(read.trailing->what, fd::Finding::kBytesAfterTerminator);
  EXPECT_EQ(read.trailing->offset, 23u);
  EXPECT_EQ(read.trailing->text, "offset 0x17: 13 bytes after the terminator");
}

// header holds only the magic and the entry, so each tail's first byte is the cell count; every
// case must fail with the listed finding, offset and text.
TEST(FormattedDatReader, Malformations) {
  const Bytes header = {0x78, 0x56, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01};
  const auto with = [&](std::initializer_list<uint8_t> tail) {
    Bytes b = header;
    b.insert(b.end(), tail);
    return b;
  };
  // The magic check is set per case, so some truncations are tested with the magic ignored.
  struct Case {
    const char* what;
    Bytes bytes;
    fd::MagicCheck magic;
    fd::Finding finding;
    std::size_t offset;
    const char* text;
  };
  // The huge-size case shows that a 32-bit size near 4 GiB is compared against the bytes that
  // remain, not added to an offset; the second-record case fails at 9 + 8 + 1 = 18.
  const Case cases[] = {
      {"empty", {}, fd::MagicCheck::kRequired, fd::Finding::kShortHeader, 0,
       "offset 0x0: the header needs 9 bytes, the image has 0"},
      {"header cut off", Bytes(header.begin(), header.begin() + 5), fd::MagicCheck::kIgnored,
       fd::Finding::kShortHeader, 0, "offset 0x0: the header needs 9 bytes, the image has 5"},
      {"other magic", {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0}, fd::MagicCheck::kRequired,
       fd::Finding::kBadMagic, 0, "offset 0x0: magic 0x78563412, expected 0x12345678"},
      {"cells cut off", with({2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), fd::MagicCheck::kRequired,
       fd::Finding::kCellsPastEnd, 9, "offset 0x9: 2 register cells need 18 bytes, 10 left"},
      {"no terminator", with({0}), fd::MagicCheck::kRequired, fd::Finding::kMissingTerminator, 9,
       "offset 0x9: the terminator needs 4 bytes, 0 left"},
      {"terminator cut off", with({0, 0, 0}), fd::MagicCheck::kRequired, fd::Finding::kMissingTerminator, 9,
       "offset 0x9: the terminator needs 4 bytes, 2 left"},
      {"record header cut off", with({0, 5, 0, 0, 0, 0x00, 0x10}), fd::MagicCheck::kRequired,
       fd::Finding::kRecordHeaderPastEnd, 9, "offset 0x9: a record header needs 8 bytes, 6 left"},
      {"record data cut off", with({0, 5, 0, 0, 0, 0x00, 0x10, 0, 0, 1, 2, 3, 4}), fd::MagicCheck::kRequired,
       fd::Finding::kRecordDataPastEnd, 9,
       "offset 0x9: the record for 0x00001000 holds 5 bytes, 4 left after its header"},
      {"huge record size", with({0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x88, 0, 0, 0, 0}), fd::MagicCheck::kRequired,
       fd::Finding::kRecordDataPastEnd, 9,
       "offset 0x9: the record for 0x88000000 holds 4294967295 bytes, 4 left after its header"},
      {"second record's terminator missing", with({0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0xAA}),
       fd::MagicCheck::kRequired, fd::Finding::kMissingTerminator, 18,
       "offset 0x12: the terminator needs 4 bytes, 0 left"},
      // The all-zero 12-byte image that asks a chip to erase itself is no burn-data file.
      {"twelve zero bytes", Bytes(12, 0), fd::MagicCheck::kIgnored, fd::Finding::kMissingTerminator, 9,
       "offset 0x9: the terminator needs 4 bytes, 3 left"},
  };
  // Offsets point at where the failing structure begins, such as the cell count at 9, not at the
  // byte where the data runs out.
  for (const Case& c : cases) {
    const auto read = fd::read(c.bytes, c.magic);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.fault->what, c.finding) << c.what;
    EXPECT_EQ(read.fault->offset, c.offset) << c.what;
    EXPECT_EQ(read.fault->text, c.text) << c.what;
  }
}

// Reading defaults to requiring the magic, so the first read fails; with the check ignored, the
// bytes EF BE AD DE read as 0xDEADBEEF, and a single 1-byte record at address 0 is followed by the
// terminator.
TEST(FormattedDatReader, MagicCheckIsOptional) {
  Bytes image = {0xEF, 0xBE, 0xAD, 0xDE, 0x11, 0x22, 0x33, 0x44, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0, 0, 0, 0};
  EXPECT_FALSE(fd::read(image).ok());
  const auto read = fd::read(image, fd::MagicCheck::kIgnored);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.image.magic, 0xDEADBEEFu);
  EXPECT_EQ(read.image.entry, 0x44332211u);
  ASSERT_EQ(read.image.records.size(), 1u);
  EXPECT_EQ(read.image.records[0].size, 1u);
}

}  // namespace
