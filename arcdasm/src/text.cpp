/*
 * Implements the fixed-buffer formatter and the two text builders. Every path goes through
 * vformat_text, which wraps the destination in a Sink that stops one byte short of the end. It
 * then terminates the text at the Sink's position, so long output is cut rather than overrun. Line
 * appends at its stored length, while Mnemonic adds only whole suffixes.
 */
#include "text.h"

#include <cassert>
#include <cstdarg>
#include <cstring>

namespace arcdasm {
namespace {

// Writes characters into [pos, last) and keeps the position; what does not fit is dropped.
class Sink {
 public:
  Sink(char* pos, char* last) : pos_(pos), last_(last) {}
  void put(char c) {
    if (pos_ < last_) *pos_++ = c;
  }
  void put(const char* s) {
    while (*s != '\0' && pos_ < last_) *pos_++ = *s++;
  }
  // The digits of `value` in base Base, padded on the left to `width` with `pad`. The base is a
  // constant so that the digit loop needs no division instruction.
  template <unsigned Base>
  void put_number(uint32_t value, bool upper, unsigned width, char pad) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[16];
    unsigned n = 0;
    // Digits come out lowest first and are written back in reverse; 16 places hold the 10 decimal
    // digits of any 32-bit value.
    do {
      buf[n++] = digits[value % Base];
      value /= Base;
    } while (value != 0);
    // Padding counts digits only, and "%d" puts the '-' first, so -5 with "%03d" gives "-005".
    for (; width > n; --width) put(pad);
    // With room for every digit, the per-character bound check is skipped; otherwise the low
    // digits are the ones dropped.
    if (last_ - pos_ >= static_cast<std::ptrdiff_t>(n)) {
      while (n > 0) *pos_++ = buf[--n];
    } else {
      while (n > 0) put(buf[--n]);
    }
  }
  char* pos() const { return pos_; }

 private:
  char* pos_;
  char* last_;
};

void format(Sink& out, const char* fmt, va_list args) {
  for (; *fmt != '\0'; ++fmt) {
    if (*fmt != '%') {
      out.put(*fmt);
      continue;
    }
    ++fmt;
    char pad = ' ';
    if (*fmt == '0') {
      pad = '0';
      ++fmt;
    }
    unsigned width = 0;
    for (; *fmt >= '0' && *fmt <= '9'; ++fmt) width = width * 10 + static_cast<unsigned>(*fmt - '0');
    switch (*fmt) {
      case 's': out.put(va_arg(args, const char*)); break;
      case 'c': out.put(static_cast<char>(va_arg(args, int))); break;
      case 'u': out.put_number<10>(va_arg(args, unsigned), false, width, pad); break;
      case 'x': out.put_number<16>(va_arg(args, unsigned), false, width, pad); break;
      case 'X': out.put_number<16>(va_arg(args, unsigned), true, width, pad); break;
      case 'd': {
        const int value = va_arg(args, int);
        if (value < 0) out.put('-');
        // Negating as unsigned keeps INT_MIN right: its magnitude 2147483648 has no int form.
        const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        out.put_number<10>(magnitude, false, width, pad);
        break;
      }
      case '%': out.put('%'); break;
      // Returning ends the loop, also for a '%' that ends the format, where fmt already points at
      // the terminator.
      default: assert(!"conversion the decoders do not use"); return;
    }
  }
}

// Formats into text[0..size) and terminates; returns the end of the text.
char* vformat_text(char* text, std::size_t size, const char* fmt, va_list args) {
  // size must be at least 1, because the last byte is held back for the terminator.
  Sink out(text, text + size - 1);
  format(out, fmt, args);
  *out.pos() = '\0';
  return out.pos();
}

}  // namespace

Piece format_piece(const char* fmt, ...) {
  Piece p;
  va_list args;
  va_start(args, fmt);
  vformat_text(p.s, sizeof p.s, fmt, args);
  va_end(args);
  return p;
}

void format_text(char* text, std::size_t size, const char* fmt, ...) {
  if (size == 0) return;
  va_list args;
  va_start(args, fmt);
  vformat_text(text, size, fmt, args);
  va_end(args);
}

Piece hex(uint32_t value) { return format_piece("0x%02X", value); }

Piece value_text(uint32_t value) {
  if (value < 0xE0000000u) return hex(value);
  return format_piece("%d", static_cast<int32_t>(value));
}

void Line::append(const char* fmt, ...) {
  // A full buffer stays as it is. Otherwise the new text starts at the terminator, and len_ moves
  // to the returned end, which is already cut to fit.
  if (len_ + 1 >= sizeof buf_) return;
  va_list args;
  va_start(args, fmt);
  len_ = static_cast<std::size_t>(vformat_text(buf_ + len_, sizeof buf_ - len_, fmt, args) - buf_);
  va_end(args);
}

Mnemonic& Mnemonic::add(const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  // A suffix that does not fit whole is left out, not cut.
  if (len_ + n < sizeof p_.s) {
    std::memcpy(p_.s + len_, suffix, n + 1);
    len_ += n;
  }
  return *this;
}

}  // namespace arcdasm
