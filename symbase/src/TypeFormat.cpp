// Value texts of the type classes.
#include <cinttypes>
#include <cstring>

#include "TypeText.h"
#include "symbase/ErrorSite.h"
#include "symbase/VariableType.h"

using namespace symbase::text;

namespace {

// Only format values 0 to 4 produce a text. For any other value, every FormatValue in this file
// leaves its output as it is and still returns true.
bool Writes(CType::EFormat eFormat) { return static_cast<int>(eFormat) >= 0 && static_cast<int>(eFormat) <= 4; }

// The list texts of arrays, structures, unions and enumerations: the character form is the string
// form cut above 1024 characters.
bool ListToBuffer(CType& type, char* pOut, const char* pData, CType::EFormat eFormat) {
  // A format outside 0 to 4 leaves pOut untouched and counts as success.
  if (!Writes(eFormat)) return true;
  std::string s;
  // The full text comes from the type's own string form. If that fails, pOut keeps its old
  // contents.
  if (!type.FormatValue(s, pData, eFormat)) return false;
  // Two cuts apply in turn. CutList keeps kListTextKept characters plus "......}" once the text
  // passes kListTextCut characters. CopyValue then bounds the result by the value buffer's size.
  CopyValue(pOut, CutList(s));
  return true;
}

// A member of nSize bytes at nOffset inside a value of nWhole bytes.
bool Inside(uint32_t nOffset, uint32_t nSize, uint32_t nWhole) { return nOffset <= nWhole && nSize <= nWhole - nOffset; }

// The 32-bit value of a pointer or function.
std::string AddressText(const char* pData, CType::EFormat eFormat) {
  // At most 4 little-endian bytes are read and zero-extended, so any bytes of a wider value are
  // ignored.
  const auto v = static_cast<uint32_t>(Load(pData, 4, 4, false));
  // Hex gives 8 upper-case digits. Decimal reads the bits as signed, so the bytes FF FF FF FF
  // print as -1.
  return IsHex(eFormat) ? Printf("0x%08X", v) : Printf("%d", static_cast<int32_t>(v));
}

}  // namespace

// ---- CBaseType

bool CBaseType::Format(std::string& strOut, const char* pData, EFormat eFormat, bool bChar) const {
  // The base type formats encodings 0 to 8. bChar is true only for the character form, which adds
  // character texts and picks different hex widths.
  if (!Writes(eFormat)) return true;
  const bool bHex = IsHex(eFormat);
  const uint32_t nSize = m_nSize;
  const uint32_t e = m_nEncoding;
  // An encoding above 8 throws rather than returning false, so callers that catch only a false
  // result see an exception here.
  if (e > 8) {
    SYM_THROW(CParseException, symerr::kUnknownVariableType);
  }
  // Only encodings 5 and 6 sign-extend s32. For example, 2 bytes FF FF load as s32 == -1 when
  // signed, but 65535 otherwise.
  const bool bSigned = e == 5 || e == 6;
  // Every view is loaded up front from at most 4, 1 and 2 bytes, and each case below picks the
  // view that matches its size. For bytes FF 7F, u8 is 0xFF and u16 is 0x7FFF.
  const auto s32 = static_cast<int32_t>(Load(pData, nSize, 4, bSigned));
  const auto u8 = static_cast<uint8_t>(Load(pData, nSize, 1, false));
  const auto u16 = static_cast<uint16_t>(Load(pData, nSize, 2, false));
  const auto s8 = static_cast<int8_t>(u8);
  const auto s16 = static_cast<int16_t>(u16);

  // Bit fields are decoded only for encodings 7 and 8, and only when a bit size is set.
  if (m_nBitSize != 0 && (e == 7 || e == 8)) {
    uint32_t v = 0;
    // If the unit is not 1, 2 or 4 bytes, or the field does not fit, the whole value's s32 is
    // shown instead. It appears in hex only in the character form; the string form shows it in
    // decimal.
    if (!IsBitUnit(nSize) || !ExtractBits(pData, nSize, m_nBitOff, m_nBitSize, v)) {
      strOut = bChar && bHex ? Printf("0x%08X", static_cast<uint32_t>(s32)) : Printf("%d", s32);
    } else if (!bHex) {
      // In the character form, a 1-byte unit also appends the field's character text.
      strOut = bChar && nSize == 1 ? Printf("%d %s", static_cast<int>(v), CharText(static_cast<uint8_t>(v)).c_str())
                                   : Printf("%d", static_cast<int>(v));
    } else if (nSize == 1) {
      strOut = bChar ? Printf("0x%02X %s", v, CharText(static_cast<uint8_t>(v)).c_str()) : Printf("0x%02X", v);
    } else {
      // Hex width follows the unit size; the 2-byte unit uses lower-case digits.
      strOut = nSize == 2 ? Printf("0x%04x", v) : Printf("0x%08X", v);
    }
    return true;
  }

  switch (e) {
    case 0:
    case 1:
      // Encodings 0 and 1 share one text: "0X" followed by 8 lower-case hex digits, or the signed
      // 32-bit value.
      strOut = bHex ? Printf("0X%08x", static_cast<uint32_t>(s32)) : Printf("%d", s32);
      return true;
    case 2:
      // Only the first byte decides, and a zero size always gives "false".
      strOut = nSize != 0 && pData[0] != 0 ? "true" : "false";
      return true;
    case 3: {
      // Up to 8 bytes are taken as a double's bit pattern, with missing upper bytes zero-filled.
      // memcpy moves the bits without breaking aliasing rules.
      const uint64_t bits = Load(pData, nSize, 8, false);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      strOut = Printf("%f", d);
      return true;
    }
    case 4: {
      // An 8-byte value is a double; any other size takes its low 4 bytes as a float. For example,
      // bytes 00 00 80 3F print "1.000000".
      const uint64_t bits = Load(pData, nSize, nSize == 8 ? 8 : 4, false);
      if (nSize == 8) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        strOut = Printf("%f", d);
      } else {
        float f;
        const auto b32 = static_cast<uint32_t>(bits);
        std::memcpy(&f, &b32, sizeof f);
        strOut = Printf("%f", static_cast<double>(f));
      }
      return true;
    }
    case 5: {
      // For encoding 5, 2 bytes print as signed 16-bit. An 8-byte value prints as a full unsigned
      // 64-bit number only in the character form. Every other case prints the low 4 bytes
      // sign-extended.
      const uint64_t u64 = Load(pData, nSize, 8, false);
      if (!bHex) {
        strOut = nSize == 2 ? Printf("%d", s16)
                 : bChar && nSize == 8 ? Printf("%" PRIu64, u64)
                                       : Printf("%d", s32);
      } else if (bChar) {
        // Hex in the character form follows the size: 2 bytes 34 12 give "0x1234", 8 bytes use all
        // 64 bits, and other sizes give 8 digits.
        strOut = nSize == 2 ? Printf("0x%04X", static_cast<unsigned>(static_cast<int>(s16)))
                 : nSize == 8 ? Printf("0x%" PRIX64, u64)
                              : Printf("0x%08X", static_cast<uint32_t>(s32));
      } else {
        // Hex in the string form always gives the 8-digit text of the low 4 bytes.
        strOut = Printf("0x%08X", static_cast<uint32_t>(s32));
      }
      return true;
    }
    case 6:
      // Encoding 6 always reads a single signed byte. The character form adds its character text,
      // so byte 0x41 gives "65 'A'" or "0x41 'A'".
      if (bChar) {
        strOut = bHex ? Printf("0x%X %s", static_cast<unsigned>(static_cast<int>(s8)), CharText(u8).c_str())
                      : Printf("%d %s", s8, CharText(u8).c_str());
      } else {
        strOut = bHex ? Printf("0x%02X", static_cast<unsigned>(static_cast<int>(s8))) : Printf("%d", s8);
      }
      return true;
    case 7:
      // Character text is added only for a 1-byte value in the character form.
      if (bChar && nSize == 1) {
        strOut = bHex ? Printf("0x%02X %s", u8, CharText(u8).c_str()) : Printf("%d %s", u8, CharText(u8).c_str());
      } else if (!bHex) {
        // Sizes other than 2 print the zero-extended low 4 bytes as signed int32, so values above
        // 0x7FFFFFFF come out negative.
        strOut = nSize == 2 ? Printf("%d", u16) : Printf("%d", s32);
      } else {
        strOut = nSize == 1   ? Printf("0x%02X", u8)
                 : nSize == 2 ? Printf("0x%04x", u16)
                              : Printf("0x%08X", static_cast<uint32_t>(s32));
      }
      return true;
    // Encoding 8 always reads one unsigned byte, whatever the size.
    default:  // 8
      if (bChar) {
        strOut = bHex ? Printf("0x%X %s", u8, CharText(u8).c_str()) : Printf("%d %s", u8, CharText(u8).c_str());
      } else {
        strOut = bHex ? Printf("0x%02X", u8) : Printf("%d", u8);
      }
      return true;
  }
}

// The character form passes bChar true, so it differs from the string form in character texts and
// hex widths; the int argument is not used.
bool CBaseType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int) {
  if (!Writes(eFormat)) return true;
  std::string s;
  if (!Format(s, pData, eFormat, true)) return false;
  CopyValue(pOut, s);
  return true;
}

// The string form is the one that arrays, structures and unions call for their elements and
// members, so those values carry no character texts.
bool CBaseType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  return Format(strOut, pData, eFormat, false);
}

// ---- CPointerType, CFunType

bool CPointerType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int) {
  // Pointers and functions always succeed. The text is the first 4 bytes as an address, written
  // only for formats 0 to 4.
  if (Writes(eFormat)) CopyValue(pOut, AddressText(pData, eFormat));
  return true;
}

bool CPointerType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  if (Writes(eFormat)) strOut = AddressText(pData, eFormat);
  return true;
}

bool CFunType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int) {
  if (Writes(eFormat)) CopyValue(pOut, AddressText(pData, eFormat));
  return true;
}

bool CFunType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  if (Writes(eFormat)) strOut = AddressText(pData, eFormat);
  return true;
}

// ---- CDefineType

bool CDefineType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int nUnused) {
  // A typedef formats through its target. Without a target it returns false, and the member
  // queries then show "Unknow".
  return m_pTarget != nullptr && m_pTarget->FormatValue(pOut, pData, eFormat, nUnused);
}

bool CDefineType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  return m_pTarget != nullptr && m_pTarget->FormatValue(strOut, pData, eFormat);
}

// ---- CEnumType

bool CEnumType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int) {
  // The list form goes through ListToBuffer, which calls this type's string form below.
  return ListToBuffer(*this, pOut, pData, eFormat);
}

bool CEnumType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  if (!Writes(eFormat)) return true;
  // The value within the type's size; a value that only matches sign-extended (a negative
  // enumerator in a 1- or 2-byte enumeration) counts too.
  auto it = m_mapEnumators.find(static_cast<int32_t>(Load(pData, m_nSize, 4, false)));
  // A second lookup sign-extends the value. A 1-byte 0xFF is tried first as 255 and then as -1.
  if (it == m_mapEnumators.end()) it = m_mapEnumators.find(static_cast<int32_t>(Load(pData, m_nSize, 4, true)));
  // A value with no enumerator still succeeds, with the text "Unknow".
  strOut = it != m_mapEnumators.end() ? it->second : "Unknow";
  return true;
}

// ---- CArrayType

bool CArrayType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int) {
  return ListToBuffer(*this, pOut, pData, eFormat);
}

bool CArrayType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  if (!Writes(eFormat)) return true;
  // A missing element type or a negative count makes the whole array fail.
  if (m_pElement == nullptr || m_nCount < 0) return false;
  const uint32_t nElement = m_pElement->GetTypeSize();
  const auto nCount = static_cast<uint32_t>(m_nCount);
  // The elements must lie inside the array's bytes, and their number stays within what a value
  // can hold.
  if (nCount > symbuf::kMaxTargetBytes || static_cast<uint64_t>(nCount) * nElement > m_nSize) return false;
  // The elements are comma-separated inside brackets, such as "[1,2,3]", each from its own string
  // form.
  std::string s = "[";
  for (uint32_t i = 0; i < nCount; ++i) {
    std::string strElement;
    // One failing element fails the whole array, drops the partial text and leaves strOut
    // unchanged.
    if (!m_pElement->FormatValue(strElement, pData + static_cast<std::size_t>(i) * nElement, eFormat)) return false;
    if (i != 0) s += ',';
    s += strElement;
  }
  strOut = s + "]";
  return true;
}

// ---- CStructType

bool CStructType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int) {
  return ListToBuffer(*this, pOut, pData, eFormat);
}

bool CStructType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  if (!Writes(eFormat)) return true;
  // Each member adds "name=value;" inside braces, such as "{a=1;b=2;}".
  std::string s = "{";
  for (const CStructMember* m : m_vecMembers) {
    s += m->m_strName + "=";
    // A variable member, or one without a type, adds only "name=" with no ";". For example, x
    // before y=2 gives "{x=y=2;}".
    if (m->m_bVariable || m->m_pType == nullptr) continue;
    CType* pType = m->m_pType;
    const uint32_t nSize = pType->GetTypeSize();
    // A member reaching past the structure's bytes fails the whole structure.
    if (!Inside(m->m_nOffset, nSize, m_nSize)) return false;
    const char* pMember = pData + m->m_nOffset;
    uint32_t v = 0;
    std::string strValue;
    if (pType->GetBitSize() != 0 && IsBitUnit(nSize) &&
        ExtractBits(pMember, nSize, pType->GetBitOff(), pType->GetBitSize(), v)) {
      // Only FORMAT_HEX gives hex here, in lower case with no width; every other format,
      // FORMAT_DEFAULT included, prints decimal.
      strValue = eFormat == FORMAT_HEX ? Printf("0x%x", v) : Printf("%d", static_cast<int>(v));
    } else if (!pType->FormatValue(strValue, pMember, eFormat)) {
      return false;
    }
    s += strValue + ";";
  }
  strOut = s + "}";
  return true;
}

// ---- CUnionType

bool CUnionType::FormatValue(char* pOut, const char* pData, EFormat eFormat, int) {
  return ListToBuffer(*this, pOut, pData, eFormat);
}

bool CUnionType::FormatValue(std::string& strOut, const char* pData, EFormat eFormat) {
  // Every member reads from the start of the same bytes, so each one shows its own view of the
  // union.
  if (!Writes(eFormat)) return true;
  std::string s = "{";
  for (const CUnionMember* m : m_vecMembers) {
    // A member without a type, or one larger than the union, fails the whole union before any text
    // is written.
    if (m->m_pType == nullptr || !Inside(0, m->m_pType->GetTypeSize(), m_nSize)) return false;
    std::string strValue;
    if (!m->m_pType->FormatValue(strValue, pData, eFormat)) return false;
    s += m->m_strName + "=" + strValue + ";";
  }
  strOut = s + "}";
  return true;
}
