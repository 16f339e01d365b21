// The line-number program (DWARF 2, 6.2) and the line table it runs into.
#include "symbase/DebugLine.h"

#include <algorithm>

#include "DwarfCursor.h"

using symbase::DwarfCursor;

namespace {

// Standard opcodes (DWARF 2, 6.2.5.2) and extended opcodes (6.2.5.3).
enum : uint8_t {
  // The value 0 marks an extended opcode: a ULEB128 length follows, then a sub-opcode from the
  // second enum below.
  kExtended = 0, kCopy = 1, kAdvancePc = 2, kAdvanceLine = 3, kSetFile = 4, kSetColumn = 5, kNegateStmt = 6,
  kSetBasicBlock = 7, kConstAddPc = 8, kFixedAdvancePc = 9, kFirstSpecial = 10,
};
enum : uint8_t { kEndSequence = 1, kSetAddress = 2, kDefineFile = 3 };

// Only the final character is tested, so both separators count. An empty string gives false.
bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '\\' || s.back() == '/'); }

// A program that cannot go on: ParseLineInfo answers false.
struct ProgramFailure {};

struct LineState {
  explicit LineState(uint8_t nDefaultIsStmt) : bIsStmt(nDefaultIsStmt != 0) {}
  uint32_t nAddress = 0;
  uint32_t nFile = 1;
  uint32_t nLine = 1;
  uint32_t nColumn = 0;
  bool bIsStmt;
  bool bBasicBlock = false;

  // File and column are narrowed to 16 bits, so only the low bits survive. For example, file 70000
  // is stored as 4464.
  _SLineRow Row() const {
    return _SLineRow{nAddress, static_cast<uint16_t>(nFile), nLine, static_cast<uint16_t>(nColumn),
                     static_cast<uint8_t>(bIsStmt), static_cast<uint8_t>(bBasicBlock)};
  }
};

// Reads the header at p. The fixed fields and the lengths must lie inside the section (else
// CParseException 0x07006000); the directory and file tables must lie inside the header (else
// ProgramFailure). Returns the program's start and end.
std::pair<const char*, const char*> ReadHeader(const char* p, const char* pSectionEnd, _SLineHeader& header) {
  // The header is reset first so that nothing from an earlier unit survives. bPending is cleared
  // only after both tables have been read.
  header = _SLineHeader();
  DwarfCursor fixed(p, pSectionEnd, symerr::kLineHeaderOverRange);
  header.nTotalLength = fixed.U32();
  header.nVersion = fixed.U16();
  header.nHeaderLength = fixed.U32();
  header.nMinInstLength = fixed.U8();
  header.nDefaultIsStmt = fixed.U8();
  // line_base is a signed byte. A raw 0xFB becomes -5.
  header.nLineBase = static_cast<int8_t>(fixed.U8());
  header.nLineRange = fixed.U8();
  header.nOpcodeBase = fixed.U8();
  // The table holds one length per standard opcode from 1 up to opcode_base - 1, with index 0 for
  // opcode 1. An opcode_base of 10 gives nine entries; 0 or 1 gives none.
  for (int i = 1; i < header.nOpcodeBase; ++i) header.vecStdOpcodeLengths.push_back(fixed.U8());

  const auto nAvailable = static_cast<uint64_t>(pSectionEnd - p);
  // header_length counts from just after unit_length (4 bytes), version (2) and header_length
  // itself (4). A header_length of 30 puts the program at offset 40.
  const uint64_t nProgramOffset = 10 + static_cast<uint64_t>(header.nHeaderLength);
  // unit_length excludes its own 4 bytes, so a total_length of 100 ends the unit at offset 104.
  const uint64_t nEndOffset = 4 + static_cast<uint64_t>(header.nTotalLength);
  // The arithmetic is 64-bit so that a length near 0xFFFFFFFF cannot wrap. The last test rejects
  // fixed fields and opcode lengths that reach past the program start.
  if (nProgramOffset > nAvailable || nEndOffset > nAvailable || nProgramOffset > nEndOffset ||
      fixed.Pos() > p + nProgramOffset)
    SYM_THROW(CParseException, symerr::kLineHeaderOverRange);
  const char* pProgram = p + nProgramOffset;

  try {
    // This cursor stops at the program start. Its overruns carry the default code and are turned
    // into ProgramFailure below.
    DwarfCursor tables(fixed.Pos(), pProgram);
    // Each list ends at the first empty string. Directories get '/' replaced by '\\' so that
    // GetFilePath can join them with '\\'.
    for (std::string dir = tables.CStr(); !dir.empty(); dir = tables.CStr()) {
      std::replace(dir.begin(), dir.end(), '/', '\\');
      header.vecIncludeDirs.push_back(dir);
    }
    for (std::string name = tables.CStr(); !name.empty(); name = tables.CStr()) {
      _SLineFile file;
      file.strName = name;
      file.nDirIndex = tables.ULeb();
      file.nModTime = tables.ULeb();
      file.nLength = tables.ULeb();
      header.vecFileNames.push_back(file);
    }
  } catch (CBaseException&) {
    throw ProgramFailure();
  }
  header.bPending = false;
  return {pProgram, p + nEndOffset};
}

// Runs the program's opcodes, appending rows and define_file entries. Returns whether the last
// sequence was closed when the program ended.
bool RunProgram(DwarfCursor& cursor, CLineMatrix& matrix) {
  // define_file entries go into the same header file list that GetFilePath indexes.
  _SLineHeader& header = matrix.m_header;
  LineState state(header.nDefaultIsStmt);
  // bOpen is true while a sequence has had opcodes but no end_sequence yet. An empty program
  // therefore returns true.
  bool bOpen = false;
  // The operation advance is scaled by min_inst_length: an advance of 3 with length 2 adds 6.
  auto advance = [&](uint32_t nOperationAdvance) { state.nAddress += nOperationAdvance * header.nMinInstLength; };
  while (!cursor.AtEnd()) {
    const uint8_t nOpcode = cursor.U8();
    bOpen = true;
    switch (nOpcode) {
      case kExtended: {
        // The length is read and dropped. Because it is not used to skip bytes, any unknown
        // sub-opcode fails the program.
        cursor.ULeb();  // the length: every extended opcode read here has a fixed layout
        switch (cursor.U8()) {
          case kEndSequence:
            // The registers are reset without appending a row for the end address.
            state = LineState(header.nDefaultIsStmt);
            bOpen = false;
            break;
          case kSetAddress: state.nAddress = cursor.U32(); break;
          case kDefineFile: {
            _SLineFile file;
            file.strName = cursor.CStr();
            if (file.strName.empty()) throw ProgramFailure();
            file.nDirIndex = cursor.ULeb();
            file.nModTime = cursor.ULeb();
            file.nLength = cursor.ULeb();
            header.vecFileNames.push_back(file);
            break;
          }
          default: throw ProgramFailure();
        }
        break;
      }
      case kCopy:
        matrix.m_vecRows.push_back(state.Row());
        state.bBasicBlock = false;
        break;
      case kAdvancePc: advance(cursor.ULeb()); break;
      case kAdvanceLine: state.nLine += static_cast<uint32_t>(cursor.SLeb()); break;
      case kSetFile: state.nFile = cursor.ULeb(); break;
      case kSetColumn: state.nColumn = cursor.ULeb(); break;
      case kNegateStmt: state.bIsStmt = !state.bIsStmt; break;
      case kSetBasicBlock: state.bBasicBlock = true; break;
      // This is the address advance of special opcode 255. With opcode_base 10 and line_range 14,
      // (255 - 10) / 14 = 17, which is then scaled by min_inst_length.
      case kConstAddPc: advance((255u - header.nOpcodeBase) / header.nLineRange); break;
      // The 16-bit operand is added unscaled, unlike every other address advance.
      case kFixedAdvancePc: state.nAddress += cursor.U16(); break;
      default:
        // Opcodes 1 to 9 are handled above, so this covers standard opcodes from 10 up to
        // opcode_base - 1, whose ULEB128 operand counts come from the header table.
        if (nOpcode < header.nOpcodeBase) {
          // A standard opcode this reader does not know: skip its LEB128 operands.
          for (uint8_t i = 0; i < header.vecStdOpcodeLengths[nOpcode - 1]; ++i) cursor.ULeb();
          break;
        }
        // Take opcode_base 10, line_base -5, line_range 14 and opcode 75. Adjusted is 65, the
        // address advances by 65 / 14 = 4 units, and the line advances by -5 + 65 % 14 = 4.
        const uint32_t nAdjusted = nOpcode - header.nOpcodeBase;
        advance(nAdjusted / header.nLineRange);
        state.nLine += static_cast<uint32_t>(header.nLineBase + static_cast<int32_t>(nAdjusted % header.nLineRange));
        matrix.m_vecRows.push_back(state.Row());
        state.bBasicBlock = false;
        break;
    }
  }
  return !bOpen;
}

}  // namespace

// The unit header at m_pCurrentPos is read into matrix.m_header, and rows are appended to matrix.
// On a false result, rows appended before the failure stay. Header-range errors and other
// exceptions propagate.
bool CDebugLine::ParseLineInfo(CLineMatrix& matrix) {
  if (m_pContent == nullptr || m_pCurrentPos == nullptr) SYM_THROW(CParseException, symerr::kLineHeaderOverRange);
  try {
    const auto [pProgram, pEnd] = ReadHeader(m_pCurrentPos, m_pContent + m_secHeader.GetSize(), matrix.m_header);
    // A line range of 0 would divide by zero in every address advance.
    if (matrix.m_header.nLineRange == 0) return false;
    // The cursor ends at the unit end, so the program cannot read into the next unit. Its overruns
    // use kDwarfFormatError, which the last catch turns into false.
    DwarfCursor cursor(pProgram, pEnd);
    return RunProgram(cursor, matrix);
  } catch (ProgramFailure&) {
    return false;
  } catch (CLsbException&) {
    return false;
  } catch (CParseException& e) {
    // Only program overruns become false. A header out of range (kLineHeaderOverRange) goes on to
    // the caller.
    if (e.GetErrCode() != symerr::kDwarfFormatError.code) throw;
    return false;  // the program ran past its end
  }
}

// Rows are printed even when parsing fails, so a partial table is still written. Each row gives
// one field line, then a line with its resolved path.
bool CDebugLine::Ouput(std::ostream& os) {
  CLineMatrix matrix;
  const bool bResult = ParseLineInfo(matrix);
  for (const auto& row : matrix.m_vecRows)
    os << "\tFile:" << row.nFile << "\tLine:" << row.nLine << "\tColum:" << row.nColumn << "\tAddr:" << row.nAddress
       << "\tBlock:" << static_cast<unsigned>(row.nBasicBlock) << "\tSource:" << static_cast<unsigned>(row.nIsStmt)
       << '\n'
       << matrix.GetFilePath(row.nFile) << '\n';
  return bResult;
}

// ---- CLineMatrix

std::string CLineMatrix::GetFilePath(uint32_t nFile) const {
  const auto& files = m_header.vecFileNames;
  const auto& dirs = m_header.vecIncludeDirs;
  // File indices are 1-based; 0 or one past the list gives an empty path. Directory index 0 means
  // strCompDir. An index past the list falls back to the first directory, or strCompDir when there
  // are none. For example, "C:\\src" and "a.c" give "C:\\src\\a.c".
  if (nFile == 0 || nFile > files.size()) return "";
  const _SLineFile& file = files[nFile - 1];
  std::string strDir;
  if (file.nDirIndex == 0) {
    strDir = m_header.strCompDir;
  } else if (file.nDirIndex <= dirs.size()) {
    strDir = dirs[file.nDirIndex - 1];
  } else {
    strDir = dirs.empty() ? m_header.strCompDir : dirs.front();
  }
  if (strDir == "..") strDir = m_header.strCompDir;
  if (strDir.empty()) return file.strName;
  return strDir + (EndsWithSeparator(strDir) ? "" : "\\") + file.strName;
}

void CLineMatrix::CopyToMap(std::map<uint32_t, _SLocation>& mapAddr2Loca,
                            std::map<_SLocation, _SAddrRange>& mapLoca2Addr) {
  // strCompDir must be set before GetFilePath runs, since directory index 0 and ".." resolve to
  // it.
  m_header.strCompDir = m_strCurrentDir;
  for (const auto& row : m_vecRows) {
    _SLocation location;
    location.strFile = GetFilePath(row.nFile);
    location.nLine = row.nLine;
    // Later rows overwrite earlier ones with the same location or address. Each range covers a
    // single address.
    mapLoca2Addr[location] = _SAddrRange{row.nAddress, row.nAddress};
    mapAddr2Loca[row.nAddress] = location;
  }
}

void CLineMatrix::CopyToMap(CLineMap& lineMap) {
  m_header.strCompDir = m_strCurrentDir;
  constexpr uint32_t kNotYet = 0xFFFFFFFFu;
  // This caches one interned id per file index, so each path is built and interned once. kNotYet
  // marks indices not yet seen; a first row with file 3 grows the vector to 4 entries.
  std::vector<uint32_t> vecIds;  // file index -> path id
  lineMap.Reserve(m_vecRows.size());
  for (const auto& row : m_vecRows) {
    if (row.nFile >= vecIds.size()) vecIds.resize(row.nFile + 1u, kNotYet);
    uint32_t& nId = vecIds[row.nFile];
    if (nId == kNotYet) nId = lineMap.InternFile(GetFilePath(row.nFile));
    lineMap.AddRow(row.nAddress, nId, row.nLine);
  }
}

// Resetting the header also drops strCompDir, the tables and any define_file entries.
void CLineMatrix::EmptyContent() {
  m_vecRows.clear();
  m_header = _SLineHeader();
}
