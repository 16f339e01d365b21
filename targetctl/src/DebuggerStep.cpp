// Stepping: one instruction, one instruction over a call, to a line below (the cursor), one
// source line into or over calls, and out of the current function.
#include <vector>

#include "Debugger.h"
#include "DebuggerCodes.h"
#include "DebuggerRunImpl.h"
#include "symbase/Disassembly.h"
#include "symbase/ProjectMngr.h"

using namespace dbg_run;

namespace {

constexpr uint16_t kNop16 = 0x78E0;
constexpr uint32_t kNop32 = 0x264A7000;
constexpr uint16_t kReturn16 = 0x7EE0;  // j_s [blink]
constexpr int kLinesAhead = 11;

// Target code read once, viewed by halfwords and ARCompact 32-bit words.
class CodeView {
 public:
  CodeView(CUsbProbe& probe, uint32_t start, uint32_t length) : start_(start), bytes_(length) {
    if (length) probe.ProbeReadMemory(start, length, 0, bytes_.data());
  }
  uint16_t Half(uint32_t a) const {
    if (a < start_ || a - start_ + 2 > bytes_.size()) return 0;
    const uint32_t i = a - start_;
    return static_cast<uint16_t>(bytes_[i] | bytes_[i + 1] << 8);
  }
  uint32_t Word(uint32_t a) const { return static_cast<uint32_t>(Half(a)) << 16 | Half(a + 2); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  uint32_t start_;
  std::vector<uint8_t> bytes_;
};

// The aligned program counter branch targets are judged with.
uint32_t Pcl(uint32_t a) { return a % 4 == 0 ? a : a - 2; }

// The length of the instruction at a; a length the decoder cannot give moves on by 2.
uint32_t Length(const CDisassembly& dasm, const CodeView& code, uint32_t a) {
  uint32_t n = 4;
  const uint16_t h = code.Half(a);
  if (dasm.IsValidateInst16(h)) n = dasm.GetNextStep16(h);
  else if (const uint32_t w = code.Word(a); dasm.IsValidateInst32(w)) n = dasm.GetNextStep32(w);
  return (n == 2 || n == 4 || n == 6 || n == 8) ? n : 2;
}

bool SameLocation(const _SLocation& a, const _SLocation& b) { return !(a < b) && !(b < a); }

// A source line's range; false when the line has no code.
bool LineRange(const tc::SharedProject& project, const std::string& file, uint32_t line, _SAddrRange& range) {
  try {
    range = project->GetRangeFromLocation(file, line);
    return true;
  } catch (CProjectException&) {
    return false;
  }
}

}  // namespace

// ---- By instruction ----

uint32_t CDebugger::InstStepIntoImp(uint32_t& nAddr) {
  constexpr const char* kMethod = "CDebugger::InstStepIntoImp";
  RunCall call(*this);
  // Refused while a run is under way: the step would end that run's worker, and the run's call
  // would wait for ever.
  EnsureHalted(dbg_err::kExcuteRunning);
  m_nBpFailCode = dbg_err::kExcute;
  WithRecord(__LINE__, kMethod, "PrepareRun(false)", [&] { PrepareRun(false); });
  WithRecord(__LINE__, kMethod, "m_usbProbe.ProbeStep(1)", [&] { m_usbProbe.ProbeStep(); });
  WithRecord(__LINE__, kMethod, "StopUpdate()", [&] { StopUpdate(); });
  nAddr = m_nStopAddr;
  _SLocation location;
  if (FindLocation(m_pProject, m_nStopAddr, location)) {
    m_strStopFile = location.strFile;
    m_nStopLine = location.nLine;
  } else {
    m_strStopFile.clear();
    m_nStopLine = 0;
  }
  return 0;
}

uint32_t CDebugger::InstStepOverImp(const uint32_t& nRunAddr, uint32_t& nAddr) {
  constexpr const char* kMethod = "CDebugger::InstStepOverImp";
  RunCall call(*this);
  EnsureHalted(dbg_err::kInstStepOver);
  m_nBpFailCode = dbg_err::kInstStepOver.code;
  // The goal is the address plus one: the breakpoint and everything compared with it use the
  // halfword address (address & ~1).
  PlaceAssist(nRunAddr + 1, dbg_err::kInstStepOver.code);
  WithRecord(__LINE__, kMethod, "PrepareRun(false)", [&] { PrepareRun(false); });
  WithRecord(__LINE__, kMethod, "m_usbProbe.ProbeExecute()", [&] {
    RunAndWait(m_hInstOverEvent, std::nullopt, false, dbg_err::kInstStepOver.code, 0, &CDebugger::InstOverWaitThread);
  });
  if (m_nErrCode != 0) {
    CleanUpAfterFailure();
    Log("%s: failed, cause=0x%08x", kMethod, m_nErrCode.load());
    throw Failure(__LINE__, dbg_err::kInstStepOver.code, dbg_err::kInstStepOver.message);
  }
  nAddr = m_nStopAddr;
  return 0;
}

void CDebugger::InstOverWaitThread(uint64_t gen, platform::ManualResetEvent& event) { PollToHalt(gen, event, true); }

// ---- To the cursor ----

uint32_t CDebugger::RunToCursorImp(const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                                   uint32_t& nLine, uint32_t& nAddr) {
  const dbg_err::SErrCode& bad = dbg_err::kRunCursorBadLine;
  RunCall call(*this);
  if (strRunFile.empty() || nRunLine == 0) throw Failure(__LINE__, bad.code, bad.message);
  EnsureHalted(dbg_err::kRunCursorRunning);
  // The goal: the cursor line, or the nearest line with code above it, below the current line,
  // found in the line table at once whatever line the host names.
  uint32_t goal = 0;
  _SAddrRange range;
  if (!m_pProject->FindLineAtOrBelow(strRunFile, nRunLine, goal, range) || goal <= m_nStopLine)
    throw Failure(__LINE__, bad.code, bad.message);
  Log("enter RunToCursorImp(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(),
      m_nPCL.load(), m_nPC.load());
  m_nBpFailCode = dbg_err::kRunCursor;
  PlaceAssist(range.nStart, dbg_err::kRunCursor);
  AsRunCode(__LINE__, dbg_err::kRunCursor, "CDebugger::RunToCursorImp", [&] { PrepareRun(false); });
  RunAndWait(m_hStopEvent, std::nullopt, false, dbg_err::kRunCursor, dbg_err::kRunCursor, &CDebugger::WaitStop);
  if (m_nErrCode != 0) {
    CleanUpAfterFailure();
    throw RunFailure(__LINE__, dbg_err::kRunCursor, m_nErrCode, "CDebugger::RunToCursorImp");
  }
  AsRunCode(__LINE__, dbg_err::kExcute, "CDebugger::RunToCursorImp", [&] { StopUpdate(); });
  _SLocation location;
  LineSearch search(*this);
  if (FindLocation(m_pProject, m_nPCL, location)) {
    nAddr = m_nPC;
  } else if (FindLocation(m_pProject, m_nPC, location)) {
    nAddr = m_nPCL;
  } else if (search.Paused() && StepToLine(search, location, dbg_err::kStepToLine, "CDebugger::RunToCursorImp")) {
    // Paused short of the cursor at no row: on to the next row, as a paused Excute goes.
    nAddr = m_nPC;
  } else {
    location = {};
  }
  ReportStop(location, strFile, nLine);
  Log("leave RunToCursorImp(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(),
      m_nPCL.load(), m_nPC.load());
  return 0;
}

void CDebugger::PlaceAssist(uint32_t addr, uint32_t failCode) {
  BpHold hold(*this);
  CBaseBp* assist = GetAssistBp();
  if (!assist) throw Failure(__LINE__, failCode, dbg_err::kNoBreakpointResource.message);
  m_bpAssit = assist;
  assist->m_nAddr = addr;
  assist->m_bDasmBp = true;
  assist->m_bEnable = true;
  if (!assist->Set(m_usbProbe)) throw Failure(__LINE__, failCode, dbg_err::kNoBreakpointResource.message);
}

void CDebugger::DisableAssist() {
  BpHold hold(*this);
  if (m_bpAssit) m_bpAssit->m_bEnable = false;
}

// One run of a source step to `goal`: the assist breakpoint marks it unless an enabled user
// breakpoint is there already.
void CDebugger::StepRun(uint32_t goal, std::optional<uint32_t> timeout_ms) {
  m_nBpFailCode = dbg_err::kRunCursor;
  if (IsNoBpAt(goal) == 1) PlaceAssist(goal, dbg_err::kRunCursor);
  AsRunCode(__LINE__, dbg_err::kRunCursor, "CDebugger::SourceStepIntoImp", [&] { PrepareRun(true); });
  // A run that does not stop in time lets its worker go and leaves the target running.
  if (RunAndWait(m_hStopEvent, timeout_ms, true, dbg_err::kRunCursor, dbg_err::kRunCursor, &CDebugger::WaitStop) ==
      RunEnd::TimedOut)
    throw Failure(__LINE__, dbg_err::kStepIntoTimeout, "::WaitForSingleObject(m_hStopEvent,3000L)==WAIT_FAILED");
  if (m_nErrCode != 0) {
    CleanUpAfterFailure();
    throw RunFailure(__LINE__, dbg_err::kRunCursor, m_nErrCode, "CDebugger::SourceStepIntoImp");
  }
  AsRunCode(__LINE__, dbg_err::kExcute, "CDebugger::SourceStepIntoImp", [&] { StopUpdate(); });
  DisableAssist();
}

// ---- By source line ----

uint32_t CDebugger::SourceStepIntoImp(const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                                      uint32_t& nLine, uint32_t& nAddr) {
  RunCall call(*this);
  EnsureHalted(dbg_err::kRunCursorRunning);
  Log("enter SourceStepIntoImp(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(),
      m_nPCL.load(), m_nPC.load());
  DisableAssist();
  return SourceStep(true, strRunFile, nRunLine, strFile, nLine, nAddr);
}

uint32_t CDebugger::SourceStepOverImp(const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                                      uint32_t& nLine, uint32_t& nAddr) {
  RunCall call(*this);
  EnsureHalted(dbg_err::kRunCursorRunning);
  Log("enter SourceStepOverImp(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(),
      m_nPCL.load(), m_nPC.load());
  DisableAssist();
  return SourceStep(false, strRunFile, nRunLine, strFile, nLine, nAddr);
}

uint32_t CDebugger::SourceStep(bool into, const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                               uint32_t& nLine, uint32_t& nAddr) {
  const char* method = into ? "CDebugger::SourceStepIntoImp" : "CDebugger::SourceStepOverImp";
  const CDisassembly dasm;
  _SLocation here;
  here.strFile = strRunFile;
  here.nLine = nRunLine;

  // The caller's range, for returns that step over leaves through.
  _SAddrRange caller;
  if (!into) {
    uint32_t blink = 0;
    WithRecord(__LINE__, method, "m_usbProbe.ProbeReadCoreRegister(CORE_BLINK,nBlink)",
               [&] { m_usbProbe.ProbeReadCoreRegister(kCoreBlink, blink); });
    if (!FindFunction(m_pProject, blink, caller)) caller = {};
  }

  // The search by single steps; a Stop given before the first run keeps every run from beginning.
  LineSearch search(*this);
  const auto singleStep = [&] {
    WithRecord(__LINE__, "CDebugger::SourceStepIntoImp", "m_usbProbe.ProbeStep(1)", [&] { m_usbProbe.ProbeStep(); });
    WithRecord(__LINE__, "CDebugger::SourceStepIntoImp", "StopUpdate()", [&] { StopUpdate(); });
    search.Stepped();
  };
  const auto finish = [&](const _SLocation& location) {
    ReportStop(location, strFile, nLine);
    nAddr = m_nStopAddr;
    return 0u;
  };
  const auto locationOf = [&](_SLocation& location) {
    return FindLocation(m_pProject, m_nPC, location) || FindLocation(m_pProject, m_nPCL, location);
  };
  // The bound, a halt request or a disconnect ended a search by single steps: the stop where the
  // core is, with no file and line 0 when it is at no line.
  const auto finishWhereTheCoreIs = [&] {
    _SLocation location;
    if (!locationOf(location)) location = {};
    return finish(location);
  };

  _SAddrRange function;
  if (!FindFunction(m_pProject, m_nStopAddr, function)) {
    // Outside every function: single steps until the location differs from the current one.
    _SLocation last = here;
    while (!search.Ended()) {
      singleStep();
      _SLocation location;
      if (locationOf(location)) last = location;
      if (!SameLocation(last, here)) return finish(last);
    }
    return finishWhereTheCoreIs();
  }

  _SAddrRange line;
  try {
    line = m_pProject->GetRangeFromLocation(here);
  } catch (CProjectException& e) {
    e.AddErrPath(__LINE__, dbg_err::kDebuggerFile, method, "GetRangeFromLocation");
    throw CDebugException(&e);
  }

  // The next line with code, at most kLinesAhead lines on; else the function's end.
  uint32_t next = function.nEnd;
  _SLocation nextLocation = here;
  for (int k = 1; k <= kLinesAhead; ++k) {
    _SAddrRange r;
    if (LineRange(m_pProject, strRunFile, nRunLine + k, r)) {
      next = r.nStart;
      nextLocation.nLine = nRunLine + k;
      break;
    }
  }

  // The line's last instruction.
  uint32_t end = function.nEnd;
  if (next <= function.nEnd && next > line.nStart) {
    CodeView code(m_usbProbe, line.nStart, next - line.nStart + 4);
    _SLocation d = nextLocation;
    uint32_t a = line.nStart;
    uint32_t last = a;
    while (a < next && SameLocation(d, nextLocation)) {
      last = a;
      a += Length(dasm, code, a);
      _SLocation at;
      if (FindLocation(m_pProject, a, at)) d = at;
    }
    end = last;
  }

  std::vector<uint32_t> stops;
  std::size_t readIndex = 0;
  bool moreStops = false;  // the line has more branches and calls than the list holds
  uint32_t goal = line.nStart;
  if (line.nStart < end) {
    CodeView code(m_usbProbe, line.nStart, end - line.nStart + 4);
    uint32_t lastReal = line.nStart;
    for (uint32_t a = line.nStart; a <= end; a += Length(dasm, code, a)) {
      const uint16_t h = code.Half(a);
      uint32_t target = 0;
      bool record = false;
      bool nop = false;
      if (dasm.IsValidateInst16(h)) {
        nop = h == kNop16;
        if (into && dasm.IsBL16(h, Pcl(a), target)) {
          _SLocation at;
          record = FindLocation(m_pProject, target, at);
        } else {
          record = dasm.IsBranch16(h, Pcl(a), target);
        }
      } else {
        const uint32_t w = code.Word(a);
        nop = w == kNop32;
        if (into && dasm.IsBL32(w, Pcl(a), target)) {
          _SLocation at;
          record = FindLocation(m_pProject, target, at);
        } else {
          record = dasm.IsBranch32(w, Pcl(a), target);
        }
      }
      if (record) {
        if (stops.size() < kMaxStopPoints) stops.push_back(a);
        else moreStops = true;
      }
      if (!nop) lastReal = a;
    }
    if (!stops.empty()) {
      goal = stops[0];
      readIndex = 1;
    } else {
      goal = lastReal;
    }
  }

  enum class Phase { Run, Step, Locate };
  Phase phase = goal == line.nStart ? Phase::Step : Phase::Run;
  bool returning = false;
  for (;;) {
    if (phase == Phase::Run) {
      // Once paused, the line is searched for by single steps from where the target stands.
      if (search.Paused()) {
        phase = Phase::Locate;
        continue;
      }
      StepRun(goal, into ? std::optional<uint32_t>(kStepIntoWaitMs) : std::nullopt);
      search.Halted();
      phase = (search.Paused() || (!into && (m_nPC != goal || returning))) ? Phase::Locate : Phase::Step;
      continue;
    }
    if (phase == Phase::Step) {
      if (Disconnecting()) {
        _SLocation location;
        return finish(locationOf(location) ? location : here);
      }
      if (search.Ended()) break;
      if (!into) {
        CodeView code(m_usbProbe, m_nPC, 2);
        if (code.Half(m_nPC) == kReturn16) {
          uint32_t blink = 0;
          m_usbProbe.ProbeReadCoreRegister(kCoreBlink, blink);
          if (!FindFunction(m_pProject, blink, caller)) caller = {};
        }
      }
      singleStep();
      const uint32_t pc = m_nPC;
      if (!into && (pc < function.nStart || pc >= function.nEnd)) {
        if (pc >= caller.nStart && pc < caller.nEnd) {
          phase = Phase::Locate;
        } else if (IsNoBpAt(pc) == 0) {
          phase = Phase::Locate;
        } else {
          _SAddrRange called;
          if (FindFunction(m_pProject, pc, called)) {
            uint32_t blink = 0;
            m_usbProbe.ProbeReadCoreRegister(kCoreBlink, blink);
            goal = blink;
          } else {
            goal = next;
          }
          returning = true;
          phase = Phase::Run;
        }
        continue;
      }
      if (pc >= line.nStart && pc <= end) {
        while (readIndex < stops.size() && stops[readIndex] < pc) ++readIndex;
        if (readIndex < stops.size()) {
          goal = stops[readIndex++];
          phase = Phase::Run;
          continue;
        }
        // Branches beyond the list's room: on by single steps until the line is left.
        if (moreStops) continue;
      }
      phase = Phase::Locate;
      continue;
    }
    _SLocation location;
    if (locationOf(location)) return finish(location);
    phase = Phase::Step;
  }
  return finishWhereTheCoreIs();
}

// ---- Out of the function ----

uint32_t CDebugger::SourceStepOutImp(std::string& strFile, uint32_t& nLine, uint32_t& nAddr) {
  constexpr const char* kMethod = "CDebugger::SourceStepOutImp";
  RunCall call(*this);
  EnsureHalted(dbg_err::kExcuteRunning);
  Log("enter SourceStepOutImp(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(),
      m_nPCL.load(), m_nPC.load());
  _SAddrRange function;
  try {
    function = m_pProject->FindFunctionRange(m_nStopAddr);
    // In a unit but in no function (the padding between two) there is nothing to step out of,
    // as outside every unit.
    if (function.nStart == 0 && function.nEnd == 0)
      throw CProjectException(__LINE__, dbg_err::kDebuggerFile, symerr::kNoUnitForAddress.code,
                              symerr::kNoUnitForAddress.message);
  } catch (CProjectException& e) {
    e.AddErrPath(__LINE__, dbg_err::kDebuggerFile, kMethod, "m_pProject->FindFunctionRange(m_nStopAddr)");
    throw CDebugException(&e);
  }
  uint32_t main = 0;
  try {
    main = m_pProject->FindSymbolAddress("main");
  } catch (CProjectException&) {
    main = 0;
  }
  if (function.nStart == main) return ExcuteImp(nLine, nAddr, strFile);

  // Every return but the last becomes a branch to the last, for the length of one run; the
  // function's own code goes back on every way out of this call.
  const uint32_t length = function.nEnd - function.nStart + 2;
  CodeView code(m_usbProbe, function.nStart, length);
  const std::vector<uint8_t> saved = code.Bytes();
  const CDisassembly dasm;
  struct Restore {
    CDebugger* self;
    uint32_t start;
    const std::vector<uint8_t>* bytes;
    bool active = false;
    ~Restore() {
      if (!active) return;
      try {
        self->m_usbProbe.ProbeWriteMemory(start, static_cast<uint32_t>(bytes->size()), 0, bytes->data());
      } catch (CBaseException&) {
        Log("SourceStepOutImp(); the function's code could not be restored");
      }
    }
  } restore{this, function.nStart, &saved};
  if (dasm.FunctionRepalce(function.nStart, code.Bytes().data(), static_cast<int>(length))) {
    restore.active = true;
    m_usbProbe.ProbeWriteMemory(function.nStart, length, 0, code.Bytes().data());
  }
  uint32_t blink = 0;
  WithRecord(__LINE__, kMethod, "m_usbProbe.ProbeReadCoreRegister(CORE_BLINK,nBlink)",
             [&] { m_usbProbe.ProbeReadCoreRegister(kCoreBlink, blink); });

  m_nBpFailCode = dbg_err::kExcute;
  if (m_nPC != function.nEnd - 2) {
    const uint16_t inst = CodeView(m_usbProbe, function.nEnd - 2, 2).Half(function.nEnd - 2);
    const uint32_t goal = inst == kReturn16 ? function.nEnd - 2 : function.nEnd;
    Log("Info SourceStepOutImp(); rg:[0x%08x, 0x%08x], nInst=0x%04x", function.nStart, function.nEnd, inst);
    PlaceAssist(goal, dbg_err::kExcute);
    WithRecord(__LINE__, kMethod, "PrepareRun()", [&] { PrepareRun(true); });
    WithRecord(__LINE__, kMethod, "m_usbProbe.ProbeExecute()", [&] {
      RunAndWait(m_hStopEvent, std::nullopt, false, dbg_err::kExcute, 0, &CDebugger::WaitStop);
    });
    if (m_nErrCode != 0) {
      CleanUpAfterFailure();
      throw RunFailure(__LINE__, dbg_err::kExcute, m_nErrCode, kMethod);
    }
    AsRunCode(__LINE__, dbg_err::kExcute, kMethod, [&] { StopUpdate(); });
    DisableAssist();
  }
  nAddr = m_nStopAddr;
  _SLocation location;
  bool found = false;
  // The search for a line; the location where the core is counts also when the search ended.
  LineSearch search(*this);
  const auto step = [&] {
    AsRunCode(__LINE__, dbg_err::kStepToLine, kMethod, [&] {
      m_usbProbe.ProbeStep();
      StopUpdate();
    });
    search.Stepped();
  };
  const auto atReturn = [&] {
    bool at = false;
    AsRunCode(__LINE__, dbg_err::kStepToLine, kMethod,
              [&] { at = CodeView(m_usbProbe, m_nPC, 2).Half(m_nPC) == kReturn16; });
    return at;
  };
  for (;;) {
    while (!search.Ended() && atReturn()) step();
    if (FindLocation(m_pProject, m_nPC, location)) {
      nAddr = m_nPC;
      found = true;
      break;
    }
    if (FindLocation(m_pProject, m_nPCL, location)) {
      nAddr = m_nPCL;
      found = true;
      break;
    }
    if (search.Ended()) break;
    step();
  }
  if (!found) {
    // The bound, a halt request or a disconnect ended the search: the stop where the core is.
    location = {};
    nAddr = m_nPC;
  }
  ReportStop(location, strFile, nLine);
  Log("leave SourceStepOutImp(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(),
      m_nPCL.load(), m_nPC.load());
  return 0;
}
