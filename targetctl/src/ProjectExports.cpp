// Projects, variables, source lines and disassembly.
#include "Debugger.h"
#include "Exports.h"
#include "symbase/ProjectMngr.h"

using namespace tc;

TC_API uint32_t TK_STDCALL OpenProject(char* pStrProject, int* nPrjID) {
  if (LogOn()) LogLine::Enter("OpenProject").Text("pStrProject", pStrProject).Write();
  uint32_t nRes = 0;
  if (!pStrProject) {
    nRes = TC_NULL_ELF_PATH;
  } else {
    // A file that cannot be opened leaves the export as the constructor's CProjectException.
    CProjectMngr* project = nullptr;
    try {
      project = new CProjectMngr(pStrProject);
    } catch (const std::bad_alloc& e) {
      nRes = ReportOutOfMemory(__LINE__, e);
      if (nPrjID) *nPrjID = 0;
    }
    if (project) {
      // A parse failure is reported, and the project is registered all the same: the host
      // closes it with CloseProject.
      TC_GUARD(CProjectException, nRes, project->ParseObject());
      const int id = AddProject(project);
      if (nPrjID) *nPrjID = id;
    }
  }
  if (LogOn()) LogLine::Leave("OpenProject", nRes).DecAt("nPrjID", nPrjID).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL CloseProject(int nPrjID) {
  if (LogOn()) LogLine::Enter("CloseProject").Dec("nPrjID", nPrjID).Write();
  uint32_t nRes = 0;
  CProjectMngr* project = nullptr;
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
        project = it->second;
        reg.projects.erase(it);
      }
    }
  }
  delete project;
  if (LogOn()) LogLine::Leave("CloseProject", nRes).WriteExit();
  return nRes;
}

// ---- Not built yet: each returns TC_NOT_BUILT through the frame with its log lines ----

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

TC_API uint32_t TK_STDCALL QueryVariable(int, char* pName, _SMemberIndex* pIndex, uint8_t nFormat, char* pSubName,
                                         char* pSubType, char* pSubValue, int* pValidate, intptr_t* pParam) {
  const VariableArgs args{pName, pIndex, nFormat, pSubName, pSubType, pSubValue, true, pValidate, pParam};
  if (LogOn()) LogVariable(LogLine::Enter("QueryVariable"), args, true);
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogVariable(LogLine::Leave("QueryVariable", nRes), args, false);
  return nRes;
}

TC_API uint32_t TK_STDCALL WriteVariable(int, char* pName, _SMemberIndex* pIndex, uint8_t nFormat, char* pSubName,
                                         char* pSubType, char* pSubValue, intptr_t* pParam) {
  const VariableArgs args{pName, pIndex, nFormat, pSubName, pSubType, pSubValue, false, nullptr, pParam};
  if (LogOn()) LogVariable(LogLine::Enter("WriteVariable"), args, true);
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogVariable(LogLine::Leave("WriteVariable", nRes), args, false);
  return nRes;
}

namespace {

uint32_t NameQueryNotBuilt(const char* name, char** pName, int* nSize) {
  if (LogOn()) LogLine::Enter(name).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn())
    LogLine::Leave(name, nRes)
        .Buffer("pName[0]", pName ? pName[0] : nullptr, TC_NAME_TEXT_BYTES)
        .DecAt("nSize", nSize)
        .WriteExit();
  return nRes;
}

uint32_t DasmFromSourceNotBuilt(const char* name, int nDebugID, int nPrjID, char* pStrFile, int nLine,
                                uint32_t* nStartAddr, uint32_t* nEndAddr) {
  if (LogOn())
    LogLine::Enter(name).Dec("nDebugID", nDebugID).Dec("nPrjID", nPrjID).Text("pStrFile", pStrFile).Dec("nLine", nLine).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn())
    LogLine::Leave(name, nRes)
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Text("pStrFile", pStrFile)
        .Dec("nLine", nLine)
        .HexAt("StartAddr", nStartAddr)
        .HexAt("EndAddr", nEndAddr)
        .WriteExit();
  return nRes;
}

uint32_t CodeSizeNotBuilt(const char* name, char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize) {
  if (LogOn()) LogLine::Enter(name).Text("pStrElf", pStrElf).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn())
    LogLine::Leave(name, nRes)
        .Text("pStrElf", pStrElf)
        .UDecAt("CodeSize", CodeSize)
        .UDecAt("DataSize", DataSize)
        .WriteExit();
  return nRes;
}

}  // namespace

TC_API uint32_t TK_STDCALL QueryAutoVariable(int, char** pName, int* nSize) {
  return NameQueryNotBuilt("QueryAutoVariable", pName, nSize);
}

TC_API uint32_t TK_STDCALL QueryLocalVariable(int, char** pName, int* nSize) {
  return NameQueryNotBuilt("QueryLocalVariable", pName, nSize);
}

TC_API uint32_t TK_STDCALL QueryGSVariable(int, char** pName, int* nSize) {
  return NameQueryNotBuilt("QueryGSVariable", pName, nSize);
}

TC_API uint32_t TK_STDCALL GetDasmFromSource(int nDebugID, int nPrjID, char* pStrFile, int nLine, uint32_t* nStartAddr,
                                             uint32_t* nEndAddr) {
  return DasmFromSourceNotBuilt("GetDasmFromSource", nDebugID, nPrjID, pStrFile, nLine, nStartAddr, nEndAddr);
}

TC_API uint32_t TK_STDCALL GetDasmFromSourceEx1(int, int, char*, int, uint32_t*, uint32_t*) { return TC_NOT_BUILT; }

TC_API uint32_t TK_STDCALL GetDasmFromSourceEx2(int, int, char*, int, uint32_t*, uint32_t*) { return TC_NOT_BUILT; }

TC_API uint32_t TK_STDCALL GetSourceFromDasm(int nDebugID, int nPrjID, uint32_t nAddr, char* pSrcFile, int* nLine) {
  if (LogOn())
    LogLine::Enter("GetSourceFromDasm")
        .Dec("nDebugID", nDebugID)
        .Dec("nPrjID", nPrjID)
        .Hex("nAddr", nAddr)
        .Buffer("pSrcFile", pSrcFile, TC_FILE_TEXT_BYTES)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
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

TC_API uint32_t TK_STDCALL DisassemblyPrjToFile(int nDebugID, int nPrjID, char* pDasmName) {
  if (LogOn())
    LogLine::Enter("DisassemblyPrjToFile").Dec("nDebugID", nDebugID).Dec("nPrjID", nPrjID).Text("pDasmName", pDasmName).Write();
  const uint32_t nRes = TC_NOT_BUILT;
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
  const uint32_t nRes = TC_NOT_BUILT;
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

TC_API uint32_t TK_STDCALL GetCodeSize(char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize) {
  return CodeSizeNotBuilt("GetCodeSize", pStrElf, CodeSize, DataSize);
}

TC_API uint32_t TK_STDCALL GetVeskCodeSize(char* pStrElf, uint32_t* CodeSize, uint32_t* DataSize) {
  return CodeSizeNotBuilt("GetVeskCodeSize", pStrElf, CodeSize, DataSize);
}

TC_API uint32_t TK_STDCALL Qm_Password2DWORD(char*, uint32_t*) { return TC_NOT_BUILT; }

TC_API uint32_t TK_STDCALL TraceReisters(int nDebugID, int bTrace) {
  if (LogOn()) LogLine::Enter("TraceReisters").Dec("nDebugID", nDebugID).Dec("bTrace", bTrace).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave("TraceReisters", nRes).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL SetPrintBuffer(int nDebugID, uint32_t nAddr, uint32_t nLen) {
  if (LogOn()) LogLine::Enter("SetPrintBuffer").Dec("nDebugID", nDebugID).Hex("nAddr", nAddr).Dec("nLen", nLen).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave("SetPrintBuffer", nRes).WriteExit();
  return nRes;
}
