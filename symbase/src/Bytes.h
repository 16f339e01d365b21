// Little-endian reads of file records.
#pragma once

#include <cstdint>
#include <cstring>

#include "symbase/ElfTypes.h"

namespace symbase {

// Reads byte by byte, so the result is little-endian on any host and p needs no alignment.
inline uint16_t LoadU16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t LoadU32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The top byte is widened to uint32_t before the shift by 24, since a byte of 0x80 or more
  // shifted as int would overflow.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Takes the 52-byte ELF32 header: 16 identification bytes copied as they are, then fields at fixed
// offsets up to byte 51.
inline _Elf32_Ehdr DecodeEhdr(const char* b) {
  _Elf32_Ehdr h;
  std::memcpy(h.e_ident, b, 16);
  h.e_type = LoadU16(b + 16);
  h.e_machine = LoadU16(b + 18);
  h.e_version = LoadU32(b + 20);
  h.e_entry = LoadU32(b + 24);
  h.e_phoff = LoadU32(b + 28);
  h.e_shoff = LoadU32(b + 32);
  h.e_flags = LoadU32(b + 36);
  h.e_ehsize = LoadU16(b + 40);
  h.e_phentsize = LoadU16(b + 42);
  h.e_phnum = LoadU16(b + 44);
  h.e_shentsize = LoadU16(b + 46);
  h.e_shnum = LoadU16(b + 48);
  h.e_shstrndx = LoadU16(b + 50);
  return h;
}

// Aggregate initialization fills the struct's fields in declaration order, so they must match the
// record's word order: 8 words here, 10 for a section header.
inline _Elf32_Phdr DecodePhdr(const char* b) {
  return _Elf32_Phdr{LoadU32(b),      LoadU32(b + 4),  LoadU32(b + 8),  LoadU32(b + 12),
                     LoadU32(b + 16), LoadU32(b + 20), LoadU32(b + 24), LoadU32(b + 28)};
}

inline _Elf32_Shdr DecodeShdr(const char* b) {
  return _Elf32_Shdr{LoadU32(b),      LoadU32(b + 4),  LoadU32(b + 8),  LoadU32(b + 12), LoadU32(b + 16),
                     LoadU32(b + 20), LoadU32(b + 24), LoadU32(b + 28), LoadU32(b + 32), LoadU32(b + 36)};
}

inline _Elf32_Sym DecodeSym(const char* b) {
  return _Elf32_Sym{LoadU32(b), LoadU32(b + 4), LoadU32(b + 8), static_cast<uint8_t>(b[12]),
                    static_cast<uint8_t>(b[13]), LoadU16(b + 14)};
}

}  // namespace symbase
