// Fixed-size texts for the decoders, which build their lines without allocating.
//
// The texts are formatted by a small formatter of our own rather than the C library's: it knows
// only the conversions the decoders use ("%s", "%c", "%d", "%u", "%x", "%X", with an optional
// zero flag and width, and "%%") and cuts a text that does not fit as snprintf does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arcdasm/arcdasm.h"

namespace arcdasm {

// One operand or mnemonic: long enough for the longest register or auxiliary name and any
// number the decoders print.
// Only the text up to its terminator is ever read, so only the terminator is set on creation:
// a decode makes many of these and writes a line per instruction.
struct Piece {
  Piece() { s[0] = '\0'; }
  char s[32];
};

Piece format_piece(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats into text[0..size), always terminated when size > 0.
void format_text(char* text, std::size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// "0x%02X": addresses, auxiliary numbers, long immediates in address positions.
Piece hex(uint32_t value);

// A long immediate in a value position: "0x%02X" below 0xE0000000, signed decimal from there up.
Piece value_text(uint32_t value);

// The line a decoder builds; text beyond its size is cut (no form comes near it).
class Line {
 public:
  void append(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  Line() { buf_[0] = '\0'; }
  const char* c_str() const { return buf_; }
  // The text's length, without the terminator.
  std::size_t size() const { return len_; }

 private:
  char buf_[ARCDASM_TEXT_SIZE];  // terminated at len_; nothing after it is read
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
