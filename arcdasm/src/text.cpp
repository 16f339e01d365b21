#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace arcdasm {

Piece format_piece(const char* fmt, ...) {
  Piece p;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(p.s, sizeof p.s, fmt, args);
  va_end(args);
  return p;
}

Piece hex(uint32_t value) { return format_piece("0x%02X", value); }

Piece value_text(uint32_t value) {
  if (value < 0xE0000000u) return hex(value);
  return format_piece("%d", static_cast<int32_t>(value));
}

void Line::append(const char* fmt, ...) {
  if (len_ + 1 >= sizeof buf_) return;
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, args);
  va_end(args);
  if (n > 0) len_ = std::strlen(buf_);
}

Mnemonic& Mnemonic::add(const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (len_ + n < sizeof p_.s) {
    std::memcpy(p_.s + len_, suffix, n + 1);
    len_ += n;
  }
  return *this;
}

}  // namespace arcdasm
