// The .debug_line section: the line-number programs of the compile units, and the line table
// (CLineMatrix) a program runs into.
//
// The project positions the section at a unit's program (SetPosition to the unit's
// DW_AT_stmt_list), runs it into one matrix (ParseLineInfo) and copies the rows into its two
// maps (CopyToMap): address -> location and location -> range.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "symbase/LineMap.h"
#include "symbase/Location.h"
#include "symbase/Section.h"

// One entry of a program's file table.
struct _SLineFile {
  std::string strName;  // as the table gives it
  uint32_t nDirIndex = 0;
  uint32_t nModTime = 0;
  uint32_t nLength = 0;
};

// The header of a line-number program, with the values it has before one is read.
struct _SLineHeader {
  uint32_t nTotalLength = 0;
  uint16_t nVersion = 2;
  uint32_t nHeaderLength = 0;
  uint8_t nMinInstLength = 16;
  uint8_t nDefaultIsStmt = 0;
  int8_t nLineBase = 0;
  uint8_t nLineRange = 0;
  uint8_t nOpcodeBase = 0;
  std::vector<uint8_t> vecStdOpcodeLengths;  // opcode base - 1 entries once read
  std::vector<std::string> vecIncludeDirs;   // every '/' turned into '\\'
  std::vector<_SLineFile> vecFileNames;
  bool bPending = true;
  std::string strCompDir;  // set from the matrix's current directory by CopyToMap
};

// One row of the line table (16 bytes).
struct _SLineRow {
  uint32_t nAddress = 0;
  uint16_t nFile = 0;
  uint32_t nLine = 0;
  uint16_t nColumn = 0;
  uint8_t nIsStmt = 0;
  uint8_t nBasicBlock = 0;
};
static_assert(sizeof(_SLineRow) == 16);

class SYMBASE_API CLineMatrix {
 public:
  void SetCurrentDir(const std::string& strDir) { m_strCurrentDir = strDir; }
  const std::string& GetCurrentDir() const { return m_strCurrentDir; }
  // Path of file k (1-based): its directory (the compilation directory for index 0 and for "..",
  // include directory d when there is one, else the first include directory or the compilation
  // directory), a '\\' unless the directory is empty or already ends with a separator, then the
  // name. A file index without an entry gives "".
  std::string GetFilePath(uint32_t nFile) const;
  // Sets the header's compilation directory to the current directory, then per row in order:
  // location {file path, line, 0} -> range {address, address} and address -> location; a later
  // row replaces an earlier one under the same key.
  void CopyToMap(std::map<uint32_t, _SLocation>& mapAddr2Loca, std::map<_SLocation, _SAddrRange>& mapLoca2Addr);
  // The same rows into the project's compact maps, each file path worked out once; they answer
  // once the map is sealed.
  void CopyToMap(CLineMap& lineMap);
  // Clears the rows and the header (the current directory stays).
  void EmptyContent();

  _SLineHeader m_header;
  std::vector<_SLineRow> m_vecRows;  // in the order the programs produced them
  std::string m_strCurrentDir;
};

class SYMBASE_API CDebugLine : public CEntrySection {
  friend class CSection;

 public:
  ~CDebugLine() override;
  // The content read of every section; a failure gets this class's record and goes on as
  // CElfException.
  bool ReadContent(CElfFile* pElf) override;
  // Fourth slot: runs the program at the read position into a fresh matrix and writes its rows,
  // "\tFile:f\tLine:l\tColum:c\tAddr:a\tBlock:b\tSource:s" then the row's file path, one line
  // each; the result is ParseLineInfo's.
  virtual bool Ouput(std::ostream& os);

  // Runs the program at the read position and appends its rows to the matrix: every sequence
  // up to the end of the unit's program; end_sequence rows are not added. The header is copied
  // into the matrix once it has been read. True when the program ran to its end with its last
  // sequence closed; false on a malformed program (rows added before stay). A header that does
  // not fit in the section is CParseException 0x07006000; a malformed LEB128 value is
  // CParseException 0x0700B000.
  bool ParseLineInfo(CLineMatrix& matrix);

 protected:
  CDebugLine();
  explicit CDebugLine(const _Elf32_Shdr& shdr);
  explicit CDebugLine(const CSectionHeader& header);

 private:
  // Copies make an empty object.
  CDebugLine(const CDebugLine& other);
};
