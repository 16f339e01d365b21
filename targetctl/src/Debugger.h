// One debug connection: the target behind the probe, the project it runs, the breakpoints, the
// run state and the worker threads that poll the target while the host waits.
//
// ---- Threads and locks ----
//
// Threads. The host's threads call the exports: the exports of one connection from one host thread
// at a time, except Stop, AddSourceBp/AddDasmBp, DisconnectDebug and the project queries, which any
// host thread may call while a run call of that connection waits. A run (Start, Restart, Excute,
// the steps) starts one worker thread of this object that polls the target back to back until it
// halts, serves a breakpoint request on the way and tells the waiting call by the run's event; a
// flash loader command polls on a short-lived thread of its own. Debuggers of other connections
// may use the same project at the same time.
//
// Life. A debugger is held by references: the registry's and one for each host call inside it
// (Frame.h, DebuggerUse). DisconnectDebug takes it out of the registry, ends its workers and waits
// for the host calls inside it, except a call that is in the host's own code (the download's
// progress callback, a message to the user): that call finds the debugger disconnected when it
// comes back and leaves without touching the target again. The debugger is deleted when the last
// reference goes. A project is held the same way, by the registry, by the debuggers that use it
// and by each query by project id while it runs: CloseProject takes it out of the registry, and it
// is deleted when the last of them lets go.
//
// Locks, in the one order in which they are taken (a thread holding one takes only those below it):
//   0. the connection lock (Frame.h): the opening, halting and closing of the probe connection by
//      ConnectDebug, CloseDevice and the raw-probe calls, one at a time, and a whole burn (BurnData,
//      JClear, on a probe connection of its own; only the burn lock of FlashExports.cpp, which
//      nothing else takes, comes before it);
//   1. the variable lock (DebuggerData.cpp): the variable queries and writes, whose member record
//      SymBase keeps once per process;
//   2. the project lock (SharedProject.h): one use of a project, a whole query with the address it
//      works at included (set address and query under one hold);
//   3. the breakpoint lock m_bpLock: the breakpoint lists, the assist breakpoint and the pending
//      breakpoint request, with the probe exchanges that set and clear them; and each action of a
//      worker on the target, with the check that its run is current (below);
//   4. the run lock m_runLock: the run record m_run and the run state m_eStatus (below); no other
//      lock is taken while it is held;
//   5. the probe connection's exchange lock (UsbProbe.h): one exchange;
//   6. the life lock m_lifeMutex: the workers, the host calls inside and those in the host's code,
//      the closing mark, the run events' slots and the messages the workers leave for the host.
// The registry lock (Frame.h) is held only to find or change an entry, never across a device call
// or a wait, and the life lock is the only one taken under it. No lock is held while the host's
// code runs: the download's progress callback runs with none, and a message for the user raised
// under a lock is shown once its thread holds none (HostMessages.h). No lock is held while a thread
// waits for a worker or a run's event; a project lookup is made before the breakpoint lock is
// taken, never under it. Outside the locks: the stop addresses m_nPC, m_nPCL and m_nStopAddr,
// written by the stop update under the breakpoint lock and read by anyone (atomics), and the stop
// line and file, the run calls' own.
//
// Stop. A Stop applies to the host's run calls under way when it is given: each run call counts
// from its first statement, before it checks or waits for anything. It is a request tagged with
// the number of the latest run call, and it stays for the rest of that call: its worker halts the
// target at its next poll, and the call starts no further run (one it has yet to begin is not
// begun). A pause shows its line: where the halt leaves the target at no row of the line table,
// the call's search by single steps for a row goes on, at most kMaxStepsAfterStop steps, so that
// code with no row within reach still ends the call at once. A Stop given after the halt ends any
// search by single steps at once. The call leaves the target halted, also when a time-out or a
// refusal ends it. A call the host starts after Stop returned has a higher number and never
// sees it. While a run call is under way Stop takes only the run lock. With none, Stop
// lets go a worker a time-out left polling and halts a target left running itself, and no run
// call begins until it is done. Once Stop has returned 0 the target is halted, or is halted by
// the run call under way (by its worker at its next poll, or by the call as it ends), and nothing
// but a later call of the host runs it again.
//
// Workers left by a time-out. A wait that ends by its limit lets its worker go (a source step) or
// leaves it polling (a restart) until a Stop or the next run call lets it go. A worker acts on the
// target (halts it, serves a breakpoint request and runs it again, takes the breakpoints out once
// it halted) only while its run is current: it checks that under the run lock, and holds the
// breakpoint lock for the check and the action, as every letting go does; a worker let go never
// acts on the target again. A breakpoint request ends with its run: the worker adds it (or refuses
// it, and logs why) when it serves it or when the run ends, and a run that ends without its worker
// (let go, or failed to start) adds it as one made while nothing runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Breakpoint.h"
#include "FlashLoader.h"
#include "HostMessages.h"
#include "SharedProject.h"
#include "UsbProbe.h"
#include "platform/named_event.h"
#include "symbase/ElfMngr.h"
#include "symbase/ErrorCodes.h"
#include "symbase/Location.h"
#include "targetctl/TargetCtl.h"

class CProjectMngr;
class CVariable;

class CDebugger {
 public:
  // A debugger on a probe connection that ConnectDebug opened and halted: nothing is sent to
  // the probe, the run state is 1 (halted), the chip series 600.
  explicit CDebugger(std::shared_ptr<ProbeLink> link);
  explicit CDebugger(void* hProbe);
  CDebugger(const CDebugger&) = delete;
  CDebugger& operator=(const CDebugger&) = delete;
  // Stops and joins the workers, then deletes the assist breakpoint, the user breakpoints and
  // the last variable. Breakpoints in target memory stay there; the probe stays open.
  ~CDebugger();

  // ---- Host calls and workers ----

  // A host call enters the object (false once the object is shutting down) and leaves it.
  bool EnterHostCall();
  void LeaveHostCall();
  // A stretch of the host's own code run by a host call of this debugger (the download's
  // progress callback, a message to the user): a disconnect does not wait for the call while it
  // is there.
  class HostCode {
   public:
    explicit HostCode(CDebugger& d);
    ~HostCode();
    HostCode(const HostCode&) = delete;
    HostCode& operator=(const HostCode&) = delete;

   private:
    CDebugger& d_;
  };
  // A run call of the host, its first statement to its return: a Stop in that time is a request
  // for this call, which ends the call with the target halted, never lost. The run exports take
  // it before anything else (their entry log line included); the run methods take it again, for
  // callers inside the library. It begins only when no halt without a run (Stop's own) is under
  // way. Calls nest (step out runs Excute in main): the outermost takes the next call number, a
  // nested one shares it.
  class RunCall {
   public:
    explicit RunCall(CDebugger& d);
    ~RunCall();
    RunCall(const RunCall&) = delete;
    RunCall& operator=(const RunCall&) = delete;

   private:
    CDebugger& d_;
  };
  // Shows `messages` (a host call's, as it leaves) and those the workers left, as the host's code.
  void ShowMessages(std::vector<tc::Message> messages);
  // Starts `body` on a worker thread that this object owns; false (nothing started) once the
  // object is shutting down. The settings file is read again when the worker starts and when it
  // ends; a message the worker raises waits for a host call of this debugger (ShowMessages): the
  // one its run's end wakes, for those raised before it ends its run, else the next one.
  bool StartWorker(std::function<void()> body);
  // Keeps messages a worker raised for the next host call (ShowMessages).
  void LeaveForNextHostCall(std::vector<tc::Message> messages);
  // Waits on the calling host thread for `event` (at most `timeout_ms` on the platform clock);
  // false on a time-out. When the object is being disconnected the call is woken and throws
  // CDebugException with `runCode`.
  bool WaitRunEvent(platform::ManualResetEvent& event, std::optional<uint32_t> timeout_ms, uint32_t runCode);
  // The disconnect: ends this object's workers (m_bDisconnect, which stays set), lets no host call
  // in, wakes a host call blocked on a run event, joins the workers and waits until every host
  // call has left, or, with `waitForHostCode` false, has left or is in the host's code.
  void Shutdown(bool waitForHostCode);
  // True once a disconnect is ending this object's workers; workers end at their next poll, and
  // a host call leaves at its next wait or poll.
  bool Disconnecting() const { return m_bDisconnect.load(); }

  // The run event of a slot, made on first use (each debugger has its own).
  platform::ManualResetEvent& RunEvent(std::shared_ptr<platform::ManualResetEvent>& slot);

  // ---- Operations ----

  // Resets the core; 0, or 1 on any failure.
  uint32_t TestConnectionImp();
  // A software breakpoint at addr, or null.
  CBaseBp* NewSoftBp(const uint32_t& addr);
  // The assist breakpoint: made at address 0 on first use, else cleared from target memory.
  // Called with the breakpoint lock held.
  CBaseBp* GetAssistBp();
  // 0 when an enabled user breakpoint is at addr, else 1.
  uint32_t IsNoBpAt(uint32_t addr);

  // ---- State dumps (files in the host folder, rewritten each time) ----

  // "debug.bps": the program counter and every enabled user breakpoint.
  void DumpBreakpoints(uint32_t pc);
  // The register dump "debug.dmp" (or "debug.err" with toErr) with the 8 code bytes at addr.
  // A probe failure ends the file where it is and passes on.
  void DumpRegisters(uint32_t addr, bool toErr);

  // ---- Breakpoints, run control and stepping (DebuggerBp.cpp, DebuggerRun.cpp,
  // DebuggerStep.cpp) ----

  // The breakpoint lists (0, or a code of DebuggerCodes.h; a line without code throws the
  // project's code as CDebugException). Deleting or disabling a breakpoint whose instruction is
  // in target memory takes it out first; when the probe fails there, its CProbeException passes
  // on and that breakpoint stays as it was. Two addresses on one halfword are one breakpoint.
  uint32_t AddSourceBpImp(const std::string& strFileName, const uint32_t& nLine);
  uint32_t DelSourceBpImp(const std::string& strFileName, const uint32_t& nLine);
  uint32_t DisableSourceBpImp(const std::string& strFileName, const uint32_t& nLine);
  uint32_t EnableSourceBpImp(const std::string& strFileName, const uint32_t& nLine);
  uint32_t DisableAllSourceBpImp();
  uint32_t EnableAllSourceBpImp();
  uint32_t DeleteAllSourceBpImp();
  // Selector 1 source-line breakpoints, 2 address breakpoints, any other value both.
  uint32_t ViewAllBpImp(const uint32_t& nSelector, uint32_t& nCount);
  uint32_t AddDasmBpImp(const uint32_t& nAddr);
  uint32_t DelDasmBpImp(const uint32_t& nAddr);
  uint32_t DelAllDasmBpImp();
  uint32_t EnableDasmBpImp(const uint32_t& nAddr);
  uint32_t DisableDasmBpImp(const uint32_t& nAddr);
  uint32_t EnableAllDasmBpImp();
  uint32_t DisableAllDasmBpImp();

  // A breakpoint request of the host. While a worker polls the target, the request waits for
  // it (TC_BP_REQUEST_PENDING when one already waits; a source line without code gives the
  // project's code at once and is not queued); otherwise it is added now. 0 when queued.
  uint32_t RequestSourceBp(const std::string& strFileName, const uint32_t& nLine);
  uint32_t RequestDasmBp(const uint32_t& nAddr);

  // Run control. Each throws CDebugException with its code, or passes a probe failure on.
  uint32_t StartImp(uint32_t& nLine, uint32_t& nAddr, std::string& strFile, const std::string& strEntry);
  uint32_t RestartImp(uint32_t& nLine, uint32_t& nAddr, std::string& strFile, const std::string& strEntry);
  uint32_t ExcuteImp(uint32_t& nLine, uint32_t& nAddr, std::string& strFile);
  uint32_t StopImp();
  bool PrepareRun(bool bArm);
  bool StopUpdate();
  uint32_t FindHitBp(std::string& strFile, uint32_t& nLine, uint32_t& nAddr);
  uint32_t xBpExcute();

  // Stepping.
  uint32_t InstStepIntoImp(uint32_t& nAddr);
  uint32_t InstStepOverImp(const uint32_t& nRunAddr, uint32_t& nAddr);
  uint32_t RunToCursorImp(const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                          uint32_t& nLine, uint32_t& nAddr);
  uint32_t SourceStepIntoImp(const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                             uint32_t& nLine, uint32_t& nAddr);
  uint32_t SourceStepOverImp(const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                             uint32_t& nLine, uint32_t& nAddr);
  // Outside every function it is refused with the project's code for an address in no function.
  uint32_t SourceStepOutImp(std::string& strFile, uint32_t& nLine, uint32_t& nAddr);

  // True while one of this object's workers has not ended.
  bool WorkerAlive();

  // Time limits of the waits, in milliseconds on the platform clock.
  static constexpr uint32_t kRestartWaitMs = 5000;
  static constexpr uint32_t kStepIntoWaitMs = 3000;
  // Single steps one search for a source line may take before it gives up; after the halt a Stop
  // of the host made, at most kMaxStepsAfterStop more (a pause shows its line at once).
  static constexpr int kMaxSingleSteps = 10000;
  static constexpr int kMaxStepsAfterStop = 300;
  // Stop points one source line records.
  static constexpr std::size_t kMaxStopPoints = 20;

  // The code a breakpoint that cannot be set or cleared gives in the current operation.
  std::atomic<uint32_t> m_nBpFailCode{0x02002000};

  // The breakpoint lock (3 in the order above): the breakpoint list, the assist breakpoint and the
  // pending request, between the host threads and a worker (a worker holds it while it changes
  // them, and for each of its actions on the target).
  std::recursive_mutex m_bpLock;
  // A hold of the breakpoint lock; the messages raised under it wait until the lock is let go.
  class BpHold {
   public:
    explicit BpHold(CDebugger& d) : lock_(d.m_bpLock) {}

   private:
    tc::MessageHold messages_;
    std::unique_lock<std::recursive_mutex> lock_;
  };

  // ---- Memory, registers, variables, source lines and disassembly ----

  // One probe call each (space 0 memory, 1 core registers, 2 auxiliary registers). A probe
  // failure passes on as CProbeException; any other failure is the operation's code. 0.
  uint32_t ReadMemoryImp(const uint32_t& addr, uint8_t* buf, const uint32_t& len, uint32_t space);
  uint32_t WriteMemoryImp(const uint32_t& addr, const uint8_t* data, const uint32_t& len, uint32_t space);
  uint32_t ReadCoreRegistersImp(const uint32_t& index, uint32_t& value);
  uint32_t WriteCoreRegistersImp(const uint32_t& value, const uint32_t& index);
  uint32_t ReadAuxiRegistersImp(const uint32_t& index, uint32_t& value);
  uint32_t WriteAuxiRegistersImp(const uint32_t& value, const uint32_t& index);
  // Always throw 0x02012007 / 0x02013007; the value is not touched.
  uint32_t ReadMADIRegistersImp(const uint32_t& index, uint32_t& value);
  uint32_t WriteMADIRegistersImp(const uint32_t& value, const uint32_t& index);

  // Finds and reads the variable at the stop address (or reuses the handle *param when it is
  // the last variable's), then describes the member pIndex selects. 1 while the target runs or
  // starts (nothing written); failures are CDebugException 0x02014000, a failure of the project
  // keeps its code; probe failures pass on.
  uint32_t QueryVariableImp(char* name, _SMemberIndex* index, uint8_t format, char* subName, char* subType,
                            char* subValue, int* validate, intptr_t* param);
  // Parses the value text (format 0 decimal, 1 hexadecimal) and writes it to the item the last
  // query selected. 1 while the target runs or starts, for another format or for a text that
  // does not parse (nothing written).
  uint32_t WriteVairableImp(char* name, uint8_t format, const char* text, intptr_t* param);
  // Names visible at the stop address, from names[count] on (at most TC_MAX_NAME_COUNT in all);
  // with a null names array only count grows. Auto: the locals, then the unit's globals;
  // 1 when the local query failed, 2 when the global one did.
  uint32_t QueryAutoVariableImp(char** names, int& count);
  uint32_t QueryLocalVariableImp(char** names, int& count);
  uint32_t QueryGSVariableImp(char** names, int& count);
  // 0 with the line's range; 1 without a project; 2 when the line has no code (start and end
  // then 0).
  uint32_t GetDasmFromSourceImp(const std::string& file, const uint32_t& line, uint32_t& start, uint32_t& end);
  // File and line of an address; without a project, or for an address without a line,
  // file "Unknow", line 0 and CDebugException 0x03004000 / 0x03002000.
  uint32_t GetSourceFromDasmImp(const uint32_t& addr, std::string& file, uint32_t& line);
  // The project's listings; 1 without a project (or, in memory, without a buffer); a failure of
  // the project keeps its code.
  uint32_t DisassemblyPrjToFileImp(const std::string& path);
  uint32_t DisassemblyPrjToMemImp(void* buf, const uint32_t& start, const uint32_t& end);

  // SymBase's read and write functions for variable data; probe is the debugger's m_usbProbe.
  // Space 0 memory, 1 core registers; other spaces throw 0x02046000.
  static bool TK_STDCALL ReadVariableFun(const uint8_t& space, const uint32_t& addr, const uint32_t& len, char* buf,
                                         void* probe);
  static bool TK_STDCALL WriteVariableFun(const uint8_t& space, const uint32_t& addr, const uint32_t& len,
                                          const char* data, void* probe);
  // Hexadecimal text (an optional leading "0x" when the text has at least three characters)
  // into value, modulo 2^32: 0; -1 for any other character, value unchanged.
  static int ParseHexValue(const char* text, uint32_t& value);

  // ---- Program download ----

  // One phase of the project's download (its PFN_DOWNLOAD, pParam the debugger): step 0 writes
  // the flash loader into RAM, step 2 runs the SDRAM set-up loader (only for a program with a
  // section in SDRAM), step 1 (and any other) writes the program, step 1 with progress reports.
  // True when the phase succeeded. The SDRAM loader's model and the flash loader's project pass
  // their exceptions; a failing progress callback leaves as CElfException 0x0500C000.
  static bool TK_STDCALL DownloadCode(PFN_UPDATER fnUpdate, void* pParam, uint32_t nType, int step);
  bool DownloadPhase(PFN_UPDATER fnUpdate, uint32_t nType, int step);
  // One block through the flash loader of the series; logs the outcome.
  bool xDownloadFlash(const tc::BlockCmd& block, uint32_t entry, uint32_t breakpoint, uint32_t nType);
  // One loader command on this debugger's probe: true when the loader answered 0x5300 within
  // tc::kLoaderWaitMs.
  bool DownFlash(const tc::BlockCmd& block, uint32_t breakpoint, uint32_t entry, uint32_t mailbox, uint32_t buffer);

  // ---- Members ----

  tc::SharedProject m_pProject;  // a reference: the project lives while this debugger does
  // The program of the download under way, opened once for the whole download: by the SDRAM phase
  // of series 3008, which asks it for SDRAM sections, else by the program phase, which writes it
  // from that opening. Let go when the download ends (its program phase, or a phase that fails).
  std::unique_ptr<const tc::ProgramFile> m_downloadProgram;
  CUsbProbe m_usbProbe;
  uint32_t nType = 600;
  std::vector<CBaseBp*> m_vecBp;   // owned, in order of creation
  CBaseBp* m_bpAssit = nullptr;    // owned; made by GetAssistBp
  // The run state, part of the run record: run control changes it under m_runLock; anyone reads it.
  std::atomic<uint32_t> m_eStatus{kStateHalted};
  bool m_bBpArmed = false;
  std::string m_strStopFile;
  uint32_t m_nStopLine = 0;
  // The stop addresses: the stop update writes them under the breakpoint lock; anyone reads them.
  std::atomic<uint32_t> m_nStopAddr{0};
  std::atomic<uint32_t> m_nPC{0};
  std::atomic<uint32_t> m_nPCL{0};
  std::atomic<uint32_t> m_nErrCode{0};
  // The run events' slots, under the life lock (RunEvent).
  std::shared_ptr<platform::ManualResetEvent> m_hStopEvent, m_hStartEvent, m_hInstOverEvent, m_hWriteEvent;
  std::atomic<PFN_UPDATER> m_pfnDownloadUpdater{nullptr};
  std::atomic<TC_PFN_HOST_QUERY> m_pfnHostQuery{nullptr};
  std::atomic<bool> m_bTrace{false};
  uint32_t m_nPrintBufferAddr = 0;
  uint32_t m_nPrintBufferLen = 0;
  CVariable* m_pVariable = nullptr;  // owned
  std::atomic<bool> m_bBpPending{false};
  uint32_t m_nPendingKind = 0;
  std::string m_strPendingFile;
  uint32_t m_nPendingLine = 0;
  uint32_t m_nPendingAddr = 0;

  // The loader commands' poller ends at once (the waiting call timed out); a run's own workers
  // end on their run's generation instead.
  static std::atomic<bool> m_bTimeout;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinWorkers();
  void WakeWaiters();

  // Run control inside (DebuggerRun.cpp, DebuggerStep.cpp).
  // True while the worker of run `gen` serves: its run has not ended, nor been let go.
  bool Serves(uint64_t gen) const;
  bool WorkerServes() const;
  // Stores a run state the host's call or a loader command read.
  void SetRunState(uint32_t state);
  // Stores the run state a worker of run `gen` read; false (nothing stored) once that run ended.
  bool StoreRunState(uint64_t gen, uint32_t state);
  // An action of the worker of run `gen` on the target: done under the breakpoint lock while that
  // run is current (checked under the run lock in the same hold); false, nothing done, once the
  // run has ended or its worker was let go.
  template <typename Action>
  bool ForRun(uint64_t gen, Action&& action) {
    BpHold hold(*this);
    if (!Serves(gen)) return false;
    action();
    return true;
  }
  // The worker of run `gen` ends its run with `result`: `last` (its last action on the target),
  // then a waiting breakpoint request is added, the run's event set; nothing when the run has
  // ended already or its worker was let go.
  template <typename Last>
  void EndRun(uint64_t gen, platform::ManualResetEvent& event, uint32_t result, Last&& last) {
    BpHold hold(*this);
    if (!Serves(gen)) return;
    last(result);
    m_nErrCode = result;
    EndRunHeld(gen, event);
  }
  void EndRun(uint64_t gen, platform::ManualResetEvent& event, uint32_t result) {
    EndRun(gen, event, result, [](uint32_t&) {});
  }
  void EndRunHeld(uint64_t gen, platform::ManualResetEvent& event);
  // A run that ends without its worker: the worker polling, if any, is let go (it never acts on
  // the target again) and a waiting breakpoint request is added. True when a worker was polling.
  bool LetWorkerGo();
  // Called with the breakpoint lock held, once the run a request waited for is over.
  void EndPendingRequest();
  uint32_t AddPending();
  // Adds a source-line breakpoint at the line's start address (found beforehand).
  uint32_t AddLineBp(uint32_t addr, const std::string& strFileName, const uint32_t& nLine);
  void EndOtherRuns();
  void EnsureHalted(const symerr::SErrCode& running);
  // What a run's wait ended with: the stop (the worker signalled), or the limit.
  enum class RunEnd { Stopped, TimedOut };
  // On a time-out, `abandon` lets the worker go (it ends at its next poll, the target runs on);
  // otherwise the worker goes on polling.
  RunEnd RunAndWait(std::shared_ptr<platform::ManualResetEvent>& slot, std::optional<uint32_t> timeout_ms,
                    bool abandon, uint32_t waitCode, uint32_t executeCode,
                    void (CDebugger::*worker)(uint64_t, platform::ManualResetEvent&));
  // The host's halt request as the worker of run `gen` sees it: true once one was given for that
  // run's call.
  bool StopForRun(uint64_t gen) const;
  // The same for the run call under way: true once the host gave a Stop during it (it stays
  // for the rest of the call).
  bool StopForCall() const { return StopsForCall() > 0; }
  // The Stops the host gave during the run call under way.
  uint32_t StopsForCall() const;
  // A run call's search by single steps for a row of the line table, from where a run of the call
  // halted. It ends after kMaxSingleSteps steps, at a disconnect and at a Stop given after that
  // halt; when a Stop made the halt (or kept the run from beginning), after kMaxStepsAfterStop
  // steps at most.
  class LineSearch {
   public:
    explicit LineSearch(const CDebugger& d) : d_(d) { Halted(); }
    // A run of the call has halted: the Stops given so far made that halt and end nothing.
    void Halted();
    // True once a Stop was given for the call by the last halt: the call begins no further run.
    bool Paused() const { return stops_ > 0; }
    bool Ended() const;
    void Stepped() { ++steps_; }

   private:
    const CDebugger& d_;
    int steps_ = 0;
    int limit_ = kMaxSingleSteps;
    uint32_t stops_ = 0;
  };
  // Single steps (each with the stop update) until the program counter, or its word's address,
  // is a row of the line table, while it lies in a known function and the search has not ended;
  // false when no row was reached. A probe failure is the operation's `stepCode`.
  bool StepToLine(LineSearch& search, _SLocation& location, uint32_t stepCode, const char* method);
  // True when the target may be running (the run state says running or not known).
  bool MayRun() const;
  // Halts the target where it is, with no run: the stop update and the run state read as a
  // worker would (probe failures pass on).
  void HaltHere();
  // Ends a halt made with no run (the gate below): run calls may begin again.
  void EndHalting();
  void StartWaitThread(uint64_t gen, platform::ManualResetEvent& event);
  void WaitStop(uint64_t gen, platform::ManualResetEvent& event);
  void InstOverWaitThread(uint64_t gen, platform::ManualResetEvent& event);
  // The two workers that poll until the core halts, by the probe's run state or by the registers;
  // every halt ends with the stop update.
  void PollToHalt(uint64_t gen, platform::ManualResetEvent& event, bool byRegisters);
  void ServePending(uint64_t gen);
  void ServePendingHeld(uint64_t gen);
  // The stop update's reads of the program counters into the stop addresses.
  void ReadStopAddresses();
  uint32_t StartOrRestart(bool download, uint32_t& nLine, uint32_t& nAddr, std::string& strFile,
                          const std::string& strEntry);
  void Download();
  uint32_t LocateStop(std::string& strFile, uint32_t& nLine, uint32_t& nAddr, uint32_t stepCode);
  void CleanUpAfterFailure();
  // The stop's location becomes the debugger's and the caller's.
  void ReportStop(const _SLocation& location, std::string& strFile, uint32_t& nLine);
  void PlaceAssist(uint32_t addr, uint32_t failCode);
  void DisableAssist();
  void StepRun(uint32_t goal, std::optional<uint32_t> timeout_ms);
  uint32_t SourceStep(bool into, const std::string& strRunFile, const uint32_t& nRunLine, std::string& strFile,
                      uint32_t& nLine, uint32_t& nAddr);

  // The run record, under the run lock (4 in the order above; no other lock is taken while it is
  // held). Run calls and runs are numbered from 1 on; 0 is none.
  struct RunRecord {
    int calls = 0;             // host run calls under way (a nested call counts too)
    uint64_t call = 0;         // the number of the latest outermost run call
    uint64_t run = 0;          // the number of the latest run
    uint64_t serving = 0;      // the run whose worker polls the target and serves requests
    uint64_t servingCall = 0;  // the run call that run belongs to
    bool stop = false;         // the host's halt request ...
    uint64_t stopCall = 0;     // ... for the run calls up to this number
    uint32_t stops = 0;        // the Stops given during the latest call
    bool halting = false;      // a halt with no run is under way (Stop's, or a stopped call's end)
    bool started = false;      // a Start or Restart has run the target
  };
  mutable std::mutex m_runLock;
  std::condition_variable m_haltEnded;  // a halt with no run ended (under the run lock)
  RunRecord m_run;

  std::atomic<bool> m_bDisconnect{false};
  std::mutex m_lifeMutex;  // guards the workers, the host-call counts, the closing mark, the events
  std::condition_variable m_hostLeft;
  std::vector<Worker> m_workers;
  int m_nHostCalls = 0;
  int m_nInHostCode = 0;  // of those, the calls in the host's own code
  bool m_bClosing = false;
  std::vector<tc::Message> m_workerMessages;  // raised on workers, for the next host call
};
