/*
 * Builds and parses a little-endian image: a header with a magic word, an entry address and a
 * one-byte count of register cells (address, value, cycle byte), then records of size, address and
 * data, closed by a zero size word. build_image writes the header, each non-empty record and then
 * the terminator, and fails when the cells or any record cannot be stored. read walks the same
 * layout, filling an Image with the cells and with record offsets into the input. It stops at the
 * first fault with a Report of its kind, offset and text, and reports bytes after the terminator
 * separately in trailing, alongside a complete image.
 */
#include "formatted_dat.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace formatted_dat {
namespace {

// The format attribute lets the compiler check each call's arguments against its printf format.
std::string describe(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string describe(const char* format, ...) {
  // vsnprintf cuts a message to 255 characters plus the NUL rather than writing past text.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

Report report(Finding what, std::size_t offset, std::string text) { return Report{what, offset, std::move(text)}; }

}  // namespace

// Least significant byte first: 0x11223344 is written as 44 33 22 11.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// No bounds check: every caller makes sure offset + 4 is within the span.
uint32_t get_u32(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

bool put_header(std::vector<uint8_t>& out, uint32_t entry, std::span<const _RegCell> cells) {
  // The count is stored in one byte, so more than kMaxCells is refused before anything is
  // appended.
  if (cells.size() > kMaxCells) return false;
  put_u32(out, kMagic);
  put_u32(out, entry);
  out.push_back(static_cast<uint8_t>(cells.size()));
  for (const _RegCell& cell : cells) {
    put_u32(out, cell.addr);
    put_u32(out, cell.value);
    out.push_back(cell.cycle);
  }
  return true;
}

void put_record_header(std::vector<uint8_t>& out, uint32_t size, uint32_t address) {
  put_u32(out, size);
  put_u32(out, address);
}

bool put_record(std::vector<uint8_t>& out, uint32_t address, std::span<const uint8_t> data) {
  // Empty data is refused, because a size word of 0 would read back as the terminator.
  if (data.empty() || data.size() > UINT32_MAX) return false;
  put_record_header(out, static_cast<uint32_t>(data.size()), address);
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

void put_terminator(std::vector<uint8_t>& out) { put_u32(out, 0); }

std::optional<std::vector<uint8_t>> build_image(uint32_t entry, std::span<const _RegCell> cells,
                                                std::span<const RecordData> records) {
  std::vector<uint8_t> out;
  if (!put_header(out, entry, cells)) return std::nullopt;
  for (const RecordData& record : records) {
    // Empty records are skipped rather than failing the build, for the same reason.
    if (record.data.empty()) continue;
    if (!put_record(out, record.address, record.data)) return std::nullopt;
  }
  put_terminator(out);
  return out;
}

ReadResult read(std::span<const uint8_t> bytes, MagicCheck magic) {
  ReadResult result;
  Image& image = result.image;
  const std::size_t end = bytes.size();
  // The header is checked for length before magic, entry or the cell count is read.
  if (end < kHeaderSize) {
    result.fault = report(Finding::kShortHeader, 0,
                          describe("offset 0x0: the header needs %zu bytes, the image has %zu", kHeaderSize, end));
    return result;
  }
  image.magic = get_u32(bytes, 0);
  image.entry = get_u32(bytes, kEntryOffset);
  // Without kRequired any magic is accepted; either way it is kept in image.magic.
  if (magic == MagicCheck::kRequired && image.magic != kMagic) {
    result.fault = report(Finding::kBadMagic, 0,
                          describe("offset 0x0: magic 0x%08" PRIx32 ", expected 0x%08" PRIx32, image.magic, kMagic));
    return result;
  }

  const std::size_t cell_count = bytes[kCellCountOffset];
  image.records_offset = records_offset(cell_count);
  // The space for every cell is checked once before the loop, so the cell reads need no checks of
  // their own.
  if (image.records_offset > end) {
    result.fault = report(Finding::kCellsPastEnd, kHeaderSize,
                          describe("offset 0x%zx: %zu register cells need %zu bytes, %zu left", kHeaderSize,
                                   cell_count, cell_count * kCellSize, end - kHeaderSize));
    return result;
  }
  for (std::size_t k = 0; k < cell_count; ++k) {
    const std::size_t at = kHeaderSize + k * kCellSize;
    image.cells.push_back(_RegCell{get_u32(bytes, at), get_u32(bytes, at + 4), bytes[at + 8]});
  }

  std::size_t at = image.records_offset;
  for (;;) {
    // at never passes end: it starts at records_offset, checked above, and each record advances it
    // only after its data is known to fit.
    const std::size_t left = end - at;
    if (left < kTerminatorSize) {
      result.fault = report(Finding::kMissingTerminator, at,
                            describe("offset 0x%zx: the terminator needs %zu bytes, %zu left", at,
                                     kTerminatorSize, left));
      return result;
    }
    const uint32_t size = get_u32(bytes, at);
    // A zero size word is the terminator, so it ends the walk without needing an address.
    if (size == 0) break;
    // At least kTerminatorSize bytes remain, but a record also needs its address word.
    if (left < kRecordHeaderSize) {
      result.fault = report(Finding::kRecordHeaderPastEnd, at,
                            describe("offset 0x%zx: a record header needs %zu bytes, %zu left", at,
                                     kRecordHeaderSize, left));
      return result;
    }
    const uint32_t address = get_u32(bytes, at + 4);
    const std::size_t data = at + kRecordHeaderSize;
    // Comparing size with end - data never forms data + size, which could wrap, until the record
    // is known to fit.
    if (size > end - data) {
      result.fault = report(Finding::kRecordDataPastEnd, at,
                            describe("offset 0x%zx: the record for 0x%08" PRIx32 " holds %" PRIu32
                                     " bytes, %zu left after its header",
                                     at, address, size, end - data));
      return result;
    }
    // Each record keeps the offset of its header and of its data, not a copy of the bytes.
    image.records.push_back(Record{address, size, at, data});
    at = data + size;
  }
  image.terminator_offset = at;
  const std::size_t after = at + kTerminatorSize;
  // Trailing bytes leave fault empty, so the image still counts as read.
  if (after < end) {
    result.trailing = report(Finding::kBytesAfterTerminator, after,
                             describe("offset 0x%zx: %zu bytes after the terminator", after, end - after));
  }
  return result;
}

}  // namespace formatted_dat
