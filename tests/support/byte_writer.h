// Little-endian byte building for test inputs: ELF records, DWARF sections, device replies.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace testsupport {

class ByteWriter {
 public:
  ByteWriter& u8(uint8_t v) { bytes_.push_back(v); return *this; }
  ByteWriter& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
  ByteWriter& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  ByteWriter& uleb(uint64_t v);
  ByteWriter& sleb(int64_t v);
  // The text and its terminating NUL.
  ByteWriter& cstr(std::string_view s);
  ByteWriter& raw(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
  ByteWriter& fill(std::size_t n, uint8_t v = 0) { bytes_.insert(bytes_.end(), n, v); return *this; }
  // Overwrites a little-endian u32 already written at `offset` (for lengths known only later).
  void patch_u32(std::size_t offset, uint32_t v);

  std::size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads and writes little-endian words in a byte vector (for breaking built files on purpose).
uint32_t get_u32(const std::vector<uint8_t>& b, std::size_t offset);
uint16_t get_u16(const std::vector<uint8_t>& b, std::size_t offset);
void set_u32(std::vector<uint8_t>& b, std::size_t offset, uint32_t v);
void set_u16(std::vector<uint8_t>& b, std::size_t offset, uint16_t v);

}  // namespace testsupport
