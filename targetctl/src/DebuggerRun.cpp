// Run control: the start and restart to the entry symbol, the run to a breakpoint, the halt, the
// steps that frame every run (PrepareRun before it, StopUpdate after it) and the workers that
// poll the target while the host's call waits.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Debugger.h"
#include "DebuggerCodes.h"
#include "DebuggerRunImpl.h"
#include "Frame.h"
#include "symbase/BaseException.h"
#include "symbase/ProjectMngr.h"

using namespace dbg_run;

namespace dbg_run {

void Log(const char* format, ...) {
  if (!tc::LogOn()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  tc::WriteLogLine(text);
}

CDebugException Failure(int line, uint32_t code, const std::string& message) {
  return CDebugException(line, dbg_err::kDebuggerFile, code, message);
}

CDebugException RunFailure(int line, uint32_t code, uint32_t cause, const char* method) {
  // The cause (a probe code, or a worker's result) goes to the log; the message is the text the
  // exception family gives for it.
  Log("%s: failed, cause=0x%08x", method, cause);
  return Failure(line, code, CBaseException::GetErrInfoFromCode(cause));
}

bool FindLocation(const tc::SharedProject& project, uint32_t addr, _SLocation& location) {
  try {
    project->GetLocationFromAddr(addr, location);
    return true;
  } catch (CProjectException&) {
    return false;
  }
}

bool FindFunction(const tc::SharedProject& project, uint32_t addr, _SAddrRange& range) {
  try {
    range = project->FindFunctionRange(addr);
  } catch (CProjectException&) {
    return false;
  }
  return range.nStart != 0 || range.nEnd != 0;
}

}  // namespace dbg_run

// ---- Workers ----

bool CDebugger::WorkerAlive() {
  std::lock_guard lock(m_lifeMutex);
  for (const Worker& w : m_workers)
    if (!w.done->load()) return true;
  return false;
}

bool CDebugger::Serves(uint64_t gen) const {
  std::lock_guard lock(m_runLock);
  return m_run.serving == gen;
}

bool CDebugger::WorkerServes() const {
  std::lock_guard lock(m_runLock);
  return m_run.serving != 0;
}

void CDebugger::SetRunState(uint32_t state) {
  std::lock_guard lock(m_runLock);
  m_eStatus = state;
}

bool CDebugger::StoreRunState(uint64_t gen, uint32_t state) {
  // Once a run's wait has ended by its limit, the host owns the run state, and a state its worker
  // read before never overwrites what the host stored since.
  std::lock_guard lock(m_runLock);
  if (m_run.serving != gen) return false;
  m_eStatus = state;
  return true;
}

void CDebugger::EndRunHeld(uint64_t gen, platform::ManualResetEvent& event) {
  // The target halted: a request that waits is added now, and nothing resumes.
  if (m_bBpPending) {
    const uint32_t nRes = AddPending();
    Log("Thread - AddSourceBp() : nRes = %u", nRes);
  }
  // What the worker raised on the way is there for the host call its event wakes.
  LeaveForNextHostCall(tc::MessageHold::TakeKept());
  // The event is set under the same hold that ends the run: a wait that ends by its limit then
  // either finds the run ended and its event set, or lets the worker go.
  std::lock_guard runLock(m_runLock);
  if (m_run.serving != gen) return;
  m_run.serving = 0;
  event.set();
}

uint32_t CDebugger::AddPending() {
  uint32_t nRes = 0;
  try {
    nRes = m_nPendingKind == 1 ? AddDasmBpImp(m_nPendingAddr)
                               : AddLineBp(m_nPendingAddr, m_strPendingFile, m_nPendingLine);
  } catch (CDebugException& e) {
    nRes = e.GetErrCode();
  }
  m_bBpPending = false;
  return nRes;
}

bool CDebugger::LetWorkerGo() {
  // Under the breakpoint lock: an action of the worker under way ends before, and the worker
  // finds its run over before its next one.
  BpHold hold(*this);
  bool serving = false;
  {
    std::lock_guard lock(m_runLock);
    serving = m_run.serving != 0;
    m_run.serving = 0;
  }
  EndPendingRequest();
  return serving;
}

void CDebugger::EndPendingRequest() {
  // The request that waited for a run that ended without its worker ends with it: added as one
  // made while nothing runs.
  if (!m_bBpPending) return;
  const uint32_t nRes = AddPending();
  Log("Run ended - AddSourceBp() : nRes = %u", nRes);
}

void CDebugger::EndOtherRuns() {
  // A worker still polling (after a restart's time-out) is let go without a word.
  LetWorkerGo();
  JoinWorkers();
}

void CDebugger::EnsureHalted(const dbg_err::SErrCode& running) {
  const uint32_t state = m_eStatus.load();
  if (state == kStateRunning || (state == kStateUnknown && WorkerAlive()))
    throw Failure(__LINE__, running.code, running.message);
  // Workers that are ending are joined before the next run starts.
  EndOtherRuns();
}

// ---- The run call's record ----

CDebugger::RunCall::RunCall(CDebugger& d) : d_(d) {
  std::unique_lock lock(d_.m_runLock);
  // A halt made with no run (Stop's own) ends before a run call begins. (A nested call never
  // waits: no such halt begins while a call is under way.)
  d_.m_haltEnded.wait(lock, [this] { return !d_.m_run.halting; });
  if (d_.m_run.calls++ > 0) return;
  ++d_.m_run.call;
  // A request for the calls before this one has no run left to end here.
  d_.m_run.stop = false;
  d_.m_run.stops = 0;
}

CDebugger::RunCall::~RunCall() {
  {
    std::lock_guard lock(d_.m_runLock);
    if (--d_.m_run.calls > 0) return;
    // A Stop given during this call ends it with the target halted, also when the call's wait
    // ended by its limit (its worker let go, or left polling) or the call was refused because
    // the target runs: then the target is halted here.
    const bool stopped = d_.m_run.stop && d_.m_run.call <= d_.m_run.stopCall;
    if (!stopped || (d_.m_run.serving == 0 && !d_.MayRun())) return;
    d_.m_run.halting = true;
  }
  if (!d_.Disconnecting()) {
    try {
      d_.LetWorkerGo();
      d_.HaltHere();
    } catch (...) {
      // The probe failed: the call's own result stands.
    }
  }
  d_.EndHalting();
}

bool CDebugger::StopForRun(uint64_t gen) const {
  std::lock_guard lock(m_runLock);
  return m_run.stop && m_run.serving == gen && m_run.servingCall <= m_run.stopCall;
}

uint32_t CDebugger::StopsForCall() const {
  std::lock_guard lock(m_runLock);
  return m_run.stop && m_run.calls > 0 && m_run.call <= m_run.stopCall ? m_run.stops : 0;
}

void CDebugger::LineSearch::Halted() {
  const uint32_t stops = d_.StopsForCall();
  if (stops > 0 && stops_ == 0) limit_ = std::min(limit_, steps_ + kMaxStepsAfterStop);
  stops_ = stops;
}

bool CDebugger::LineSearch::Ended() const {
  return steps_ >= limit_ || d_.StopsForCall() > stops_ || d_.Disconnecting();
}

bool CDebugger::MayRun() const {
  const uint32_t state = m_eStatus.load();
  return state == kStateRunning || state == kStateUnknown;
}

void CDebugger::EndHalting() {
  {
    std::lock_guard lock(m_runLock);
    m_run.halting = false;
  }
  m_haltEnded.notify_all();
}

void CDebugger::HaltHere() {
  // No worker polls the target: it is halted here, and its state and stop are read as a worker
  // would.
  WithRecord(__LINE__, "CDebugger::StartImp", "m_usbProbe.ProbeStop()", [&] {
    m_usbProbe.ProbeStop();
    uint32_t now = kStateUnknown;
    m_usbProbe.ProbeRunStatus(now);
    SetRunState(now);
  });
  AsRunCode(__LINE__, dbg_err::kExcute, "CDebugger::StopImp", [&] { StopUpdate(); });
}


CDebugger::RunEnd CDebugger::RunAndWait(std::shared_ptr<platform::ManualResetEvent>& slot,
                                        std::optional<uint32_t> timeout_ms, bool abandon, uint32_t waitCode,
                                        uint32_t executeCode,
                                        void (CDebugger::*worker)(uint64_t, platform::ManualResetEvent&)) {
  platform::ManualResetEvent& event = RunEvent(slot);
  // The event is reset before the worker exists: a halt it sees at its first poll is never lost.
  event.reset();
  m_nErrCode = 0;
  uint64_t gen = 0;
  {
    std::lock_guard lock(m_runLock);
    // A Stop given for this call before its run begins: the target is not run at all. The run
    // ends at once as one its worker halted at its first poll would.
    if (m_run.stop && m_run.calls > 0 && m_run.call <= m_run.stopCall) {
      m_eStatus = kStateHalted;
      gen = 0;
    } else {
      gen = ++m_run.run;
      m_run.serving = gen;
      m_run.servingCall = m_run.call;
      m_eStatus = kStateUnknown;
    }
  }
  if (gen == 0) {
    if (worker == &CDebugger::WaitStop) return RunEnd::Stopped;
    // The polling workers end a halt with the stop update, which takes the armed breakpoints out.
    m_nErrCode = dbg_err::kHaltedOtherwise;
    try {
      StopUpdate();
    } catch (CBaseException& e) {
      m_nErrCode = e.GetErrCode();
    }
    return RunEnd::Stopped;
  }
  try {
    m_usbProbe.ProbeExecute();
  } catch (CProbeException& e) {
    // The run ends before it had a worker.
    LetWorkerGo();
    SetRunState(kStateHalted);
    if (executeCode == 0) throw;
    throw RunFailure(__LINE__, executeCode, e.GetErrCode(), "run");
  }
  // Refused only once a disconnect has begun, which the wait below reports.
  if (!StartWorker([this, gen, &event, worker] { (this->*worker)(gen, event); })) LetWorkerGo();
  if (WaitRunEvent(event, timeout_ms, waitCode)) return RunEnd::Stopped;
  // Under the lock the worker ends its run and acts under: either it ended at the very moment
  // the limit passed (its event is set), or it is told now that its run is over.
  BpHold hold(*this);
  {
    // The worker is let go and the target taken for running in one hold: a state the worker read
    // meanwhile is never stored over it.
    std::lock_guard lock(m_runLock);
    if (m_run.serving != gen) return RunEnd::Stopped;
    if (!abandon) return RunEnd::TimedOut;
    m_run.serving = 0;
    m_eStatus = kStateRunning;
  }
  EndPendingRequest();
  return RunEnd::TimedOut;
}

void CDebugger::StartWaitThread(uint64_t gen, platform::ManualResetEvent& event) { PollToHalt(gen, event, false); }

void CDebugger::PollToHalt(uint64_t gen, platform::ManualResetEvent& event, bool byRegisters) {
  for (;;) {
    if (Disconnecting() || !Serves(gen)) return;
    uint32_t state = kStateUnknown;
    try {
      if (byRegisters) m_usbProbe.ProbeRunStatusByReg(state);
      else m_usbProbe.ProbeRunStatus(state);
      if (!StoreRunState(gen, state)) return;
      if (StopForRun(gen) && !ForRun(gen, [this] { m_usbProbe.ProbeStop(); })) return;
    } catch (CProbeException& e) {
      EndRun(gen, event, e.GetErrCode());
      return;
    }
    // The register-based state answers 0xFF until the core has halted.
    if (state == kStateRunning || (byRegisters && state == kStateUnknown)) continue;
    const uint32_t result = state == kStateHalted ? dbg_err::kHaltedOtherwise
                            : state == kStateSelfHalted ? dbg_err::kHaltedItself
                            : (state == kStateBreakpoint || state == kStateStepped) ? 0
                                                                                     : dbg_err::kBadRunState;
    // Every halt is followed by the stop update, so no breakpoint stays in target memory.
    EndRun(gen, event, result, [this](uint32_t& r) {
      try {
        StopUpdate();
      } catch (CBaseException& e) {
        r = e.GetErrCode();
      }
    });
    return;
  }
}

void CDebugger::WaitStop(uint64_t gen, platform::ManualResetEvent& event) {
  Log("Entry WaitStop:...");
  for (;;) {
    if (!Serves(gen)) {
      Log("Leave WaitStop:...m_bTimeout = TRUE");
      return;
    }
    if (Disconnecting()) {
      Log("Leave WaitStop:...m_bDisconnect=TRUE");
      return;
    }
    try {
      if (m_bBpPending) ServePending(gen);
    } catch (CProbeException& e) {
      Log("Leave WaitStop:...ProbeStop ERR");
      EndRun(gen, event, e.GetErrCode());
      return;
    }
    if (StopForRun(gen)) {
      bool current = true;
      try {
        current = ForRun(gen, [this] { m_usbProbe.ProbeStop(); });
      } catch (CProbeException& e) {
        Log("Leave WaitStop:...ProbeStop ERR");
        EndRun(gen, event, e.GetErrCode());
        return;
      }
      if (!current) {
        Log("Leave WaitStop:...m_bTimeout = TRUE");
        return;
      }
    }
    uint32_t state = kStateUnknown;
    try {
      m_usbProbe.ProbeRunStatus(state);
    } catch (CProbeException& e) {
      Log("Leave WaitStop:...ProbeRunStatus ERR");
      EndRun(gen, event, e.GetErrCode());
      return;
    }
    Log("ProbeRunStatus : eState = %u", state);
    if (!StoreRunState(gen, state)) {
      Log("Leave WaitStop:...m_bTimeout = TRUE");
      return;
    }
    if (state == kStateRunning || state == kStateUnknown) continue;
    // Logged before the event: once it is set, the waiting call may end the session.
    Log("Leave WaitStop:...SUCCESS  eState = %u", state);
    EndRun(gen, event, 0);
    return;
  }
}

void CDebugger::ServePending(uint64_t gen) {
  // The whole service is one action on the target: a time-out's letting go waits for its end.
  ForRun(gen, [&] { ServePendingHeld(gen); });
}

void CDebugger::ServePendingHeld(uint64_t gen) {
  if (!m_bBpPending) return;
  Log("Thread - ProbeStop");
  m_usbProbe.ProbeStop();
  uint32_t state = kStateUnknown;
  m_usbProbe.ProbeRunStatus(state);
  if (state == kStateBreakpoint || state == kStateStepped || state == kStateSelfHalted) {
    // The target stopped by itself before the halt: the stop ends as usual, with the request
    // added (EndRun) and nothing resumed.
    return;
  }
  // Halted by the request: the armed breakpoints come out first, so that re-arming starts from
  // the program's own code.
  for (CBaseBp* bp : m_vecBp)
    if (bp->m_bSet) bp->Clear(m_usbProbe);
  m_bBpArmed = false;
  Log("Thread - AddSourceBpImp");
  uint32_t nRes = AddPending();
  // The breakpoint the request added (appended last), until it is armed.
  CBaseBp* added = nRes == 0 ? m_vecBp.back() : nullptr;
  Log("Thread - xBpExcute");
  for (;;) {
    try {
      xBpExcute();
      break;
    } catch (CDebugException& e) {
      if (!added) {
        // The breakpoints the run had could not be armed again: the target runs on without them.
        Log("Thread - xBpExcute failed, nRes = 0x%08x", e.GetErrCode());
        StoreRunState(gen, kStateUnknown);
        m_usbProbe.ProbeExecute();
        break;
      }
      // The new breakpoint cannot be armed: the request is dropped, and the run goes on with the
      // breakpoints it had.
      nRes = e.GetErrCode();
      if (added->m_bSet) added->Clear(m_usbProbe);
      std::erase(m_vecBp, added);
      delete added;
      added = nullptr;
    }
  }
  if (nRes != 0) Log("Thread - request dropped, nRes = 0x%08x", nRes);
  Log("Thread - end");
  Log("Thread - AddSourceBp() : nRes = %u", nRes);
}

uint32_t CDebugger::xBpExcute() {
  Log("enter xBpExcute.");
  PrepareRun(true);
  SetRunState(kStateUnknown);
  try {
    m_usbProbe.ProbeExecute();
  } catch (CProbeException& e) {
    e.AddErrPath(__LINE__, dbg_err::kDebuggerFile, "CDebugger::xBpExcute", "m_usbProbe.ProbeExecute");
    throw;
  }
  Log("leave xBpExcute. ret = %d", 0);
  return 0;
}

// ---- The steps around a run ----

bool CDebugger::PrepareRun(bool bArm) {
  BpHold hold(*this);
  uint32_t pc = 0;
  m_usbProbe.ProbeReadAuxRegister(aux_reg::kPc, pc);
  if (bArm) {
    const bool assistSet = m_bpAssit && m_bpAssit->m_bSet;
    for (CBaseBp* bp : m_vecBp) {
      if (!bp->m_bEnable) continue;
      // Never two breakpoints at one address: the second would save the first's breakpoint
      // instruction as the program's own.
      if (assistSet && m_bpAssit->At(bp->m_nAddr)) continue;
      if (bp->At(pc)) m_usbProbe.ProbeStep();
      if (!bp->Set(m_usbProbe)) throw Failure(__LINE__, m_nBpFailCode, dbg_err::kNoBreakpointResource.message);
    }
    DumpBreakpoints(pc);
    m_bBpArmed = true;
  } else {
    m_bBpArmed = false;
  }
  if (m_bTrace) DumpRegisters(pc, false);
  return true;
}

bool CDebugger::StopUpdate() {
  BpHold hold(*this);
  m_usbProbe.ProbeFlushDCache();
  ReadStopAddresses();
  Log("1. StopUpdate(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(), m_nPCL.load(),
      m_nPC.load());
  if (m_nPC == 0 || m_nPCL == 0) DumpRegisters(m_nStopAddr, true);
  const uint32_t pc = m_nPC;
  bool failed = false;
  // A breakpoint the core stopped on leaves the program counter 2 past it: it goes back onto the
  // instruction the breakpoint had replaced. Only a breakpoint that was in target memory can have
  // been hit: one that was not leaves the program counter alone.
  const auto takeOut = [&](CBaseBp* bp, bool rewind) {
    const bool wasSet = bp->m_bSet;
    if (!bp->Clear(m_usbProbe)) failed = true;
    else if (rewind && wasSet && bp->IsSoftBp() && bp->At(pc - 2))
      m_usbProbe.ProbeWriteAuxRegister(aux_reg::kPc, BpHalfword(bp->m_nAddr));
  };
  if (m_bpAssit) takeOut(m_bpAssit, m_bpAssit->m_bEnable);
  for (CBaseBp* bp : m_vecBp)
    if (bp->m_bSet) takeOut(bp, true);
  m_bBpArmed = false;
  ReadStopAddresses();
  m_nStopAddr = m_nPC.load();
  Log("2. StopUpdate(); m_nStopAdd=0x%08x, m_nPCL=0x%08x, m_nPC=0x%08x", m_nStopAddr.load(), m_nPCL.load(),
      m_nPC.load());
  // A breakpoint instruction left in the program is a failure of the operation.
  if (failed) throw Failure(__LINE__, m_nBpFailCode, dbg_err::kNoBreakpointResource.message);
  return true;
}

void CDebugger::ReadStopAddresses() {
  // A failed read stores 0 (the adapter's rule for the value) and passes on.
  const auto read = [](std::atomic<uint32_t>& member, const auto& call) {
    uint32_t value = 0;
    try {
      call(value);
    } catch (...) {
      member = 0;
      throw;
    }
    member = value;
  };
  read(m_nPCL, [this](uint32_t& v) { m_usbProbe.ProbeReadCoreRegister(kCorePcl, v); });
  read(m_nPC, [this](uint32_t& v) { m_usbProbe.ProbeReadAuxRegister(aux_reg::kPc, v); });
}

uint32_t CDebugger::FindHitBp(std::string& strFile, uint32_t& nLine, uint32_t& nAddr) {
  BpHold hold(*this);
  if (m_bpAssit && (m_bpAssit->At(m_nPC) || m_bpAssit->At(m_nPCL)) &&
      static_cast<int32_t>(m_bpAssit->m_nLine) > 0) {
    strFile = m_bpAssit->m_strFile;
    nLine = m_bpAssit->m_nLine;
    nAddr = m_bpAssit->m_nAddr;
    return 0;
  }
  for (uint32_t want : {m_nPC.load(), m_nPCL.load()}) {
    for (CBaseBp* bp : m_vecBp) {
      if (bp->m_bEnable && bp->At(want)) {
        strFile = bp->m_strFile;
        nLine = bp->m_nLine;
        nAddr = m_nPC;
        return 0;
      }
    }
  }
  return 1;
}

// ---- Start and restart ----

uint32_t CDebugger::StartImp(uint32_t& nLine, uint32_t& nAddr, std::string& strFile, const std::string& strEntry) {
  return StartOrRestart(true, nLine, nAddr, strFile, strEntry);
}

uint32_t CDebugger::RestartImp(uint32_t& nLine, uint32_t& nAddr, std::string& strFile, const std::string& strEntry) {
  return StartOrRestart(false, nLine, nAddr, strFile, strEntry);
}

uint32_t CDebugger::StartOrRestart(bool download, uint32_t& nLine, uint32_t& nAddr, std::string& strFile,
                                   const std::string& strEntry) {
  constexpr const char* kMethod = "CDebugger::StartImp";
  RunCall call(*this);
  EndOtherRuns();
  m_nBpFailCode = dbg_err::kNoBreakpointResource.code;
  uint32_t entrySymbol = 0;
  try {
    entrySymbol = m_pProject->FindSymbolAddress(strEntry.empty() ? "main" : strEntry);
  } catch (CProjectException&) {
    entrySymbol = 0;
  }
  const uint32_t entry = m_pProject->GetEntry();
  if (entry == 0xFFFFFFFF) throw Failure(__LINE__, dbg_err::kNoProgramEntry.code, dbg_err::kNoProgramEntry.message);
  WithRecord(__LINE__, kMethod, "m_usbProbe.ProbeReset(enCore)", [&] {
    m_usbProbe.ProbeStop();
    m_usbProbe.ProbeReset(0);
  });
  if (download) Download();
  {
    BpHold hold(*this);
    CBaseBp* assist = GetAssistBp();
    if (!assist) throw Failure(__LINE__, dbg_err::kNoBreakpointResource.code, dbg_err::kNoBreakpointResource.message);
    m_bpAssit = assist;
    assist->m_nAddr = entrySymbol;
    assist->m_bEnable = true;
    WithRecord(__LINE__, kMethod, "m_usbProbe.ProbeSetHardBp(m_bpAssit)", [&] {
      uint32_t debug = 0;
      m_usbProbe.ProbeReadAuxRegister(aux_reg::kDebug, debug);
      m_usbProbe.ProbeWriteAuxRegister(aux_reg::kDebug, debug | kDebugResetHalt);
      m_usbProbe.ProbeWriteAuxRegister(aux_reg::kPc, entry);
    });
    // An entry the target cannot break at fails now, not after a wait that would never end.
    if (!assist->Set(m_usbProbe))
      throw Failure(__LINE__, dbg_err::kNoBreakpointResource.code, dbg_err::kNoBreakpointResource.message);
  }
  if (!download) PrepareRun(true);
  {
    // From here on a Stop with no run call under way halts the target where it is.
    std::lock_guard lock(m_runLock);
    m_run.started = true;
  }
  bool signalled = false;
  WithRecord(__LINE__, kMethod, "m_usbProbe.ProbeExecute()", [&] {
    // A restart whose wait ends by its limit leaves its worker polling: a later Stop halts
    // the target through it.
    signalled = RunAndWait(m_hStartEvent, download ? std::nullopt : std::optional<uint32_t>(kRestartWaitMs), false,
                           dbg_err::kNoBreakpointResource.code, 0, &CDebugger::StartWaitThread) == RunEnd::Stopped;
  });
  if (!signalled)
    throw Failure(__LINE__, dbg_err::kStartEventFailed, "::WaitForSingleObject(m_hStartEvent,5000L)==WAIT_FAILED");
  // Paused by the host short of the entry symbol: where the target stands in code with line
  // information, the call ends there as a paused run does (the stop update after the halt took the
  // breakpoints out); elsewhere it fails as a start that never got there.
  if (m_nErrCode == dbg_err::kHaltedOtherwise && StopForCall()) {
    LineSearch search(*this);
    _SLocation location;
    if (StepToLine(search, location, dbg_err::kNoBreakpointResource.code, kMethod)) {
      if (download) DisableAssist();
      ReportStop(location, strFile, nLine);
      nAddr = m_nPC;
      return 0;
    }
  }
  if (m_nErrCode != 0) throw RunFailure(__LINE__, dbg_err::kNoBreakpointResource.code, m_nErrCode, kMethod);
  if (download) {
    StopUpdate();
    BpHold hold(*this);
    m_bpAssit->m_bEnable = false;
  }
  _SLocation location;
  try {
    m_pProject->GetLocationFromAddr(m_nStopAddr, location);
  } catch (CProjectException& e) {
    throw Failure(__LINE__, dbg_err::kNoBreakpointResource.code, CBaseException::GetErrInfoFromCode(e.GetErrCode()));
  }
  ReportStop(location, strFile, nLine);
  nAddr = m_nStopAddr;
  return 0;
}

// ---- Run and halt ----

uint32_t CDebugger::ExcuteImp(uint32_t& nLine, uint32_t& nAddr, std::string& strFile) {
  RunCall call(*this);
  EnsureHalted(dbg_err::kExcuteRunning);
  for (;;) {
    m_nBpFailCode = dbg_err::kExcute;
    AsRunCode(__LINE__, dbg_err::kExcute, "CDebugger::ExcuteImp", [&] { PrepareRun(true); });
    RunAndWait(m_hStopEvent, std::nullopt, false, dbg_err::kExcute, dbg_err::kExcute, &CDebugger::WaitStop);
    const bool stopped = StopForCall();
    if (m_nErrCode != 0) {
      CleanUpAfterFailure();
      throw RunFailure(__LINE__, dbg_err::kExcute, m_nErrCode, "CDebugger::ExcuteImp");
    }
    AsRunCode(__LINE__, dbg_err::kExcute, "CDebugger::ExcuteImp", [&] { StopUpdate(); });
    const uint32_t state = m_eStatus.load();
    if (state == kStateBreakpoint || state == kStateStepped) {
      if (FindHitBp(strFile, nLine, nAddr) == 0) {
        m_strStopFile = strFile;
        m_nStopLine = nLine;
        return 0;
      }
      // A stop that belongs to no breakpoint of this debugger: run on, unless the host asked
      // for the halt.
      if (!stopped) {
        EnsureHalted(dbg_err::kExcuteRunning);
        continue;
      }
    }
    return LocateStop(strFile, nLine, nAddr, dbg_err::kStepToLine);
  }
}

uint32_t CDebugger::LocateStop(std::string& strFile, uint32_t& nLine, uint32_t& nAddr, uint32_t stepCode) {
  // Code without line information inside a known function is stepped through to a line.
  LineSearch search(*this);
  _SLocation location;
  const bool found = StepToLine(search, location, stepCode, "CDebugger::ExcuteImp");
  ReportStop(found ? location : _SLocation{}, strFile, nLine);
  nAddr = m_nPC;
  return found ? 0 : 1;
}

bool CDebugger::StepToLine(LineSearch& search, _SLocation& location, uint32_t stepCode, const char* method) {
  _SAddrRange function;
  for (;;) {
    if (FindLocation(m_pProject, m_nPC, location) || FindLocation(m_pProject, m_nPCL, location)) return true;
    if (!FindFunction(m_pProject, m_nPC, function) || search.Ended()) return false;
    AsRunCode(__LINE__, stepCode, method, [&] {
      m_usbProbe.ProbeStep();
      StopUpdate();
    });
    search.Stepped();
  }
}

void CDebugger::ReportStop(const _SLocation& location, std::string& strFile, uint32_t& nLine) {
  m_strStopFile = location.strFile;
  m_nStopLine = location.nLine;
  strFile = m_strStopFile;
  nLine = m_nStopLine;
}

void CDebugger::CleanUpAfterFailure() {
  // The run failed (the probe, most likely): the breakpoints are taken out as far as the probe
  // still answers, so that the program's code is whole again.
  try {
    StopUpdate();
  } catch (CBaseException&) {
  }
}

uint32_t CDebugger::StopImp() {
  bool started = false;
  {
    std::unique_lock lock(m_runLock);
    // A run call under way: the request, for the latest call, ends it with the target halted.
    if (m_run.calls > 0) {
      m_run.stop = true;
      m_run.stopCall = m_run.call;
      ++m_run.stops;
      return 0;
    }
    // Another halt with no run is under way: the target is halted once it is done.
    if (m_run.halting) {
      m_haltEnded.wait(lock, [this] { return !m_run.halting; });
      return 0;
    }
    // Nothing runs and no worker polls: nothing to do.
    started = m_run.started;
    if (started && m_run.serving == 0 && !MayRun()) return 1;
    // No run call begins until this Stop is done (RunCall).
    m_run.halting = true;
  }
  struct Ended {
    CDebugger& d;
    ~Ended() { d.EndHalting(); }
  } ended{*this};
  // A worker a time-out left polling is let go: from here on it never acts on the target.
  const bool workerLeft = LetWorkerGo();
  if (started && !workerLeft && !MayRun()) return 1;
  if (started) {
    // The target runs with no worker polling it (a run whose wait ended by its limit).
    HaltHere();
    return 0;
  }
  WithRecord(__LINE__, "CDebugger::StartImp", "m_usbProbe.ProbeReset(enCore)", [&] {
    m_usbProbe.ProbeStop();
    m_usbProbe.ProbeReset(0);
  });
  return 0;
}

void CDebugger::Download() {
  m_usbProbe.nType = nType;
  // The download's own result is not looked at: its failures arrive as exceptions. Its phases
  // call the host's progress callback, so the project lock is not held around it: the project's
  // part reads only its program file's header, which stays as it is while the project is open.
  try {
    m_pProject.Unlocked()->xDownloadCodeBySegment(&CDebugger::DownloadCode, m_pfnDownloadUpdater.load(), this, nType);
  } catch (CProjectException& e) {
    // A download ended by the host's Stop is no failure: the call goes on to its end at the Stop,
    // with the target halted short of main. One ended by a disconnect is the call's end: it
    // leaves without touching the target again.
    if (StopForCall() && !Disconnecting()) return;
    e.AddErrPath(__LINE__, dbg_err::kDebuggerFile, "CDebugger::StartImp",
                 "m_pProject->DownloadCodeBySegment(CDebugger::DownloadCode,m_pfnDownloadUpdater,(void*)&m_usbProbe)");
    throw CDebugException(&e);
  }
}
