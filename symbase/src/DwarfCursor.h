// The one reader of DWARF bytes: a position and the end it may not pass (the end of the unit, the
// table or the section being decoded). Every fixed-size read, string and LEB128 value is checked
// against that end; a read that does not fit throws CParseException with the cursor's code and
// leaves the position unchanged. LEB128 values go through LebCodec's bounded decoders, which
// throw CLsbException 0x0700B000.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Bytes.h"
#include "lebcodec/LebCodec.h"
#include "symbase/ErrorSite.h"

namespace symbase {

class DwarfCursor {
 public:
  DwarfCursor(const char* pPos, const char* pEnd, const symerr::SErrCode& overrun = symerr::kDwarfFormatError)
      : m_pPos(pPos), m_pEnd(pEnd), m_overrun(overrun) {}

  const char* Pos() const { return m_pPos; }
  const char* End() const { return m_pEnd; }
  bool AtEnd() const { return m_pPos >= m_pEnd; }
  std::size_t Left() const { return AtEnd() ? 0 : static_cast<std::size_t>(m_pEnd - m_pPos); }

  uint8_t U8() { return static_cast<uint8_t>(*Take(1)); }
  uint16_t U16() { return LoadU16(Take(2)); }
  uint32_t U32() { return LoadU32(Take(4)); }
  void Skip(std::size_t n) { Take(n); }
  // The bytes up to the next NUL; the NUL is consumed. No NUL before the end is an overrun.
  std::string CStr() {
    const char* pStart = m_pPos;
    SkipCStr();
    return std::string(pStart, m_pPos - 1);
  }
  void SkipCStr() {
    const void* nul = m_pPos < m_pEnd ? std::memchr(m_pPos, 0, Left()) : nullptr;
    if (nul == nullptr) Fail();
    m_pPos = static_cast<const char*>(nul) + 1;
  }
  uint32_t ULeb() {
    uint32_t value = 0, count = 0;
    m_pPos = reinterpret_cast<const char*>(LsbDecodeUIntBounded(Bytes(m_pPos), Bytes(m_pEnd), &value, &count));
    return value;
  }
  int32_t SLeb() {
    int32_t value = 0;
    uint32_t count = 0;
    m_pPos = reinterpret_cast<const char*>(LsbDecodeSIntBounded(Bytes(m_pPos), Bytes(m_pEnd), &value, &count));
    return value;
  }

 private:
  static const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
  void Need(std::size_t n) const {
    if (m_pPos == nullptr || n > Left()) Fail();
  }
  const char* Take(std::size_t n) {
    Need(n);
    const char* p = m_pPos;
    m_pPos += n;
    return p;
  }
  [[noreturn]] void Fail() const { SYM_THROW(CParseException, m_overrun); }

  const char* m_pPos;
  const char* m_pEnd;
  symerr::SErrCode m_overrun;
};

}  // namespace symbase

// Runs the statement; a CParseException or CLsbException gets this site's error-path record and
// goes on as CParseException.
#define SYM_PARSE_STEP(function, expression, ...) \
  do {                                                  \
    try {                                               \
      __VA_ARGS__;                                      \
    } catch (CParseException & e_) {                    \
      SYM_ADD_PATH(e_, function, expression);           \
      throw CParseException(&e_);                       \
    } catch (CLsbException & e_) {                      \
      SYM_ADD_PATH(e_, function, expression);           \
      throw CParseException(&e_);                       \
    }                                                   \
  } while (0)
