/*
 * Defines CBaseException and its eight families. The constructors fill in or copy the code,
 * message, site and error path. AddErrPath grows the path as each layer catches the exception, and
 * OutputErrStack turns the whole object into the text of an error-stack file. Every family member
 * forwards to the base, so re-throwing under another family keeps all the data of the first throw.
 */
#include "symbase/BaseException.h"

#include <sstream>

#include "platform/whole_file.h"

const uint32_t CBaseException::m_nLowerErrCode = 0;
const uint32_t CBaseException::m_nHigherErrCode = 0xFFFFFFFF;

CBaseException::CBaseException() : m_nErrCode(0), m_strErrMsg("None"), m_nLine(0) {}

CBaseException::CBaseException(const int& nLine, const std::string& strFile, const uint32_t& nCode,
                               const std::string& strMessage)
    : m_nErrCode(nCode), m_strErrMsg(strMessage), m_nLine(nLine), m_strFile(strFile) {}

CBaseException::CBaseException(const CBaseException& other) = default;

// Delegates to the copy constructor, so pOther must point at a live exception. The catching
// layer's record must be added before this copy is made, or the new object will not carry it.
CBaseException::CBaseException(const CBaseException* pOther) : CBaseException(*pOther) {}

CBaseException& CBaseException::operator=(const CBaseException& other) = default;

CBaseException::~CBaseException() = default;

void CBaseException::AddErrPath(const int& nLine, const std::string& strFile, const std::string& strFunction,
                                const std::string& strExpression) {
  // Records stay in the order layers add them, which is the order OutputErrStack writes them.
  m_vecErrPath.push_back(_SErrPath{nLine, strFile, strFunction, strExpression});
}

uint32_t CBaseException::GetErrCode() const { return m_nErrCode; }

void CBaseException::OutputErrStack(const std::string& strPath) const {
  std::ostringstream out;
  // The code is streamed as uint32_t, so 0xA0001000 prints as 2684358656 and never as a negative
  // number. A default exception has an empty file field, so its head line starts with a tab.
  out << m_strFile << '\t' << m_nLine << '\t' << m_nErrCode << '\t' << m_strErrMsg << '\n';
  for (const auto& rec : m_vecErrPath)
    out << rec.m_strFile << '\t' << rec.m_nLine << '\t' << rec.m_strExpression << '\t' << rec.m_strFunction << '\n';
  // The record replaces an older one only once it is whole.
  platform::write_whole_file(strPath, out.str());
}

void CBaseException::OutputErrStack(char*) const {}

std::string CBaseException::GetErrInfoFromCode(const uint32_t&) { return "None"; }

// Each member only forwards to the base, and the defaulted copy and assignment carry the error
// path with the rest.
#define SYMEXC_DEFINE_FAMILY(Name)                                                                     \
  Name::Name() = default;                                                                              \
  Name::Name(const int& nLine, const std::string& strFile, const uint32_t& nCode, const std::string& strMessage) \
      : CBaseException(nLine, strFile, nCode, strMessage) {}                                           \
  Name::Name(const Name& other) = default;                                                             \
  Name::Name(const CBaseException* pOther) : CBaseException(pOther) {}                                 \
  Name& Name::operator=(const Name& other) = default;                                                  \
  Name::~Name() = default;

SYMEXC_DEFINE_FAMILY(CElfException)
SYMEXC_DEFINE_FAMILY(CDwarfException)
SYMEXC_DEFINE_FAMILY(CDasmException)
SYMEXC_DEFINE_FAMILY(CParseException)
SYMEXC_DEFINE_FAMILY(CProbeException)
SYMEXC_DEFINE_FAMILY(CProjectException)
SYMEXC_DEFINE_FAMILY(CLsbException)
SYMEXC_DEFINE_FAMILY(CDebugException)
