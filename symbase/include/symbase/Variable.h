// One source variable found by name: its declaration place, its type graph, its DWARF location
// expression and a buffer with its bytes as last read. SymBase never touches the target itself:
// the caller's read and write functions move the bytes (see PFN_READ_VARIABLE).
//
// Member queries: the host shows a variable as a tree and asks for one line at a time with a
// path of _SMemberIndex records. QueryMember hands the path to the type, which answers its level
// or passes the rest down (pointers read the pointed-to object through the read function):
// subName, subType and subValue receive the item's name, type text and value text; valid gets bit
// 0 when another sibling follows the item and bit 1 when it can be expanded. The query records
// where the item lies; a following WriteData on a variable of the same DWARF entry writes exactly
// that item. Only a query that succeeded (no exception, a type as its result) leaves a record: a
// write after a failed one writes nothing. That record is one per process, shared by every variable, and unlocked: a query and
// the write that follows it must not be interleaved with another query.
//
// Character-form buffers: subName and subType receive at most 255 characters (zero-filled buffers
// of symbuf::kNameTextBytes bytes stay terminated), subValue a text with its terminating zero
// (symbuf::kValueTextBytes bytes).
//
// Every member that fails throws CParseException; exceptions of the caller's read and write
// functions pass unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "symbase/ErrorCodes.h"
#include "symbase/SymBaseApi.h"
#include "symbase/VariableType.h"

// Where a variable lives.
struct _SDataLocation {
  enum EKind : uint32_t { MEMORY = 0, REGISTER = 1, REGISTER_OFFSET = 2, UNKNOWN = 4 };
  uint32_t nAddress = 0;              // kind 0: memory address
  const char* pExpression = nullptr;  // the DWARF location expression
  uint32_t nLength = 0;               // its length in bytes
  uint32_t nRegister = 0;             // kinds 1 and 2: DWARF register number
  int32_t nOffset = 0;                // kind 2: added to the register's value
  uint32_t nKind = UNKNOWN;           // 4: not yet evaluated, or not readable (fbreg and others)
};

class SYMBASE_API CVariable {
 public:
  explicit CVariable(std::string strName);
  CVariable(const std::string& strName, const std::string& strFile, const int& nLine);
  // Copies every field and the data bytes; the copy holds the same type.
  CVariable(const CVariable& other);
  CVariable& operator=(const CVariable& other);
  // Frees the data and gives back the type (with its graph).
  ~CVariable();

  // Holds the type (a refused hold is CParseException 0x07009000); the type held before is given
  // back.
  void SetType(CType* pType);
  CType* GetType() const { return m_pType; }
  std::string GetName() const { return m_strName; }
  std::string GetTypeName() const;
  char* GetData() const { return m_pData; }
  uint32_t GetDataLength() const { return m_nDataLen; }
  const std::string& GetDefineFile() const { return m_strDefineFile; }
  int GetDefineLine() const { return m_nDefineLine; }
  const _SDataLocation& GetDataLocation() const { return m_location; }
  // The .debug_info entry the variable was found at (0xFFFFFFFF for a variable made by hand).
  void SetEntryOffset(uint32_t nOffset) { m_nEntryOffset = nOffset; }
  uint32_t GetEntryOffset() const { return m_nEntryOffset; }

  void SetDefineLocation(const std::string& strFile, const int& nLine);
  // The location expression (the variable keeps its own copy of the bytes).
  void SetDataLocation(char* pExpression, const uint32_t& nLength);
  // Does nothing.
  void SetDataLocation(const uint32_t& nAddress);

  // The value text of the data (string form; format 0 decimal, 2 decimal, anything else
  // hexadecimal); "Unknow" when there is none.
  std::string FormatValue(const uint8_t& nFormat);
  // The value text in format 4 (hexadecimal); the argument is not used.
  std::string OutputValue(CType::EFormat eFormat);
  // Writes the type's declaration dump to "<type name>.txt" in the type-dump folder (characters
  // that cannot stand in a file name, '/' and '\\' among them, become '_'). False when there is no
  // type or the file cannot be written.
  bool OutputType();
  // The type-dump folder: a setting, by default the system's temporary folder.
  static void SetTypeDumpFolder(const std::string& strFolder);
  static std::string GetTypeDumpFolder();

  // Clears the last-member record, then asks the type (see above). The result is the selected
  // item's type, or null when a pointer could not be followed. No data read yet, or no path, is
  // CParseException (0x07002001, 0x07007000); a path past the last member or element is 0x07007000.
  CType* QueryMember(char* pName, _SMemberIndex* pIndex, const uint8_t& nFormat, char* pSubName, char* pSubType,
                     char* pSubValue, int* pValid, PFN_READ_VARIABLE fnRead, void* pParam);
  CType* QueryMember(const std::string& strName, _SMemberIndex* pIndex, const uint8_t& nFormat,
                     std::string& strSubName, std::string& strSubType, std::string& strSubValue,
                     PFN_READ_VARIABLE fnRead, void* pParam, int& nValid);

  // Reads the variable's bytes: memory at its address (kind 0), its register (kind 1; a buffer of
  // max(4, type size) bytes of which the register fills the first 4), or memory at register +
  // offset (kind 2). False when the location cannot be read (kind 4), the type is larger than
  // symbuf::kMaxTargetBytes or a read fails.
  bool ReadData(PFN_READ_VARIABLE fnRead, void* pParam);
  // Writes the item the last query selected with the first bytes of pData (nSize bytes): false
  // when the last query failed or was for another variable, the item is longer than nSize, the location
  // cannot be read or a read or write fails. A bit field is read, changed in its bits only and
  // written back; an item reached through a pointer is written at the pointed-to object plus the
  // item's offset in it.
  bool WriteData(PFN_READ_VARIABLE fnRead, PFN_WRITE_VARIABLE fnWrite, const char* pData, uint32_t nSize,
                 void* pParam);
  // The same with a value buffer of symbuf::kWriteValueBytes (16) bytes.
  bool WriteData(PFN_READ_VARIABLE fnRead, PFN_WRITE_VARIABLE fnWrite, char* pData, void* pParam);

 private:
  // Evaluates the location from the expression's first operation while it is still kind 4; true
  // when the kind is then readable.
  bool EvaluateLocation();
  void ReplaceData(std::vector<char> bytes);
  std::string ValueText(CType::EFormat eFormat) const;
  // Clears the last-member record; throws unless the data holds the type's bytes and there is a
  // path.
  void BeginQuery(const _SMemberIndex* pIndex) const;
  // Names this variable in the last-member record when the query selected an item (pResult is
  // not null), which makes it writable; returns pResult.
  CType* EndQuery(CType* pResult) const;
  // A type, and data that hold its bytes.
  bool HoldsValue() const;
  bool WriteBitField(PFN_READ_VARIABLE fnRead, PFN_WRITE_VARIABLE fnWrite, uint32_t nValue, void* pParam);

  std::string m_strName;
  int m_nDefineLine;
  std::string m_strDefineFile;
  char* m_pData;
  uint32_t m_nDataLen;
  CType* m_pType;
  _SDataLocation m_location;
  std::vector<char> m_vecExpression;  // the bytes m_location.pExpression points to
  uint32_t m_nEntryOffset;
};
