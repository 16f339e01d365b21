// Fixed-size texts for the decoders, which build their lines without allocating.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arcdasm/arcdasm.h"

namespace arcdasm {

// One operand or mnemonic: long enough for the longest register or auxiliary name and any
// number the decoders print.
struct Piece {
  char s[32] = {};
};

Piece format_piece(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "0x%02X": addresses, auxiliary numbers, long immediates in address positions.
Piece hex(uint32_t value);

// A long immediate in a value position: "0x%02X" below 0xE0000000, signed decimal from there up.
Piece value_text(uint32_t value);

// The line a decoder builds; text beyond its size is cut (no form comes near it).
class Line {
 public:
  void append(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  const char* c_str() const { return buf_; }

 private:
  char buf_[ARCDASM_TEXT_SIZE] = {};
  std::size_t len_ = 0;
};

// A mnemonic with its suffixes, written in the order the forms add them.
class Mnemonic {
 public:
  explicit Mnemonic(const char* base) { add(base); }
  Mnemonic& add(const char* suffix);
  Mnemonic& add_if(bool on, const char* suffix) { return on ? add(suffix) : *this; }
  const char* c_str() const { return p_.s; }

 private:
  Piece p_;
  std::size_t len_ = 0;
};

}  // namespace arcdasm
