// The debugger's data access: memory and registers through the probe adapter, variables through
// the project and SymBase's variable class, and the project's line-table and listing answers.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Debugger.h"
#include "DebuggerCodes.h"
#include "symbase/BaseException.h"
#include "symbase/ProjectMngr.h"
#include "symbase/Variable.h"

using dbg_err::kDebuggerFile;

namespace {

// SymBase keeps one record of the last member query per process: a query and the write that
// relies on it are made under this lock, whichever debugger makes them. It comes first in the
// lock order (Debugger.h): the project lock is taken under it.
std::mutex& VariableMutex() {
  static std::mutex m;
  return m;
}

[[noreturn]] void Throw(int line, const symerr::SErrCode& code, const std::string& tail = {}) {
  throw CDebugException(line, kDebuggerFile, code.code, code.message + tail);
}

// A probe failure passes on unchanged; any other failure becomes the operation's code.
template <typename Call>
uint32_t ProbeOperation(int line, const symerr::SErrCode& code, Call&& call) {
  try {
    call();
  } catch (CProbeException&) {
    throw;
  } catch (...) {
    Throw(line, code);
  }
  return 0;
}

bool Running(uint32_t state) { return state == kStateRunning || state == kStateUnknown; }

// The host handed back the last variable's handle for the same name. A handle is the variable's
// address, which a later variable may get once the first is freed: the name tells them apart.
bool Reusable(const CVariable* last, const intptr_t* param, const std::string& name) {
  return last && param && *param == reinterpret_cast<intptr_t>(last) && last->GetName() == name;
}

// Gives the last variable back and looks the name up at the stop address; a name that is not
// there is the variable code, a failure of the project keeps its code under the debugger's
// family with the record of `function`.
void LookUp(CDebugger& d, const std::string& name, const char* function) {
  if (d.m_pProject) d.m_pProject->ReleaseVariable(d.m_pVariable);
  delete d.m_pVariable;  // the variable is the debugger's own, also without a project
  d.m_pVariable = nullptr;
  if (!d.m_pProject) Throw(__LINE__, dbg_err::kVariableMissing, name);
  try {
    // The address and the lookup at it under one hold of the project: another debugger's query
    // sets its own address in between otherwise.
    const tc::SharedProject::Use project = *d.m_pProject;
    project->SetCurrentAddress(d.m_nStopAddr);
    d.m_pVariable = project->FindVariable(name);
  } catch (CProjectException& e) {
    e.AddErrPath(__LINE__, kDebuggerFile, function, "m_pVariable = m_pProject->FindVariable(strName),strName=" + name);
    throw CDebugException(&e);
  }
  if (!d.m_pVariable) Throw(__LINE__, dbg_err::kVariableMissing, name);
}

// A variable's read or write: probe and debugger failures pass on, any other failure is false.
template <typename Call>
bool Transferred(Call&& call) {
  try {
    return call();
  } catch (CProbeException&) {
    throw;
  } catch (CDebugException&) {
    throw;
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- Memory and registers ----

uint32_t CDebugger::ReadMemoryImp(const uint32_t& addr, uint8_t* buf, const uint32_t& len, uint32_t space) {
  return ProbeOperation(__LINE__, dbg_err::kReadMemory, [&] { m_usbProbe.ProbeReadMemory(addr, len, space, buf); });
}

uint32_t CDebugger::WriteMemoryImp(const uint32_t& addr, const uint8_t* data, const uint32_t& len, uint32_t space) {
  return ProbeOperation(__LINE__, dbg_err::kWriteMemory, [&] { m_usbProbe.ProbeWriteMemory(addr, len, space, data); });
}

uint32_t CDebugger::ReadCoreRegistersImp(const uint32_t& index, uint32_t& value) {
  return ProbeOperation(__LINE__, dbg_err::kReadCoreReg, [&] { m_usbProbe.ProbeReadCoreRegister(index, value); });
}

uint32_t CDebugger::WriteCoreRegistersImp(const uint32_t& value, const uint32_t& index) {
  return ProbeOperation(__LINE__, dbg_err::kWriteCoreReg, [&] { m_usbProbe.ProbeWriteCoreRegister(index, value); });
}

uint32_t CDebugger::ReadAuxiRegistersImp(const uint32_t& index, uint32_t& value) {
  return ProbeOperation(__LINE__, dbg_err::kReadAuxReg, [&] { m_usbProbe.ProbeReadAuxRegister(index, value); });
}

uint32_t CDebugger::WriteAuxiRegistersImp(const uint32_t& value, const uint32_t& index) {
  return ProbeOperation(__LINE__, dbg_err::kWriteAuxReg, [&] { m_usbProbe.ProbeWriteAuxRegister(index, value); });
}

uint32_t CDebugger::ReadMADIRegistersImp(const uint32_t&, uint32_t&) { Throw(__LINE__, dbg_err::kReadMadiReg); }

uint32_t CDebugger::WriteMADIRegistersImp(const uint32_t&, const uint32_t&) { Throw(__LINE__, dbg_err::kWriteMadiReg); }

// ---- Variables ----

bool TK_STDCALL CDebugger::ReadVariableFun(const uint8_t& space, const uint32_t& addr, const uint32_t& len, char* buf,
                                           void* probe) {
  auto* adapter = static_cast<CUsbProbe*>(probe);
  auto* bytes = reinterpret_cast<uint8_t*>(buf);
  switch (space) {
    case 0:
      try {
        adapter->ProbeReadMemory(addr, len, 0, bytes);
      } catch (CProbeException& e) {
        e.AddErrPath(__LINE__, kDebuggerFile, "CDebugger::ReadVariableFun", "pProbe->ProbeReadMemory(nAddr,nLen,pBuf)");
        throw;
      }
      return true;
    case 1:
      try {
        adapter->ProbeReadCoreRegister(addr, len, bytes);
      } catch (CProbeException& e) {
        e.AddErrPath(__LINE__, kDebuggerFile, "CDebugger::ReadVariableFun",
                     "pProbe->ProbeReadCoreRegister(nAddr,*(UInt32*)pBuf)");
        throw;
      }
      return true;
  }
  Throw(__LINE__, dbg_err::kBadSpaceRead);
}

bool TK_STDCALL CDebugger::WriteVariableFun(const uint8_t& space, const uint32_t& addr, const uint32_t& len,
                                            const char* data, void* probe) {
  auto* adapter = static_cast<CUsbProbe*>(probe);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  switch (space) {
    case 0:
      try {
        adapter->ProbeWriteMemory(addr, len, 0, bytes);
      } catch (CProbeException& e) {
        e.AddErrPath(__LINE__, kDebuggerFile, "CDebugger::WriteVariableFun",
                     "pProbe->ProbeWriteMemory(nAddr,nLen,pBuf)");
        throw;
      }
      return true;
    case 1:
      try {
        const uint32_t word = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        adapter->ProbeWriteCoreRegister(addr, word);
      } catch (CProbeException& e) {
        e.AddErrPath(__LINE__, kDebuggerFile, "CDebugger::WriteVariableFun",
                     "pProbe->ProbeWriteCoreRegister(nAddr,*(UInt32*)pBuf)");
        throw;
      }
      return true;
  }
  Throw(__LINE__, dbg_err::kBadSpaceWrite);
}

int CDebugger::ParseHexValue(const char* text, uint32_t& value) {
  if (!text) return -1;
  const std::size_t length = std::strlen(text);
  if (length >= 3 && text[0] == '0' && text[1] == 'x') text += 2;
  uint32_t v = 0;
  for (; *text; ++text) {
    const char c = *text;
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else return -1;
    v = v << 4 | digit;
  }
  value = v;
  return 0;
}

namespace {

// A failure of a lower layer carried on under the debugger's family with the debugger's own
// code: message, place and error path stay those of the failure.
class RecodedException : public CDebugException {
 public:
  RecodedException(const CBaseException& cause, uint32_t code) : CDebugException(&cause) { m_nErrCode = code; }
};

}  // namespace

uint32_t CDebugger::QueryVariableImp(char* name, _SMemberIndex* index, uint8_t format, char* subName, char* subType,
                                     char* subValue, int* validate, intptr_t* param) {
  if (Running(m_eStatus)) return 1;
  const std::string strName = name ? name : "";
  std::lock_guard lock(VariableMutex());
  const bool reuse = Reusable(m_pVariable, param, strName);
  if (!reuse) {
    LookUp(*this, strName, "CDebugger::QueryVariableImp");
    if (!Transferred([&] { return m_pVariable->ReadData(&ReadVariableFun, &m_usbProbe); }))
      Throw(__LINE__, dbg_err::kVariableReadFailed, strName);
    if (param) *param = reinterpret_cast<intptr_t>(m_pVariable);
  }
  if (!index) Throw(__LINE__, dbg_err::kVariableNoIndex, strName);
  // An output the host did not give goes to a buffer of its documented size here.
  char nameScratch[TC_NAME_TEXT_BYTES] = {}, typeScratch[TC_NAME_TEXT_BYTES] = {};
  char valueScratch[TC_VALUE_TEXT_BYTES] = {};
  int validScratch = 0;
  try {
    m_pVariable->QueryMember(const_cast<char*>(strName.c_str()), index, format, subName ? subName : nameScratch,
                             subType ? subType : typeScratch, subValue ? subValue : valueScratch,
                             validate ? validate : &validScratch, &ReadVariableFun, &m_usbProbe);
  } catch (CParseException& e) {
    // A path past the last member, or a member that cannot be shown: the query's own code, with
    // SymBase's message and path.
    e.AddErrPath(__LINE__, kDebuggerFile, "CDebugger::QueryVariableImp",
                 "m_pVariable->QueryMember(pName,pIndex,nFormat,pSubName,pSubType,pSubValue,pValidate,"
                 "ReadVariableFun,&m_usbProbe)");
    throw RecodedException(e, dbg_err::kVariableMissing.code);
  }
  return 0;
}

uint32_t CDebugger::WriteVairableImp(char* name, uint8_t format, const char* text, intptr_t* param) {
  if (Running(m_eStatus)) return 1;
  if (!text) return 1;
  // The parsed value fills the first word of the zero-filled write buffer (little-endian).
  char value[symbuf::kWriteValueBytes] = {};
  uint32_t word = 0;
  if (format == 0) {
    // A decimal text as the usual reading of its leading number; a text without digits is not a
    // number, and nothing is written.
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    if (end == text) return 1;
    word = static_cast<uint32_t>(number);
  } else if (format == 1) {
    if (ParseHexValue(text, word) != 0) return 1;
  } else {
    return 1;
  }
  for (int i = 0; i < 4; ++i) value[i] = static_cast<char>(word >> (8 * i));

  const std::string strName = name ? name : "";
  std::lock_guard lock(VariableMutex());
  const bool reuse = Reusable(m_pVariable, param, strName);
  if (!reuse) LookUp(*this, strName, "CDebugger::WriteVairableImp");
  if (!Transferred([&] {
        return m_pVariable->WriteData(&ReadVariableFun, &WriteVariableFun, value, sizeof value, &m_usbProbe);
      }))
    Throw(__LINE__, dbg_err::kVariableWriteFailed, strName);
  if (param) *param = reinterpret_cast<intptr_t>(m_pVariable);
  return 0;
}

// ---- Names visible at the stop address ----

namespace {

enum class NameKind { Local, Global };

// One name query at the stop address. A null names array counts only: the count grows as the
// character form would, by one per name up to TC_MAX_NAME_COUNT.
int QueryNames(CProjectMngr& project, NameKind kind, char** names, int& count) {
  if (names) {
    return kind == NameKind::Local ? project.QueryLocalVariables(names, count)
                                   : project.QueryGSVariables(names, count);
  }
  std::vector<std::string> found;
  const int result =
      kind == NameKind::Local ? project.QueryLocalVariables(found) : project.QueryGSVariables(found);
  for (std::size_t i = 0; i < found.size() && count >= 0 && count < TC_MAX_NAME_COUNT; ++i) ++count;
  return result;
}

}  // namespace

// Each name query sets the stop address and asks at it under one hold of the project: another
// debugger's query sets its own address in between otherwise.
uint32_t CDebugger::QueryAutoVariableImp(char** names, int& count) {
  if (!m_pProject) return 1;
  const tc::SharedProject::Use project = *m_pProject;
  try {
    project->SetCurrentAddress(m_nStopAddr);
    QueryNames(project, NameKind::Local, names, count);
  } catch (...) {
    return 1;
  }
  try {
    return static_cast<uint32_t>(QueryNames(project, NameKind::Global, names, count));
  } catch (...) {
    return 2;
  }
}

uint32_t CDebugger::QueryLocalVariableImp(char** names, int& count) {
  if (!m_pProject) return 1;
  const tc::SharedProject::Use project = *m_pProject;
  try {
    project->SetCurrentAddress(m_nStopAddr);
    return static_cast<uint32_t>(QueryNames(project, NameKind::Local, names, count));
  } catch (...) {
    return 1;
  }
}

uint32_t CDebugger::QueryGSVariableImp(char** names, int& count) {
  if (!m_pProject) return 1;
  const tc::SharedProject::Use project = *m_pProject;
  try {
    project->SetCurrentAddress(m_nStopAddr);
    return static_cast<uint32_t>(QueryNames(project, NameKind::Global, names, count));
  } catch (...) {
    return 1;
  }
}

// ---- Source lines and listings ----

uint32_t CDebugger::GetDasmFromSourceImp(const std::string& file, const uint32_t& line, uint32_t& start,
                                         uint32_t& end) {
  if (!m_pProject) {
    start = end = 0;
    return 1;
  }
  try {
    const _SAddrRange range = m_pProject->GetRangeFromLocation(file, line);
    start = range.nStart;
    end = range.nEnd;
    return 0;
  } catch (...) {
    start = end = 0;
    return 2;
  }
}

uint32_t CDebugger::GetSourceFromDasmImp(const uint32_t& addr, std::string& file, uint32_t& line) {
  if (!m_pProject) {
    file = "Unknow";
    line = 0;
    throw CDebugException(__LINE__, kDebuggerFile, 0x03004000, "Project not open");
  }
  try {
    _SLocation location;
    m_pProject->GetLocationFromAddr(addr, location);
    file = location.strFile;
    line = location.nLine;
    return 0;
  } catch (...) {
    file = "Unknow";
    line = 0;
    throw CDebugException(__LINE__, kDebuggerFile, 0x03002000, "Cann't find source file through given address");
  }
}

uint32_t CDebugger::DisassemblyPrjToFileImp(const std::string& path) {
  if (!m_pProject) return 1;
  try {
    m_pProject->DisassemblyToFile(path);
  } catch (CProjectException& e) {
    e.AddErrPath(__LINE__, kDebuggerFile, "CDebugger::DisassemblyPrjToFileImp",
                 "m_pProject->DisassemblyToFile(strFile)");
    throw CDebugException(&e);
  }
  return 0;
}

uint32_t CDebugger::DisassemblyPrjToMemImp(void* buf, const uint32_t& start, const uint32_t& end) {
  if (!m_pProject || !buf) return 1;
  try {
    m_pProject->DisassemblyToMem(buf, start, end);
  } catch (CProjectException& e) {
    e.AddErrPath(__LINE__, kDebuggerFile, "CDebugger::DisassemblyPrjToMemImp",
                 "m_pProject->DisassemblyToMem(pBuf,nStart,nEnd)");
    throw CDebugException(&e);
  }
  return 0;
}
