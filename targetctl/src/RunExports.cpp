// Breakpoints, run control and stepping: thin frames around the connection's debugger, with the
// breakpoint request the host may leave while the target runs and the refusal of address
// breakpoints at addresses that have a source line.
#include <cstdio>
#include <functional>
#include <optional>

#include "Debugger.h"
#include "Exports.h"

using namespace tc;

namespace {

// A run export's debugger with the export's run call under way: taken before anything else the
// export does (its entry log line may wait on the log file), so a Stop given from then on ends
// this call.
struct RunExportCall {
  // The run call is emplaced only when FindDebugger found a debugger, so with an unknown id the
  // holder has an empty debugger use and an empty call, and the export reports no debugger.
  explicit RunExportCall(int nDebugID) : debugger(FindDebugger(nDebugID)) {
    if (debugger) call.emplace(*debugger.get());
  }
  DebuggerUse debugger;
  std::optional<CDebugger::RunCall> call;  // ends before the use above, which shows its messages
};

// The exports that take only the id and return their operation's result.
template <typename Op>
uint32_t IdOnly(const char* name, int nDebugID, Op op) {
  // The debugger is looked up after the entry line, and op runs only when one is found. No Guard
  // wraps op here, so op's result goes straight back and is logged as the leave result. An unknown
  // id returns TC_NO_DEBUGGER.
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) nRes = op(*debugger.get());
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
  return nRes;
}

// The exports on one source line.
uint32_t SourceLine(const char* name, const char* expression, int nDebugID, const char* pFileName, int nLine,
                    uint32_t (CDebugger::*op)(const std::string&, const uint32_t&)) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Text("pFileName", pFileName).Dec("nLine", nLine).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    const std::string strFileName = TextOf(pFileName);
    // The host's int line becomes the unsigned line the debugger takes. A negative value wraps, so
    // -1 arrives as 4294967295.
    const uint32_t line = static_cast<uint32_t>(nLine);
    // The op is reached through a pointer to member, so one body serves delete, disable and
    // enable. Guard receives nRes, this line, the export name and the expression text along with
    // the call, and the call's own result overwrites nRes.
    Guard<CDebugException>(nRes, __LINE__, name, expression, [&] { nRes = ((*debugger.get()).*op)(strFileName, line); });
  }
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
  return nRes;
}

// The exports on one address breakpoint.
uint32_t Address(const char* name, const char* expression, int nDebugID, uint32_t nAddr,
                 uint32_t (CDebugger::*op)(const uint32_t&)) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Hex("nAddr", nAddr).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    // This is the address counterpart of SourceLine. It calls EnableDasmBpImp or DisableDasmBpImp
    // through the member pointer with the raw address.
    Guard<CDebugException>(nRes, __LINE__, name, expression, [&] { nRes = ((*debugger.get()).*op)(nAddr); });
  }
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
  return nRes;
}

// An address that belongs to a source line takes no address breakpoint. The question goes
// through the export, with its own log lines and error report.
bool HasSourceLine(int nDebugID, uint32_t nAddr) {
  // The buffer is zero-filled at the export's file-text size. The file and line the lookup writes
  // are thrown away, and only its return code matters.
  char file[TC_FILE_TEXT_BYTES] = {};
  int line = 0;
  // A zero result means the address maps to a source line. Any nonzero result lets the caller go
  // on to the address breakpoint.
  return GetSourceFromDasm(nDebugID, 0, nAddr, file, &line) == 0;
}

// Start and Restart share this body. isStart picks StartImp or RestartImp, and it also decides
// whether the leave line shows pStrFile.
uint32_t StartLike(const char* name, bool isStart, int nDebugID, char* pStrFile, int* Line, char* pEntry) {
  // The holder is created before the entry line, as its struct requires. It lives in an optional
  // so it can be destroyed before the leave line instead of at return.
  std::optional<RunExportCall> run(nDebugID);
  if (LogOn())
    LogLine::Enter(name)
        .Dec("nDebugID", nDebugID)
        .DecAt("Line", Line)
        .Break()
        .Buffer("pStrFile", pStrFile, TC_FILE_TEXT_BYTES)
        .Break()
        .Text("pEntry", pEntry)
        .Write();
  // A missing debugger here yields TC_START_NO_DEBUGGER, not the TC_NO_DEBUGGER that the other
  // exports return.
  uint32_t nRes = TC_START_NO_DEBUGGER;
  if (const DebuggerUse& debugger = run->debugger) {
    // nRes is reset to zero once a debugger exists, and the guard macro is then handed nRes for
    // the call.
    nRes = 0;
    const std::string strEntry = TextOf(pEntry);
    uint32_t line = 0;
    uint32_t addr = 0;
    std::string file;
    const bool done =
        isStart ? TC_GUARD_AS(name, CDebugException, nRes, debugger->StartImp(line, addr, file, strEntry))
                : TC_GUARD_AS(name, CDebugException, nRes, debugger->RestartImp(line, addr, file, strEntry));
    // The outputs are written only when the guarded call reports done. On failure the host's file
    // buffer and line keep whatever they held before.
    if (done) {
      // CopyText is bounded by TC_FILE_TEXT_BYTES, the same size the entry line assumes when it
      // logs pStrFile as a buffer.
      CopyText(pStrFile, TC_FILE_TEXT_BYTES, file);
      Put(Line, static_cast<int>(line));
    }
  }
  // Resetting the holder ends the run call first and then drops the debugger use, both before the
  // leave line is written.
  run.reset();
  if (LogOn()) {
    LogLine line = LogLine::Leave(name, nRes);
    line.DecAt("Line", Line);
    // Only Start logs the returned file. Restart's leave line shows just the line number.
    if (isStart) line.Buffer("pStrFile", pStrFile, TC_FILE_TEXT_BYTES);
    line.WriteExit();
  }
  return nRes;
}

// This is the entry line shared by the four source steps. pStopFile is logged as a fixed-size
// buffer because it is an output whose prior contents are shown, while pRunFile is logged as input
// text.
void LogStepEntry(const char* name, int nDebugID, const char* pRunFile, int nRunLine, const char* pStopFile,
                  const int* StopLine, const uint32_t* StopAddr) {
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
}

// Run to the cursor and the three source steps.
template <typename Op>
uint32_t SourceStep(const char* name, const char* expression, int nDebugID, char* pRunFile, int nRunLine,
                    char* pStopFile, int* StopLine, uint32_t* StopAddr, Op op) {
  // As in StartLike, the run call is under way before the entry log line, so a Stop that arrives
  // while logging waits still ends this step.
  std::optional<RunExportCall> run(nDebugID);
  LogStepEntry(name, nDebugID, pRunFile, nRunLine, pStopFile, StopLine, StopAddr);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (const DebuggerUse& debugger = run->debugger) {
    const std::string strRunFile = TextOf(pRunFile);
    std::string file;
    uint32_t line = 0;
    uint32_t addr = 0;
    if (Guard<CDebugException>(nRes, __LINE__, name, expression,
                               [&] {
                                 // std::invoke accepts both a member function pointer and the
                                 // SourceStepOut lambda, and both are called with the debugger as
                                 // first argument. nRunLine is cast to unsigned as in SourceLine.
                                 nRes = std::invoke(op, *debugger.get(), strRunFile, static_cast<uint32_t>(nRunLine),
                                                    file, line, addr);
                               })) {
      // The stop file, line and address reach the host only when Guard returns true. Otherwise the
      // three outputs are left as the host passed them.
      CopyText(pStopFile, TC_FILE_TEXT_BYTES, file);
      Put(StopLine, static_cast<int>(line));
      Put(StopAddr, addr);
    }
  }
  run.reset();
  if (LogOn()) LogLine::Leave(name, nRes).DecAt("StopLine", StopLine).HexAt("StopAddr", StopAddr).WriteExit();
  return nRes;
}

// This is the instruction-level step. Unlike SourceStep, it writes StopAddr whenever a debugger
// was found, and on failure that value is zero.
template <typename Op>
uint32_t InstStep(const char* name, const char* expression, int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr,
                  Op op) {
  std::optional<RunExportCall> run(nDebugID);
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Hex("nRunAddr", nRunAddr).HexAt("StopAddr", StopAddr).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (const DebuggerUse& debugger = run->debugger) {
    uint32_t addr = 0;
    // If the guarded call fails, any address op wrote before failing is replaced by 0 before
    // StopAddr is filled.
    if (!Guard<CDebugException>(nRes, __LINE__, name, expression, [&] { nRes = op(*debugger.get(), addr); }))
      addr = 0;
    Put(StopAddr, addr);
  }
  // The run call ends here, before the leave line, as in SourceStep.
  run.reset();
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
  // The status line below is logged only after a debugger is found, so an unknown id produces just
  // the entry and leave lines.
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    if (LogOn()) {
      char text[64];
      // The debugger's m_eStatus is logged as two hex digits. snprintf truncates to the 64-byte
      // buffer if needed.
      std::snprintf(text, sizeof text, "目标板状态; m_eStatus = 0x%02X", debugger->m_eStatus.load());
      WriteLogLine(text);
    }
    const std::string strFileName = TextOf(pFileName);
    // Unlike the other source-line exports, this goes through RequestSourceBp, the request the
    // host may leave while the target runs. pBpData is logged but never filled.
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->RequestSourceBp(strFileName, static_cast<uint32_t>(nLine)));
  }
  if (LogOn()) LogLine::Leave("AddSourceBp", nRes).Ptr("pBpData", pBpData).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL DelSourceBp(int nDebugID, char* pFileName, int nLine) {
  return SourceLine("DelSourceBp", "pDebuger->DelSourceBpImp(strFileName,nLine)", nDebugID, pFileName, nLine,
                    &CDebugger::DelSourceBpImp);
}
TC_API uint32_t TK_STDCALL DisableSourceBp(int nDebugID, char* pFileName, int nLine) {
  return SourceLine("DisableSourceBp", "pDebuger->DisableSourceBpImp(strFileName,nLine)", nDebugID, pFileName, nLine,
                    &CDebugger::DisableSourceBpImp);
}
TC_API uint32_t TK_STDCALL EnableSourceBp(int nDebugID, char* pFileName, int nLine) {
  return SourceLine("EnableSourceBp", "pDebuger->EnableSourceBpImp(strFileName,nLine)", nDebugID, pFileName, nLine,
                    &CDebugger::EnableSourceBpImp);
}
TC_API uint32_t TK_STDCALL DisableAllSourceBp(int nDebugID) {
  return IdOnly("DisableAllSourceBp", nDebugID, [](CDebugger& d) { return d.DisableAllSourceBpImp(); });
}
TC_API uint32_t TK_STDCALL EnableAllSourceBp(int nDebugID) {
  return IdOnly("EnableAllSourceBp", nDebugID, [](CDebugger& d) { return d.EnableAllSourceBpImp(); });
}
TC_API uint32_t TK_STDCALL DeleteAllSourceBp(int nDebugID) {
  return IdOnly("DeleteAllSourceBp", nDebugID, [](CDebugger& d) { return d.DeleteAllSourceBpImp(); });
}

TC_API uint32_t TK_STDCALL ViewAllBp(int nDebugID, void* pBpData, int* Num) {
  if (LogOn()) LogLine::Enter("ViewAllBp").Dec("nDebugID", nDebugID).Ptr("pBpData", pBpData).Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    // nRes is 0 whenever a debugger exists, whether or not a count was produced.
    nRes = 0;
    // The first pass of the two-pass query gives the count; a buffer gets nothing.
    if (!pBpData) {
      uint32_t count = 0;
      // ViewAllBpImp's own return value is dropped. The count comes back through its reference
      // argument only.
      debugger->ViewAllBpImp(0, count);
      Put(Num, static_cast<int>(count));
    }
  }
  if (LogOn()) LogLine::Leave("ViewAllBp", nRes).Ptr("pBpData", pBpData).DecAt("Num", Num).WriteExit();
  return nRes;
}

// The address breakpoint is refused for addresses that have a source line, and any other request
// is queued through RequestDasmBp.
TC_API uint32_t TK_STDCALL AddDasmBp(int nDebugID, uint32_t nAddr, void* pBpData) {
  if (LogOn()) LogLine::Enter("AddDasmBp").Dec("nDebugID", nDebugID).Hex("nAddr", nAddr).Ptr("pBpData", pBpData).Write();
  // The early return skips the leave line, so this export logs an entry without a matching exit.
  // The source-line check also runs before the debugger lookup, through the GetSourceFromDasm
  // export with its own log lines.
  if (HasSourceLine(nDebugID, nAddr)) return TC_ADDRESS_HAS_LINE;
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->RequestDasmBp(nAddr));
  }
  if (LogOn()) LogLine::Leave("AddDasmBp", nRes).Ptr("pBpData", pBpData).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL DelDasmBp(int nDebugID, uint32_t nAddr) {
  if (LogOn()) LogLine::Enter("DelDasmBp").Dec("nDebugID", nDebugID).Hex("nAddr", nAddr).Write();
  // Deletion is refused under the same rule as adding. The refused path likewise returns before
  // the leave line.
  if (HasSourceLine(nDebugID, nAddr)) return TC_ADDRESS_HAS_LINE;
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    // Deletion calls DelDasmBpImp directly, with no request step.
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->DelDasmBpImp(nAddr));
  }
  if (LogOn()) LogLine::Leave("DelDasmBp", nRes).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL EnableDasmBp(int nDebugID, uint32_t nAddr) {
  return Address("EnableDasmBp", "pDebuger->EnableDasmBpImp(nAddr)", nDebugID, nAddr, &CDebugger::EnableDasmBpImp);
}
TC_API uint32_t TK_STDCALL DisableDasmBp(int nDebugID, uint32_t nAddr) {
  return Address("DisableDasmBp", "pDebuger->DisableDasmBpImp(nAddr)", nDebugID, nAddr, &CDebugger::DisableDasmBpImp);
}
// This clears every address breakpoint through IdOnly, so no exception guard applies.
TC_API uint32_t TK_STDCALL DelAllDasmBp(int nDebugID) {
  return IdOnly("DelAllDasmBp", nDebugID, [](CDebugger& d) { return d.DelAllDasmBpImp(); });
}
// Like their source-line twins, on every address breakpoint.
TC_API uint32_t TK_STDCALL EnableAllDasmBp(int nDebugID) {
  return IdOnly("EnableAllDasmBp", nDebugID, [](CDebugger& d) { return d.EnableAllDasmBpImp(); });
}
TC_API uint32_t TK_STDCALL DisableAllDasmBp(int nDebugID) {
  return IdOnly("DisableAllDasmBp", nDebugID, [](CDebugger& d) { return d.DisableAllDasmBpImp(); });
}

// ---- Run control ----

TC_API uint32_t TK_STDCALL Start(int nDebugID, char* pStrFile, int* Line, char* pEntry) {
  // Start passes isStart as true, so the leave line also logs the file StartImp reported.
  return StartLike("Start", true, nDebugID, pStrFile, Line, pEntry);
}

TC_API uint32_t TK_STDCALL Restart(int nDebugID, char* pStrFile, int* Line, char* pEntry) {
  // Restart returns the stop line but logs no file in its leave line.
  return StartLike("Restart", false, nDebugID, pStrFile, Line, pEntry);
}

// This run call has the same shape as StartLike. It holds the run call across ExcuteImp, so a Stop
// from another call ends it, and it copies the stop location out only on success.
TC_API uint32_t TK_STDCALL Excute(int nDebugID, char* pStopFile, int* StopLine, uint32_t* StopAddr) {
  std::optional<RunExportCall> run(nDebugID);
  if (LogOn())
    LogLine::Enter("Excute")
        .Dec("nDebug", nDebugID)
        .DecAt("StopLine", StopLine)
        .HexAt("StopAddr", StopAddr)
        .Break()
        .Buffer("pStopFile", pStopFile, TC_FILE_TEXT_BYTES)
        .Write();
  uint32_t nRes = TC_NO_DEBUGGER;
  // The reference binds to the holder's member, which stays valid until run.reset below.
  if (const DebuggerUse& debugger = run->debugger) {
    nRes = 0;
    std::string file;
    uint32_t line = 0;
    uint32_t addr = 0;
    if (TC_GUARD(CDebugException, nRes, debugger->ExcuteImp(line, addr, file))) {
      CopyText(pStopFile, TC_FILE_TEXT_BYTES, file);
      Put(StopLine, static_cast<int>(line));
      Put(StopAddr, addr);
    }
  }
  run.reset();
  if (LogOn()) LogLine::Leave("Excute", nRes).DecAt("StopLine", StopLine).HexAt("StopAddr", StopAddr).WriteExit();
  return nRes;
}

// Stop looks up the debugger directly and opens no run call of its own. nWaitTime appears only in
// the entry log line.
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
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    nRes = 0;
    if (TC_GUARD(CDebugException, nRes, debugger->StopImp())) {
      // The halt's location reaches the host through the run call that was waiting.
      CopyText(pStopFile, TC_FILE_TEXT_BYTES, "");
      // On success the host's stop line and address are zeroed as well as the file.
      Put(StopLine, 0);
      Put(StopAddr, 0u);
    }
  }
  if (LogOn()) LogLine::Leave("Stop", nRes).DecAt("StopLine", StopLine).HexAt("StopAddr", StopAddr).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL RunToCursor(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                       uint32_t* StopAddr) {
  // The host's run file and line pass through as the target location, and the stop location comes
  // back through the three outputs.
  return SourceStep("RunToCursor", "pDebuger->RunToCursorImp(strRunFile,nRunLine,strStopFile,nStopLine,nStopAddr)",
                    nDebugID, pRunFile, nRunLine, pStopFile, StopLine, StopAddr, &CDebugger::RunToCursorImp);
}
TC_API uint32_t TK_STDCALL SourceStepInto(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                          uint32_t* StopAddr) {
  return SourceStep("SourceStepInto",
                    "pDebuger->SourceStepIntoImp(strRunFile,nRunLine,strStopFile,nStopLine,nStopAddr)", nDebugID,
                    pRunFile, nRunLine, pStopFile, StopLine, StopAddr, &CDebugger::SourceStepIntoImp);
}
TC_API uint32_t TK_STDCALL SourceStepOver(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                          uint32_t* StopAddr) {
  return SourceStep("SourceStepOver",
                    "pDebuger->SourceStepOverImp(strRunFile,nRunLine,strStopFile,nStopLine,nStopAddr)", nDebugID,
                    pRunFile, nRunLine, pStopFile, StopLine, StopAddr, &CDebugger::SourceStepOverImp);
}
TC_API uint32_t TK_STDCALL SourceStepOut(int nDebugID, char* pRunFile, int nRunLine, char* pStopFile, int* StopLine,
                                         uint32_t* StopAddr) {
  // The lambda discards the run file and line to fit SourceStep's six-argument shape, because
  // SourceStepOutImp takes only the stop outputs.
  return SourceStep("SourceStepOut", "pDebuger->SourceStepOutImp(strStopFile,nStopLine,nStopAddr)", nDebugID,
                    pRunFile, nRunLine, pStopFile, StopLine, StopAddr,
                    [](CDebugger& d, const std::string&, uint32_t, std::string& sf, uint32_t& sl, uint32_t& sa) {
                      return d.SourceStepOutImp(sf, sl, sa);
                    });
}
// nRunAddr is only logged: the step starts at the program counter.
TC_API uint32_t TK_STDCALL InstStepInto(int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr) {
  return InstStep("InstStepInto", "pDebuger->InstStepIntoImp(nStopAddr)", nDebugID, nRunAddr, StopAddr,
                  [](CDebugger& d, uint32_t& a) { return d.InstStepIntoImp(a); });
}
TC_API uint32_t TK_STDCALL InstStepOver(int nDebugID, uint32_t nRunAddr, uint32_t* StopAddr) {
  // Unlike InstStepInto, this lambda captures nRunAddr and passes it to InstStepOverImp along with
  // the stop-address reference.
  return InstStep("InstStepOver", "pDebuger->InstStepOverImp(nRunAddr,nStopAddr)", nDebugID, nRunAddr, StopAddr,
                  [nRunAddr](CDebugger& d, uint32_t& a) { return d.InstStepOverImp(nRunAddr, a); });
}
