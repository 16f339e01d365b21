// FormattedDat, the burn-data file of the toolkit, and the two records that travel with it.
//
// File layout, little-endian, no padding, no checksum:
//   0        u32 magic 0x12345678
//   4        u32 entry address of the program
//   8        u8  register-cell count N (0..255)
//   9        N cells of 9 bytes: u32 address, u32 value, u8 cycle
//   9 + 9N   data records: u32 size, u32 load address, `size` bytes
//   ...      u32 0, the terminator: readers stop at the first record size of 0
//
// Every side that writes or reads this file uses the constants, the writer and the bounded reader
// below: ElfExport's export, TargetCtl's image builders and burners, ElfView, SqiWriter's merge
// and the simulated ISP chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One register cell as callers hand it over. Arrays of it keep the fields' natural alignment
// (12 bytes apart); in a burn-data file a cell takes 9 bytes.
struct _RegCell {
  uint32_t addr;
  uint32_t value;
  uint8_t cycle;
};
static_assert(sizeof(_RegCell) == 12, "cell arrays cross library boundaries 12 bytes apart");

// One section record of the section lists, a fixed 52-byte record: callers allocate count x 52
// bytes and read the `valid` byte by its position. Section pickers reuse `valid` as their
// "selected" flag. The last three bytes are never written by the list calls.
struct _NameSections {
  char name[32];    // NUL-terminated; gap records are named "*Extend_%02d"
  uint32_t flags;   // sh_flags; 2 (allocated) for gap records
  uint32_t addr;    // load address
  uint32_t offset;  // offset of the bytes in the ELF file
  uint32_t size;    // size in bytes
  uint8_t valid;    // 1 when burnable (or selected), else 0
  uint8_t reserved[3];
};
static_assert(sizeof(_NameSections) == 52, "the section record is 52 bytes");
static_assert(offsetof(_NameSections, valid) == 48, "pickers read the valid byte at offset 48");

namespace formatted_dat {

inline constexpr uint32_t kMagic = 0x12345678;
inline constexpr std::size_t kEntryOffset = 4;
inline constexpr std::size_t kCellCountOffset = 8;
inline constexpr std::size_t kHeaderSize = 9;         // magic, entry, cell count
inline constexpr std::size_t kCellSize = 9;           // address, value, cycle
inline constexpr std::size_t kRecordHeaderSize = 8;   // size, load address
inline constexpr std::size_t kTerminatorSize = 4;     // u32 0
inline constexpr std::size_t kMaxCells = 255;         // the count is one byte
inline constexpr std::size_t kEmptyImageSize = kHeaderSize + kTerminatorSize;  // 13
inline constexpr const char* kExtension = ".dat";

// Offset of the first data record in an image with `cells` register cells: 9 x (cells + 1).
constexpr std::size_t records_offset(std::size_t cells) { return kHeaderSize + kCellSize * cells; }

// The largest record the export writers take: larger than any flash a record could go to.
inline constexpr uint32_t kMaxRecordSize = 256u * 1024 * 1024;

// Whether the export writers take a record of `size` bytes for `address`: at most
// kMaxRecordSize bytes, ending at or below 4 GiB. They refuse an image holding any other record
// before its file is created.
constexpr bool record_in_bounds(uint32_t address, uint32_t size) {
  return size <= kMaxRecordSize && uint64_t{address} + size <= (uint64_t{1} << 32);
}

// ---- Writing -------------------------------------------------------------------------------

// Appends the header and the cells. Refuses (appends nothing, returns false) more than 255
// cells, whose count would not fit its byte.
[[nodiscard]] bool put_header(std::vector<uint8_t>& out, uint32_t entry, std::span<const _RegCell> cells);

// Appends the 8-byte header of a record whose `size` data bytes the caller writes next. A size
// of 0 would read as the terminator: callers leave empty records out.
void put_record_header(std::vector<uint8_t>& out, uint32_t size, uint32_t address);

// Appends a whole record. Refuses (appends nothing, returns false) an empty record and one of
// more than 0xFFFFFFFF bytes.
[[nodiscard]] bool put_record(std::vector<uint8_t>& out, uint32_t address, std::span<const uint8_t> data);

void put_terminator(std::vector<uint8_t>& out);

struct RecordData {
  uint32_t address;
  std::span<const uint8_t> data;
};

// A whole image: header, cells, the non-empty records in order (empty ones are left out, since
// they would end the image for every reader) and the terminator. nullopt for more than 255 cells
// or a record of more than 0xFFFFFFFF bytes.
std::optional<std::vector<uint8_t>> build_image(uint32_t entry, std::span<const _RegCell> cells,
                                                std::span<const RecordData> records);

// ---- Reading -------------------------------------------------------------------------------

struct Record {
  uint32_t address;
  uint32_t size;
  std::size_t header_offset;  // offset of the record's size word
  std::size_t data_offset;    // offset of its first data byte (header_offset + 8)
};

struct Image {
  uint32_t magic = 0;
  uint32_t entry = 0;
  std::vector<_RegCell> cells;
  std::vector<Record> records;
  std::size_t records_offset = 0;     // 9 x (N + 1)
  std::size_t terminator_offset = 0;  // offset of the terminating size 0 (valid when read whole)
};

enum class Finding {
  kBadMagic,               // the first word is not 0x12345678 (only when the magic is checked)
  kShortHeader,            // fewer than 9 bytes
  kCellsPastEnd,           // the cells run past the end
  kRecordHeaderPastEnd,    // a record's size is nonzero but its address word is cut off
  kRecordDataPastEnd,      // a record's data runs past the end
  kMissingTerminator,      // the image ends (or has 1-3 bytes left) where a size word belongs
  kBytesAfterTerminator,   // reported, not refused
};

struct Report {
  Finding what;
  std::size_t offset;  // where the offending item starts
  std::string text;    // says what is wrong, at which offset, and what was allowed
};

struct ReadResult {
  Image image;                    // what was read; up to the fault when there is one
  std::optional<Report> fault;    // the image is refused
  std::optional<Report> trailing; // bytes after the terminator: reported, the image stands
  bool ok() const { return !fault; }
};

enum class MagicCheck { kRequired, kIgnored };

// Reads an image from `bytes`, every read bounded by its end: the entry, the cells and the
// records {address, size, data offset} up to the first size of 0.
ReadResult read(std::span<const uint8_t> bytes, MagicCheck magic = MagicCheck::kRequired);

// Little-endian words, for writers that stream to files and readers that peek at a header.
void put_u32(std::vector<uint8_t>& out, uint32_t value);
uint32_t get_u32(std::span<const uint8_t> bytes, std::size_t offset);  // offset + 4 <= size

}  // namespace formatted_dat
