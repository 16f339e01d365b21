// Breakpoints, run control and stepping. Not built yet: each returns TC_NOT_BUILT
// through the frame with its log lines, writing no output.
#include "Exports.h"

using namespace tc;

namespace {

uint32_t IdOnly(const char* name, int nDebugID) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
  return nRes;
}

uint32_t SourceLine(const char* name, int nDebugID, const char* pFileName, int nLine) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Text("pFileName", pFileName).Dec("nLine", nLine).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
  return nRes;
}

uint32_t Address(const char* name, int nDebugID, uint32_t nAddr) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Hex("nAddr", nAddr).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
  return nRes;
}

uint32_t StartLike(const char* name, bool isStart, int nDebugID, char* pStrFile, int* Line, char* pEntry) {
  if (LogOn())
    LogLine::Enter(name)
        .Dec("nDebugID", nDebugID)
        .DecAt("Line", Line)
        .Break()
        .Buffer("pStrFile", pStrFile, TC_FILE_TEXT_BYTES)
        .Break()
        .Text("pEntry", pEntry)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) {
    LogLine line = LogLine::Leave(name, nRes);
    line.DecAt("Line", Line);
    if (isStart) line.Break().Buffer("pStrFile", pStrFile, TC_FILE_TEXT_BYTES);
    line.WriteExit();
  }
  return nRes;
}

uint32_t SourceStep(const char* name, int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                    uint32_t* StopAddr) {
  if (LogOn())
    LogLine::Enter(name)
        .Dec("nDebugID", nDebugID)
        .Dec("nRunLine", nRunLine)
        .DecAt("StopLine", StopLine)
        .HexAt("StopAddr", StopAddr)
        .Break()
        .Text("pRunFile", pRunFile)
        .Break()
        .Buffer("pStopFile", pStopFile, TC_FILE_TEXT_BYTES)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).DecAt("StopLine", StopLine).HexAt("StopAddr", StopAddr).WriteExit();
  return nRes;
}

uint32_t InstStep(const char* name, int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Hex("nRunAddr", nRunAddr).HexAt("StopAddr", StopAddr).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).HexAt("StopAddr", StopAddr).WriteExit();
  return nRes;
}

}  // namespace

// ---- Breakpoints ----

TC_API uint32_t TK_STDCALL AddSourceBp(int nDebugID, char* pFileName, int nLine, void* pBpData) {
  if (LogOn())
    LogLine::Enter("AddSourceBp")
        .Dec("nDebugID", nDebugID)
        .Text("pFileName", pFileName)
        .Dec("nLine", nLine)
        .Ptr("pBpData", pBpData)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave("AddSourceBp", nRes).Ptr("pBpData", pBpData).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL DelSourceBp(int nDebugID, char* pFileName, int nLine) {
  return SourceLine("DelSourceBp", nDebugID, pFileName, nLine);
}
TC_API uint32_t TK_STDCALL DisableSourceBp(int nDebugID, char* pFileName, int nLine) {
  return SourceLine("DisableSourceBp", nDebugID, pFileName, nLine);
}
TC_API uint32_t TK_STDCALL EnableSourceBp(int nDebugID, char* pFileName, int nLine) {
  return SourceLine("EnableSourceBp", nDebugID, pFileName, nLine);
}
TC_API uint32_t TK_STDCALL DisableAllSourceBp(int nDebugID) { return IdOnly("DisableAllSourceBp", nDebugID); }
TC_API uint32_t TK_STDCALL EnableAllSourceBp(int nDebugID) { return IdOnly("EnableAllSourceBp", nDebugID); }
TC_API uint32_t TK_STDCALL DeleteAllSourceBp(int nDebugID) { return IdOnly("DeleteAllSourceBp", nDebugID); }

TC_API uint32_t TK_STDCALL ViewAllBp(int nDebugID, void* pBpData, int* Num) {
  if (LogOn()) LogLine::Enter("ViewAllBp").Dec("nDebugID", nDebugID).Ptr("pBpData", pBpData).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave("ViewAllBp", nRes).Ptr("pBpData", pBpData).DecAt("Num", Num).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL AddDasmBp(int nDebugID, uint32_t nAddr, void* pBpData) {
  if (LogOn()) LogLine::Enter("AddDasmBp").Dec("nDebugID", nDebugID).Hex("nAddr", nAddr).Ptr("pBpData", pBpData).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave("AddDasmBp", nRes).Ptr("pBpData", pBpData).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL DelDasmBp(int nDebugID, uint32_t nAddr) { return Address("DelDasmBp", nDebugID, nAddr); }
TC_API uint32_t TK_STDCALL EnableDasmBp(int nDebugID, uint32_t nAddr) { return Address("EnableDasmBp", nDebugID, nAddr); }
TC_API uint32_t TK_STDCALL DisableDasmBp(int nDebugID, uint32_t nAddr) {
  return Address("DisableDasmBp", nDebugID, nAddr);
}
TC_API uint32_t TK_STDCALL DelAllDasmBp(int nDebugID) { return IdOnly("DelAllDasmBp", nDebugID); }
TC_API uint32_t TK_STDCALL EnableAllDasmBp(int nDebugID) { return IdOnly("EnableAllDasmBp", nDebugID); }
TC_API uint32_t TK_STDCALL DisableAllDasmBp(int nDebugID) { return IdOnly("DisableAllDasmBp", nDebugID); }

// ---- Run control ----

TC_API uint32_t TK_STDCALL Start(int nDebugID, char* pStrFile, int* Line, char* pEntry) {
  return StartLike("Start", true, nDebugID, pStrFile, Line, pEntry);
}

TC_API uint32_t TK_STDCALL Restart(int nDebugID, char* pStrFile, int* Line, char* pEntry) {
  return StartLike("Restart", false, nDebugID, pStrFile, Line, pEntry);
}

TC_API uint32_t TK_STDCALL Excute(int nDebugID, char* pStopFile, int* StopLine, uint32_t* StopAddr) {
  if (LogOn())
    LogLine::Enter("Excute")
        .Dec("nDebug", nDebugID)
        .DecAt("StopLine", StopLine)
        .HexAt("StopAddr", StopAddr)
        .Break()
        .Buffer("pStopFile", pStopFile, TC_FILE_TEXT_BYTES)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave("Excute", nRes).DecAt("StopLine", StopLine).HexAt("StopAddr", StopAddr).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL Stop(int nDebugID, int nWaitTime, char* pStopFile, int* StopLine, uint32_t* StopAddr) {
  if (LogOn())
    LogLine::Enter("Stop")
        .Dec("nDebugID", nDebugID)
        .Dec("nWaitTime", nWaitTime)
        .DecAt("StopLine", StopLine)
        .HexAt("StopAddr", StopAddr)
        .Break()
        .Buffer("pStopFile", pStopFile, TC_FILE_TEXT_BYTES)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave("Stop", nRes).DecAt("StopLine", StopLine).HexAt("StopAddr", StopAddr).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL RunToCursor(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                       uint32_t* StopAddr) {
  return SourceStep("RunToCursor", nDebugID, pRunFile, nRunLine, pStopFile, StopLine, StopAddr);
}
TC_API uint32_t TK_STDCALL SourceStepInto(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                          uint32_t* StopAddr) {
  return SourceStep("SourceStepInto", nDebugID, pRunFile, nRunLine, pStopFile, StopLine, StopAddr);
}
TC_API uint32_t TK_STDCALL SourceStepOver(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                          uint32_t* StopAddr) {
  return SourceStep("SourceStepOver", nDebugID, pRunFile, nRunLine, pStopFile, StopLine, StopAddr);
}
TC_API uint32_t TK_STDCALL SourceStepOut(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                         uint32_t* StopAddr) {
  return SourceStep("SourceStepOut", nDebugID, pRunFile, nRunLine, pStopFile, StopLine, StopAddr);
}
TC_API uint32_t TK_STDCALL InstStepInto(int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr) {
  return InstStep("InstStepInto", nDebugID, nRunAddr, StopAddr);
}
TC_API uint32_t TK_STDCALL InstStepOver(int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr) {
  return InstStep("InstStepOver", nDebugID, nRunAddr, StopAddr);
}
