// Projects, variables, source lines and disassembly.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Debugger.h"
#include "Exports.h"
#include "platform/ini_file.h"
#include "symbase/Disassembly.h"
#include "symbase/ProjectMngr.h"

using namespace tc;

TC_API uint32_t TK_STDCALL OpenProject(char* pStrProject, int* nPrjID) {
  if (LogOn()) LogLine::Enter("OpenProject").Text("pStrProject", pStrProject).Write();
  uint32_t nRes = 0;
  if (!pStrProject) {
    nRes = TC_NULL_ELF_PATH;
  } else {
    // A file that cannot be opened leaves the export as the constructor's CProjectException.
    std::shared_ptr<CProjectMngr> project;
    try {
      project.reset(new CProjectMngr(pStrProject));
    } catch (const std::bad_alloc& e) {
      nRes = ReportOutOfMemory(__LINE__, e);
      if (nPrjID) *nPrjID = 0;
    }
    if (project) {
      // A parse failure is reported, and the project is registered all the same: the host
      // closes it with CloseProject.
      TC_GUARD(CProjectException, nRes, project->ParseObject());
      const int id = AddProject(std::move(project));
      if (nPrjID) *nPrjID = id;
    }
  }
  if (LogOn()) LogLine::Leave("OpenProject", nRes).DecAt("nPrjID", nPrjID).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL CloseProject(int nPrjID) {
  if (LogOn()) LogLine::Enter("CloseProject").Dec("nPrjID", nPrjID).Write();
  uint32_t nRes = 0;
  std::shared_ptr<CProjectMngr> project;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.lock);
    const auto it = reg.projects.find(nPrjID);
    if (it == reg.projects.end()) {
      nRes = TC_NO_PROJECT;
    } else {
      for (const auto& [id, d] : reg.debuggers)
        if (d->m_pProject == it->second) nRes = TC_PROJECT_IN_USE;
      if (nRes == 0) {
        project = std::move(it->second);
        reg.projects.erase(it);
      }
    }
  }
  // The registry's reference goes: the project is deleted here, or, while a query by project id
  // or a disconnected debugger's last call still uses it, when the last of them lets go.
  project.reset();
  if (LogOn()) LogLine::Leave("CloseProject", nRes).WriteExit();
  return nRes;
}

// ---- Variables ----

namespace {

// The values the two variable exports log: entry and exit differ in the format (entry only) and
// in the validity, which only the query has ("pValidate" on entry, "Validate" on exit).
struct VariableArgs {
  const char* pName;
  const _SMemberIndex* pIndex;
  uint8_t nFormat;
  const char* pSubName;
  const char* pSubType;
  const char* pSubValue;
  bool hasValidate;
  const int* pValidate;
  const intptr_t* pParam;
};

void LogVariable(LogLine line, const VariableArgs& a, bool entry) {
  line.Text("pName", a.pName).Ptr("pIndex", a.pIndex);
  if (entry) line.Dec("nFormat", a.nFormat);
  line.Buffer("pSubName", a.pSubName, TC_NAME_TEXT_BYTES)
      .Buffer("pSubType", a.pSubType, TC_NAME_TEXT_BYTES)
      .Buffer("pSubValue", a.pSubValue, TC_VALUE_TEXT_BYTES);
  if (a.hasValidate) line.DecAt(entry ? "pValidate" : "Validate", a.pValidate);
  line.Ptr("pParam", a.pParam).PtrAt("*pParam", a.pParam);
  if (entry) line.Write();
  else line.WriteExit();
}

}  // namespace

// The operation's own refusals (1: the target runs or starts, a format or text that does not
// parse) are passed on; nothing is written then.
TC_API uint32_t TK_STDCALL QueryVariable(int nDebugID, char* pName, _SMemberIndex* pIndex, uint8_t nFormat,
                                         char* pSubName, char* pSubType, char* pSubValue, int* pValidate,
                                         intptr_t* pParam) {
  const VariableArgs args{pName, pIndex, nFormat, pSubName, pSubType, pSubValue, true, pValidate, pParam};
  if (LogOn()) LogVariable(LogLine::Enter("QueryVariable"), args, true);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    TC_GUARD_RESULT(
        CDebugException, nRes, nRes,
        debugger->QueryVariableImp(pName, pIndex, nFormat, pSubName, pSubType, pSubValue, pValidate, pParam));
  }
  if (LogOn()) LogVariable(LogLine::Leave("QueryVariable", nRes), args, false);
  return nRes;
}

// pIndex, pSubName and pSubType are only logged: the write goes to the item the last query
// selected, with the value text in pSubValue.
TC_API uint32_t TK_STDCALL WriteVariable(int nDebugID, char* pName, _SMemberIndex* pIndex, uint8_t nFormat,
                                         char* pSubName, char* pSubType, char* pSubValue, intptr_t* pParam) {
  const VariableArgs args{pName, pIndex, nFormat, pSubName, pSubType, pSubValue, false, nullptr, pParam};
  if (LogOn()) LogVariable(LogLine::Enter("WriteVariable"), args, true);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->WriteVairableImp(pName, nFormat, pSubValue, pParam));
  }
  if (LogOn()) LogVariable(LogLine::Leave("WriteVariable", nRes), args, false);
  return nRes;
}

// ---- Names visible at the stop address ----

namespace {

enum class Names { Auto, Local, Global };

// Two passes: a null pName gives only the count in nSize; else the names go one per buffer
// (TC_NAME_TEXT_BYTES each, at most TC_MAX_NAME_COUNT). nSize is written when the query
// answered 0 or failed with a caught code.
uint32_t NameQuery(const char* name, Names kind, int nDebugID, char** pName, int* nSize) {
  if (LogOn()) LogLine::Enter(name).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    int count = 0;
    switch (kind) {
      case Names::Auto:
        TC_GUARD_RESULT_AS(name, CDebugException, nRes, nRes, debugger->QueryAutoVariableImp(pName, count));
        break;
      case Names::Local:
        TC_GUARD_RESULT_AS(name, CDebugException, nRes, nRes, debugger->QueryLocalVariableImp(pName, count));
        break;
      case Names::Global:
        TC_GUARD_RESULT_AS(name, CDebugException, nRes, nRes, debugger->QueryGSVariableImp(pName, count));
        break;
    }
    if (nSize && (nRes == 0 || nRes > 2)) *nSize = count;
  }
  if (LogOn())
    LogLine::Leave(name, nRes)
        .Buffer("pName[0]", pName ? pName[0] : nullptr, TC_NAME_TEXT_BYTES)
        .DecAt("nSize", nSize)
        .WriteExit();
  return nRes;
}

}  // namespace

TC_API uint32_t TK_STDCALL QueryAutoVariable(int nDebugID, char** pName, int* nSize) {
  return NameQuery("QueryAutoVariable", Names::Auto, nDebugID, pName, nSize);
}

TC_API uint32_t TK_STDCALL QueryLocalVariable(int nDebugID, char** pName, int* nSize) {
  return NameQuery("QueryLocalVariable", Names::Local, nDebugID, pName, nSize);
}

TC_API uint32_t TK_STDCALL QueryGSVariable(int nDebugID, char** pName, int* nSize) {
  return NameQuery("QueryGSVariable", Names::Global, nDebugID, pName, nSize);
}

// ---- Source lines ----

TC_API uint32_t TK_STDCALL GetDasmFromSource(int nDebugID, int nPrjID, char* pStrFile, int nLine, uint32_t* nStartAddr,
                                             uint32_t* nEndAddr) {
  if (LogOn())
    LogLine::Enter("GetDasmFromSource")
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Text("pStrFile", pStrFile)
        .Dec("nLine", nLine)
        .Write();
  uint32_t nRes = 0;
  const std::string file = TextOf(pStrFile);
  const uint32_t line = static_cast<uint32_t>(nLine);
  if (nDebugID != 0) {
    if (DebuggerUse debugger = FindDebugger(nDebugID)) {
      uint32_t start = 0, end = 0;
      TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->GetDasmFromSourceImp(file, line, start, end));
      Put(nStartAddr, start);
      Put(nEndAddr, end);
    } else {
      nRes = TC_NO_DEBUGGER;
    }
  } else if (SharedProject project = FindProject(nPrjID)) {
    _SAddrRange range;
    TC_GUARD_RESULT(CProjectException, nRes, range, project->GetRangeFromLocation(file, line));
    Put(nStartAddr, nRes == 0 ? range.nStart : 0);
    Put(nEndAddr, nRes == 0 ? range.nEnd : 0);
  } else {
    nRes = TC_NO_PROJECT;
  }
  if (LogOn())
    LogLine::Leave("GetDasmFromSource", nRes)
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Text("pStrFile", pStrFile)
        .Dec("nLine", nLine)
        .HexAt("StartAddr", nStartAddr)
        .HexAt("EndAddr", nEndAddr)
        .WriteExit();
  return nRes;
}

// The range of a line extended to the end of the next line (within 19) that has code.
TC_API uint32_t TK_STDCALL GetDasmFromSourceEx1(int nDebugID, int nPrjID, char* pStrFile, int nLine,
                                                uint32_t* nStartAddr, uint32_t* nEndAddr) {
  uint32_t s0 = 0, e0 = 0;
  const uint32_t r = GetDasmFromSource(nDebugID, nPrjID, pStrFile, nLine, &s0, &e0);
  if (r != 0) return r;
  uint32_t s1 = 0, e1 = 0;
  // The lines after nLine, as far as an int reaches.
  for (int i = 1; i <= 19 && nLine <= INT_MAX - i; ++i) {
    s1 = e1 = 0;
    if (GetDasmFromSource(nDebugID, nPrjID, pStrFile, nLine + i, &s1, &e1) == 0) break;
  }
  Put(nStartAddr, s0);
  Put(nEndAddr, s1 != 0 && s1 > s0 ? e1 : e0);
  return 0;
}

namespace {

// The start of the last instruction of [start, end), walking the code read from the target. An
// instruction length other than 2, 4, 6 or 8 (a word the decoder refuses) counts as 2, so the
// walk always advances. The last instruction may reach past the end (a range whose end is no
// instruction start, or odd): its start is still the last one walked.
uint32_t LastInstructionStart(CDebugger& debugger, uint32_t start, uint32_t end) {
  const uint32_t length = end - start;
  // Zero bytes past the range, so that a 32-bit word can be read at any halfword of it, also
  // at its last byte.
  std::vector<uint8_t> code(static_cast<std::size_t>(length) + 4, 0);
  debugger.ReadMemoryImp(start, code.data(), length, 0);
  const CDisassembly dasm;
  uint32_t last = start;
  for (uint32_t a = start; a < end;) {
    const std::size_t at = a - start;
    const uint16_t first = static_cast<uint16_t>(code[at] | code[at + 1] << 8);
    const uint16_t second = static_cast<uint16_t>(code[at + 2] | code[at + 3] << 8);
    const uint32_t word = static_cast<uint32_t>(first) << 16 | second;
    uint32_t step = dasm.IsValidateInst16(first) ? dasm.GetNextStep16(first) : dasm.GetNextStep32(word);
    if (step != 2 && step != 4 && step != 6 && step != 8) step = 2;
    last = a;
    if (step >= end - a) break;
    a += step;
  }
  return last;
}

}  // namespace

// The Ex1 range with its end moved back to the start of its last instruction, read from the
// target through the debug connection.
TC_API uint32_t TK_STDCALL GetDasmFromSourceEx2(int nDebugID, int nPrjID, char* pStrFile, int nLine,
                                                uint32_t* nStartAddr, uint32_t* nEndAddr) {
  uint32_t start = 0, end = 0;
  const uint32_t r = GetDasmFromSourceEx1(nDebugID, nPrjID, pStrFile, nLine, &start, &end);
  if (r != 0) return r;
  if (start < end) {
    DebuggerUse debugger = nDebugID != 0 ? FindDebugger(nDebugID) : DebuggerUse();
    if (!debugger) return TC_NO_DEBUGGER;
    // Any failure reading or walking the code leaves the Ex1 range.
    try {
      end = LastInstructionStart(*debugger.get(), start, end);
    } catch (...) {
    }
  }
  Put(nStartAddr, start);
  Put(nEndAddr, end);
  return 0;
}

TC_API uint32_t TK_STDCALL GetSourceFromDasm(int nDebugID, int nPrjID, uint32_t nAddr, char* pSrcFile, int* nLine) {
  if (LogOn())
    LogLine::Enter("GetSourceFromDasm")
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Hex("nAddr", nAddr)
        .Buffer("pSrcFile", pSrcFile, TC_FILE_TEXT_BYTES)
        .Write();
  uint32_t nRes = 0;
  bool found = true;
  std::string file;
  uint32_t line = 0;
  if (nDebugID != 0) {
    if (DebuggerUse debugger = FindDebugger(nDebugID)) {
      TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->GetSourceFromDasmImp(nAddr, file, line));
    } else {
      nRes = TC_NO_DEBUGGER;
      found = false;
    }
  } else if (SharedProject project = FindProject(nPrjID)) {
    _SLocation location;
    TC_GUARD(CProjectException, nRes, project->GetLocationFromAddr(nAddr, location));
    file = location.strFile;
    line = location.nLine;
  } else {
    nRes = TC_NO_PROJECT;
    found = false;
  }
  if (found) {
    // After a failure nothing is copied and the line is 0.
    if (nRes == 0) CopyText(pSrcFile, TC_FILE_TEXT_BYTES, file);
    if (nLine) *nLine = nRes == 0 ? static_cast<int>(line) : 0;
  }
  if (LogOn())
    LogLine::Leave("GetSourceFromDasm", nRes)
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Hex("nAddr", nAddr)
        .Buffer("pSrcFile", pSrcFile, TC_FILE_TEXT_BYTES)
        .DecAt("Line", nLine)
        .WriteExit();
  return nRes;
}

// ---- Listings ----

TC_API uint32_t TK_STDCALL DisassemblyPrjToFile(int nDebugID, int nPrjID, char* pDasmName) {
  if (LogOn())
    LogLine::Enter("DisassemblyPrjToFile")
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Text("pDasmName", pDasmName)
        .Write();
  uint32_t nRes = 0;
  const std::string path = TextOf(pDasmName);
  if (nDebugID != 0) {
    if (DebuggerUse debugger = FindDebugger(nDebugID)) {
      TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->DisassemblyPrjToFileImp(path));
    } else {
      nRes = TC_NO_DEBUGGER;
    }
  } else if (SharedProject project = FindProject(nPrjID)) {
    TC_GUARD(CProjectException, nRes, project->DisassemblyToFile(path));
  } else {
    nRes = TC_NO_PROJECT;
  }
  if (LogOn())
    LogLine::Leave("DisassemblyPrjToFile", nRes)
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Text("pDasmName", pDasmName)
        .WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL DisassemblyPrjToMem(int nDebugID, int nPrjID, void* pBuf, uint32_t nStart, uint32_t nEnd) {
  if (LogOn())
    LogLine::Enter("DisassemblyPrjToMem")
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Hex("nStart", nStart)
        .Hex("nEnd", nEnd)
        .Write();
  uint32_t nRes = 0;
  if (nDebugID != 0) {
    if (DebuggerUse debugger = FindDebugger(nDebugID)) {
      TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->DisassemblyPrjToMemImp(pBuf, nStart, nEnd));
    } else {
      nRes = TC_NO_DEBUGGER;
    }
  } else if (SharedProject project = FindProject(nPrjID)) {
    if (!pBuf) nRes = 1;
    else TC_GUARD(CProjectException, nRes, project->DisassemblyToMem(pBuf, nStart, nEnd));
  } else {
    nRes = TC_NO_PROJECT;
  }
  if (LogOn())
    LogLine::Leave("DisassemblyPrjToMem", nRes)
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Hex("nStart", nStart)
        .Hex("nEnd", nEnd)
        .Ptr("pBuf", pBuf)
        .WriteExit();
  return nRes;
}

// ---- Code and data sizes of an ELF file ----

namespace {

// 0; 2 when memory ran out; 3 for any other failure (nothing written, nothing reported).
uint32_t CodeSize(const char* name, bool withOther, char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize) {
  if (LogOn()) LogLine::Enter(name).Text("pStrElf", pStrElf).Write();
  uint32_t nRes = 0;
  if (!pStrElf) {
    nRes = TC_NULL_ELF_PATH;
  } else {
    try {
      CElfMngr elf(pStrElf, 32);
      uint32_t code = 0, data = 0, other = 0;
      elf.GetCodeSizeImp(code, data, other);
      Put(CodeSize, withOther ? code + other : code);
      Put(DataSize, data);
    } catch (const std::bad_alloc&) {
      nRes = 2;
    } catch (...) {
      nRes = 3;
    }
  }
  if (LogOn())
    LogLine::Leave(name, nRes)
        .Text("pStrElf", pStrElf)
        .UDecAt("CodeSize", CodeSize)
        .UDecAt("DataSize", DataSize)
        .WriteExit();
  return nRes;
}

}  // namespace

TC_API uint32_t TK_STDCALL GetCodeSize(char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize) {
  return ::CodeSize("GetCodeSize", false, pStrElf, CodeSize, DataSize);
}

// The code size counts the last section that is only allocated (no write, no execute) too.
TC_API uint32_t TK_STDCALL GetVeskCodeSize(char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize) {
  return ::CodeSize("GetVeskCodeSize", true, pStrElf, CodeSize, DataSize);
}

// ---- The password word and small settings of a debug connection ----

namespace {

// The four letters the password word is made with: PasswordKey in [KTIDE_DEBUG] of the settings
// file when it is four upper-case letters A-Z, else the default.
std::string PasswordKey() {
  std::string key = platform::ini_read_string(SettingsPath(), "KTIDE_DEBUG", "PasswordKey", TC_PASSWORD_KEY_DEFAULT);
  const bool letters =
      key.size() == 4 && std::all_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters ? key : TC_PASSWORD_KEY_DEFAULT;
}

}  // namespace

TC_API uint32_t TK_STDCALL Qm_Password2DWORD(char* text, uint32_t* word) {
  const std::string key = PasswordKey();
  // The first eight characters count; a shorter text counts as padded with zero bytes.
  uint8_t t[8] = {};
  if (text)
    for (int i = 0; i < 8 && text[i] != '\0'; ++i) t[i] = static_cast<uint8_t>(text[i]);
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(static_cast<uint8_t>(key[i]) + t[2 * i] + t[2 * i + 1]);
  if (word) *word = value;
  return 0;
}

TC_API uint32_t TK_STDCALL TraceReisters(int nDebugID, int bTrace) {
  if (LogOn()) LogLine::Enter("TraceReisters").Dec("nDebugID", nDebugID).Dec("bTrace", bTrace).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    debugger->m_bTrace = bTrace != 0;
    nRes = 0;
  }
  if (LogOn()) LogLine::Leave("TraceReisters", nRes).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL SetPrintBuffer(int nDebugID, uint32_t nAddr, uint32_t nLen) {
  if (LogOn()) LogLine::Enter("SetPrintBuffer").Dec("nDebugID", nDebugID).Hex("nAddr", nAddr).Dec("nLen", nLen).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    debugger->m_nPrintBufferAddr = nAddr;
    debugger->m_nPrintBufferLen = nLen;
    nRes = 0;
  }
  if (LogOn()) LogLine::Leave("SetPrintBuffer", nRes).WriteExit();
  return nRes;
}
