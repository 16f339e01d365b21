// Error codes and messages of SymBase, in one place.
//
// A code is 32 bits: bits 31-24 the family, bits 23-12 the error number within the family, bits
// 11-0 a detail (1 and 2 tell 16-bit from 32-bit instruction variants, other small numbers tell
// sites apart). Families: 0x00 a Windows system error number passed through, 0x01 probe,
// 0x02 debugger, 0x03 project, 0x05 ELF, 0x06 disassembly, 0x07 DWARF and value formatting,
// 0x1F the debugger's export layer, 0xA0 run-time failures (memory exhausted, operation not
// provided). The messages are the texts written to error-stack files; other programs read them,
// so their spelling stays as it is.
#pragma once

#include <cstdint>

namespace symerr {

struct SErrCode {
  uint32_t code;
  const char* message;
};

// Project (CProjectException).
inline constexpr SErrCode kSymbolNotFound{0x03001000, "Cann't find the given symbol"};
inline constexpr SErrCode kNoSourceForAddress{0x03002000, "Cann't find source file through given address"};
inline constexpr SErrCode kNoCodeForLocation{0x03003000, "Given location don't generate instruction code"};
inline constexpr SErrCode kSectionNotInitialised{0x03007000, "Seciont not initlize,Name="};  // + section name
inline constexpr SErrCode kNoElfToDownload{0x03009000, "No open elf file to download"};
inline constexpr SErrCode kNoUnitForAddress{0x03020000, "CProjectMngr::FindFunctionRange"};

// ELF file, sections and manager (CElfException).
inline constexpr SErrCode kBadTwinPath{0x05001000, "Bad file path appointment,Path="};  // + path
inline constexpr SErrCode kOpenElfFailed{0x05002000, "Open elf file failed,File name ="};  // + path
inline constexpr SErrCode kReadUnopened{0x05003000, "No opened file to read."};
inline constexpr SErrCode kSeekUnopened{0x05003000, "No opened file to Seek."};
inline constexpr SErrCode kUpdateUnopened{0x05003000, "Update unopen file"};
inline constexpr SErrCode kReadFailed{0x05004000, "Read file content failed"};
inline constexpr SErrCode kSeekFailed{0x05005000, "Seek to an unvalidate position"};
inline constexpr SErrCode kSectionNameMissing{0x05007000, "Section not exist,Name="};    // + name
inline constexpr SErrCode kSectionNameDoubled{0x05007000, "Section redefined,Name="};    // + name
inline constexpr SErrCode kSectionMissing{0x05008000, "Section not exist"};
inline constexpr SErrCode kProgramHeaderMissing{0x05009000, "Prograph not exist."};
inline constexpr SErrCode kProgressFailed{0x0500C000, "Update downloading progress failed."};
inline constexpr SErrCode kDownloadRefused{0x0500E000, "fnDown(&codeInfo,pParam)"};
inline constexpr SErrCode kPositionOverRange{0x05012000, "Set section position over range."};
// A LOAD program header whose file size exceeds its memory size: refused before anything is
// copied or sent.
inline constexpr SErrCode kSegmentFileOverMemory{0x05013000, "Segment file size over memory size"};
// A LOAD program header whose memory size is above kMaxSegmentBlock: the whole-segment download
// hands each segment over as one block and refuses it before anything is sent.
inline constexpr SErrCode kSegmentTooLarge{0x05014000, "Segment memory size over 256MB"};
inline constexpr uint32_t kMaxSegmentBlock = 256u * 1024 * 1024;

// Copying the ELF file to its twin failed: the code is the system's error number (family 0x00).
inline constexpr const char* kTwinCopyFailedMessage = "::CopyFile(strTmp.c_str(),m_strName.c_str(),FALSE)";
// A listing file that cannot be created: the code is the system's error number (family 0x00).
inline constexpr const char* kListingCreateFailedMessage = "Create listing file failed,File name =";  // + path

// Disassembly (CDasmException).
inline constexpr SErrCode kNotDisassembled{0x06001000, "Instruction didn't dassembly"};
inline constexpr SErrCode kParseType16Failed{0x06002001, "Parse 16bit instruction error."};
inline constexpr SErrCode kParseType32Failed{0x06002002, "Parse 32bit instruction error."};
inline constexpr SErrCode kDisassembly16Failed{0x06003001, "Disassembly 16bit instruction error."};
inline constexpr SErrCode kDisassembly32Failed{0x06003002, "Disassembly 32bit instruction error."};
inline constexpr SErrCode kUnknownInstruction{0x06004000, "Unknow instruction"};

// DWARF, section contents and value formatting (CParseException; CLsbException for LEB128).
inline constexpr SErrCode kIndexOverRange{0x07000003, "Index over range"};
inline constexpr SErrCode kEmptySectionToFormat{0x07001001, "Empty section to format."};
inline constexpr SErrCode kNoContentToRead{0x07002001, "No content to read."};
inline constexpr SErrCode kAbbrevItemMissing{0x07003006, "Cann't find abbrevate item."};
inline constexpr SErrCode kEmptySectionToParse{0x07004001, "Empty section to parse."};
inline constexpr SErrCode kNoAbbrevSection{0x07004008, "No Abbrev section associate."};
inline constexpr SErrCode kDwarfFormatError{0x0700400A, "Dwarf info format error"};
inline constexpr SErrCode kUnknownVariableType{0x07005000, "An unknow variable type to format."};
inline constexpr SErrCode kLineHeaderOverRange{0x07006000, "Line program header over range"};
inline constexpr SErrCode kMemberIndexOverRange{0x07007000, "Member index over range"};
// An entry accessor or a tree lookup failed; the detail bits tell which: 0x001 a value is
// missing or does not convert, 0x002 a location has a form that cannot hold one, 0x012 a pc
// value is not an integer, 0x049 a type reference has a form that is not a reference, 0x000 a
// variable lookup or its type could not be built.
inline constexpr SErrCode kDebugInfoEntryError{0x07008000, "Debug info entry error"};
inline constexpr uint32_t kEntryValueMissing = 0x001;
inline constexpr uint32_t kEntryBadLocationForm = 0x002;
inline constexpr uint32_t kEntryBadPcValue = 0x012;
inline constexpr uint32_t kEntryBadTypeForm = 0x049;
inline constexpr SErrCode kTypeReferenceRefused{0x07009000, "Type reference refused"};
inline constexpr SErrCode kBadLeb128{0x0700B000, "Bad LEB128 value"};
inline constexpr SErrCode kUnknownDwarfCode{0x0700C000, "Unknow DWARF code,Value="};  // + the code in hex

// Run-time failures.
inline constexpr uint32_t kOutOfMemory = 0xA0001000;  // message: the library's text of the failure
inline constexpr const char* kCreateSegmentFailedMessage = "Create new segment failed";
inline constexpr SErrCode kFormatBinMissing{0xA0003000, "CBaseType::FormatBin"};
inline constexpr SErrCode kFormatOctMissing{0xA0003000, "CBaseType::FormatOtc"};

}  // namespace symerr

// Sizes of the caller buffers that SymBase writes without being told their size, and the
// bounds it keeps to when it copies text or reads target data into them.
namespace symbuf {

// A character-form value text (CType::FormatValue, the subValue of a member query): lists
// (arrays, structures, unions, enumerations) longer than 1024 characters are cut to 1000
// characters and "......}", so the longest text is 1024 characters: callers provide 1025 bytes.
inline constexpr uint32_t kValueTextBytes = 1025;
inline constexpr uint32_t kListTextCut = 1024;
inline constexpr uint32_t kListTextKept = 1000;

// A name or type text copied into a caller buffer (the subName and subType of a member query,
// one entry of a variable-name list): at most 255 characters are copied, so a zero-filled
// buffer of 256 bytes always stays terminated.
inline constexpr uint32_t kNameTextBytes = 256;

// A variable-name list (CProjectMngr::QueryLocalVariables, QueryGSVariables): the count never
// grows past 512, so callers provide 512 name buffers.
inline constexpr int kMaxNameCount = 512;

// The value buffer of CVariable::WriteData's four-argument form (the debugger's write buffer).
inline constexpr uint32_t kWriteValueBytes = 16;

// Target data read for one variable or one pointed-to object: a type larger than this is not
// read (the read fails), so a malformed size cannot make SymBase allocate without bound.
inline constexpr uint32_t kMaxTargetBytes = 0x100000;

}  // namespace symbuf
