// The exception family of SymBase and of the debugger built on it.
//
// One failure travels as one object thrown by value: a 32-bit code (layout in ErrorCodes.h), a
// message, the source line and file of the first throw, and an error path. Each layer that
// catches the object on its way up appends one _SErrPath record and throws a copy on under its own
// family class (constructor from const CBaseException*), so code, message, line and file stay
// those of the first throw. A catch names the exact class of the family it expects; families it
// does not name pass through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

#define SYMEXC_API TK_EXPORT

// One error-path record: where a layer caught the exception and which call failed.
struct _SErrPath {
  int m_nLine = 0;
  std::string m_strFile;
  std::string m_strFunction;    // qualified name of the catching function, "CElfFile::CElfFile"
  std::string m_strExpression;  // the failed call as written in the source, "CopyFile"
};

class SYMEXC_API CBaseException {
 public:
  // Code 0, message "None", line 0, no file, no path.
  CBaseException();
  CBaseException(const int& nLine, const std::string& strFile, const uint32_t& nCode, const std::string& strMessage);
  CBaseException(const CBaseException& other);
  // A copy of *pOther, path included: how a layer throws a caught exception on under its family.
  explicit CBaseException(const CBaseException* pOther);
  CBaseException& operator=(const CBaseException& other);
  ~CBaseException();

  // Appends one record at the end of the error path.
  void AddErrPath(const int& nLine, const std::string& strFile, const std::string& strFunction,
                  const std::string& strExpression);
  uint32_t GetErrCode() const;

  // Writes the exception to the text file at strPath, replacing what was there: the head line
  // "file TAB line TAB code TAB message" (code in unsigned decimal), then per path record, oldest
  // first, "file TAB line TAB expression TAB function"; every line ends with "\n". A file that
  // cannot be opened is silently skipped.
  void OutputErrStack(const std::string& strPath) const;
  // Kept for callers that pass a character buffer; writes nothing.
  void OutputErrStack(char* pPath) const;

  // Always "None".
  static std::string GetErrInfoFromCode(const uint32_t& nCode);

 protected:
  // Bounds of the code range; nothing compares against them.
  static const uint32_t m_nLowerErrCode;
  static const uint32_t m_nHigherErrCode;

  uint32_t m_nErrCode;
  std::string m_strErrMsg;
  int m_nLine;
  std::string m_strFile;
  std::vector<_SErrPath> m_vecErrPath;
};

// The families. Each adds nothing to CBaseException but its name.
#define SYMEXC_DECLARE_FAMILY(Name)                                                                    \
  class SYMEXC_API Name : public CBaseException {                                                     \
   public:                                                                                             \
    Name();                                                                                            \
    Name(const int& nLine, const std::string& strFile, const uint32_t& nCode, const std::string& strMessage); \
    Name(const Name& other);                                                                           \
    explicit Name(const CBaseException* pOther);                                                      \
    Name& operator=(const Name& other);                                                                \
    ~Name();                                                                                           \
  }

SYMEXC_DECLARE_FAMILY(CElfException);      // ELF file, sections, ELF manager; 0x05, 0xA0, system errors
SYMEXC_DECLARE_FAMILY(CDwarfException);    // declared for completeness; nothing throws it
SYMEXC_DECLARE_FAMILY(CDasmException);     // disassembly classes; 0x06
SYMEXC_DECLARE_FAMILY(CParseException);    // DWARF, section contents, value texts; 0x07, 0xA0003000
SYMEXC_DECLARE_FAMILY(CProbeException);    // the debugger's probe layer; 0x01
SYMEXC_DECLARE_FAMILY(CProjectException);  // the project object and every member's re-throw; 0x03
SYMEXC_DECLARE_FAMILY(CLsbException);      // the LEB128 decoder (LebCodec)
SYMEXC_DECLARE_FAMILY(CDebugException);    // the debugger core; 0x02

#undef SYMEXC_DECLARE_FAMILY
