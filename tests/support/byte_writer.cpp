/*
 * Encodes LEB128 numbers, NUL-terminated strings and later patches into the writer's buffer, and
 * reads or writes little-endian words in any byte vector. Every indexed access goes through at(),
 * so a word running past the end throws std::out_of_range.
 */
#include "byte_writer.h"

namespace testsupport {

// The do-while writes a single 0x00 for zero. 300 (0x12C) gives 0xAC, then 0x02.
ByteWriter& ByteWriter::uleb(uint64_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    u8(byte);
  } while (v != 0);
  return *this;
}

ByteWriter& ByteWriter::sleb(int64_t v) {
  bool more = true;
  while (more) {
    uint8_t byte = v & 0x7F;
    v >>= 7;  // arithmetic shift keeps the sign
    // Stops once the rest is pure sign and bit 6 of the byte matches it. -1 gives 0x7F alone,
    // while 64 needs 0xC0 0x00 so that its 0x40 bit is not read as negative.
    more = !((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40)));
    if (more) byte |= 0x80;
    u8(byte);
  }
  return *this;
}

ByteWriter& ByteWriter::cstr(std::string_view s) {
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return u8(0);
}

void ByteWriter::patch_u32(std::size_t offset, uint32_t v) { set_u32(bytes_, offset, v); }

uint32_t get_u32(const std::vector<uint8_t>& b, std::size_t offset) {
  return static_cast<uint32_t>(b.at(offset)) | static_cast<uint32_t>(b.at(offset + 1)) << 8 |
         static_cast<uint32_t>(b.at(offset + 2)) << 16 | static_cast<uint32_t>(b.at(offset + 3)) << 24;
}

uint16_t get_u16(const std::vector<uint8_t>& b, std::size_t offset) {
  return static_cast<uint16_t>(b.at(offset) | b.at(offset + 1) << 8);
}

void set_u32(std::vector<uint8_t>& b, std::size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}

void set_u16(std::vector<uint8_t>& b, std::size_t offset, uint16_t v) {
  b.at(offset) = static_cast<uint8_t>(v);
  b.at(offset + 1) = static_cast<uint8_t>(v >> 8);
}

}  // namespace testsupport
