// The DWARF 2 codes SymBase reads (DWARF 2, section 7).
#pragma once

#include <cstdint>

namespace symbase {

namespace form {
// These are the attribute form codes of DWARF 2. The predicates below group them by how a value is
// read.
inline constexpr uint32_t kAddr = 0x01, kBlock2 = 0x03, kBlock4 = 0x04, kData2 = 0x05, kData4 = 0x06,
                          kData8 = 0x07, kString = 0x08, kBlock = 0x09, kBlock1 = 0x0a, kData1 = 0x0b,
                          kFlag = 0x0c, kSdata = 0x0d, kStrp = 0x0e, kUdata = 0x0f, kRefAddr = 0x10,
                          kRef1 = 0x11, kRef2 = 0x12, kRef4 = 0x13, kRef8 = 0x14, kRefUdata = 0x15;

// These are the unit-relative reference forms. kRefAddr is not among them; IsInteger counts it
// separately.
inline bool IsReference(uint32_t f) { return f == kRef1 || f == kRef2 || f == kRef4 || f == kRef8 || f == kRefUdata; }
// Block forms carry a length prefix of 1, 2 or 4 bytes, or a ULEB128 length for kBlock.
inline bool IsBlock(uint32_t f) { return f == kBlock1 || f == kBlock2 || f == kBlock4 || f == kBlock; }
// Forms whose value is a number: constants, addresses, flags and references.
inline bool IsInteger(uint32_t f) {
  // Strings (kString, kStrp) and every block form are excluded.
  return f == kAddr || f == kData1 || f == kData2 || f == kData4 || f == kData8 || f == kFlag || f == kSdata ||
         f == kUdata || f == kRefAddr || IsReference(f);
}
// The constant forms of const_value, decl_line and location.
inline bool IsConstant(uint32_t f) {
  // Addresses, flags and references are excluded, so these are the data and LEB128 forms only.
  return f == kData1 || f == kData2 || f == kData4 || f == kData8 || f == kSdata || f == kUdata;
}
}  // namespace form

namespace attr {
// These are the DWARF 2 attribute codes read by SymBase.
inline constexpr uint32_t kLocation = 0x02, kName = 0x03, kByteSize = 0x0b, kBitOffset = 0x0c, kBitSize = 0x0d,
                          kStmtList = 0x10, kLowPc = 0x11, kHighPc = 0x12, kCompDir = 0x1b, kConstValue = 0x1c,
                          kUpperBound = 0x2f, kDataMemberLocation = 0x38, kDeclLine = 0x3b,
                          kEncoding = 0x3e, kExternal = 0x3f, kStaticLink = 0x48, kSpecification = 0x47,
                          kType = 0x49, kAbstractOrigin = 0x31;
}  // namespace attr

namespace tag {
// These are the DWARF 2 tag codes read by SymBase.
inline constexpr uint32_t kArrayType = 0x01, kEnumerationType = 0x04, kFormalParameter = 0x05, kMember = 0x0d,
                          kPointerType = 0x0f, kStructureType = 0x13, kSubroutineType = 0x15, kTypedef = 0x16,
                          kUnionType = 0x17, kSetType = 0x20, kSubrangeType = 0x21, kBaseType = 0x24,
                          kInlinedSubroutine = 0x1d, kConstType = 0x26, kSubprogram = 0x2e, kVariable = 0x34,
                          kVolatileType = 0x35;
}  // namespace tag

// Location-expression operations.
namespace op {
// kReg0 to kReg31 name registers 0 to 31 directly. kBreg0 to kBreg31 add a signed LEB128 offset to
// the matching register.
inline constexpr uint8_t kAddr = 0x03, kConst1u = 0x08, kConst1s = 0x09, kConst2u = 0x0a, kConst2s = 0x0b,
                         kConst4u = 0x0c, kConst4s = 0x0d, kConstu = 0x10, kConsts = 0x11, kPlusUconst = 0x23,
                         kReg0 = 0x50, kReg31 = 0x6f, kBreg0 = 0x70, kBreg31 = 0x8f;
}  // namespace op

}  // namespace symbase
