// One debug connection: the target behind the probe, the project it runs, the breakpoints, the
// run state and the worker threads that poll the target while the host waits.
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
#include "UsbProbe.h"
#include "platform/named_event.h"
#include "symbase/ElfMngr.h"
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
  // Starts `body` on a worker thread that this object owns. The settings file is read again
  // when the worker starts and when it ends.
  void StartWorker(std::function<void()> body);
  // Waits on the calling host thread for `event` (at most `timeout_ms` on the platform clock);
  // false on a time-out. When the object is being disconnected the call is woken and throws
  // CDebugException with `runCode`.
  bool WaitRunEvent(platform::ManualResetEvent& event, std::optional<uint32_t> timeout_ms, uint32_t runCode);
  // The disconnect: ends this object's workers (m_bDisconnect), wakes a host call blocked on a
  // run event, joins the workers and waits until every host call has left; then clears the
  // request.
  void Shutdown();
  // True while a disconnect is ending this object's workers; workers end at their next poll.
  bool Disconnecting() const { return m_bDisconnect.load(); }

  // The run event of a slot, made on first use (each debugger has its own).
  platform::ManualResetEvent& RunEvent(std::shared_ptr<platform::ManualResetEvent>& slot);

  // ---- Operations ----

  // Resets the core; 0, or 1 on any failure.
  uint32_t TestConnectionImp();
  // A software breakpoint at addr, or null.
  CBaseBp* NewSoftBp(const uint32_t& addr);
  // The assist breakpoint: made at address 0 on first use, else cleared from target memory.
  CBaseBp* GetAssistBp();
  // 0 when an enabled user breakpoint is at addr, else 1.
  uint32_t IsNoBpAt(uint32_t addr);

  // ---- State dumps (files in the host folder, rewritten each time) ----

  // "debug.bps": the program counter and every enabled user breakpoint.
  void DumpBreakpoints(uint32_t pc);
  // The register dump "debug.dmp" (or "debug.err" with toErr) with the 8 code bytes at addr.
  // A probe failure ends the file where it is and passes on.
  void DumpRegisters(uint32_t addr, bool toErr);

  // ---- Program download ----

  // One phase of the project's download (its PFN_DOWNLOAD, pParam the debugger): step 0 writes
  // the flash loader into RAM, step 2 runs the SDRAM set-up loader (only for a program with a
  // section in SDRAM), step 1 (and any other) writes the program, step 1 with progress reports.
  // True when the phase succeeded. The SDRAM loader's model and the flash loader's project pass
  // their exceptions; a failing progress callback leaves as CElfException 0x0500C000.
  static bool TK_STDCALL DownloadCode(PFN_UPDATER fnUpdate, void* pParam, uint32_t nType, int step);
  // One block through the flash loader of the series; logs the outcome.
  bool xDownloadFlash(const tc::BlockCmd& block, uint32_t entry, uint32_t breakpoint, uint32_t nType);
  // One loader command on this debugger's probe: true when the loader answered 0x5300 within
  // tc::kLoaderWaitMs.
  bool DownFlash(const tc::BlockCmd& block, uint32_t breakpoint, uint32_t entry, uint32_t mailbox, uint32_t buffer);

  // ---- Members ----

  CProjectMngr* m_pProject = nullptr;  // not owned
  CUsbProbe m_usbProbe;
  uint32_t nType = 600;
  std::vector<CBaseBp*> m_vecBp;   // owned, in order of creation
  CBaseBp* m_bpAssit = nullptr;    // owned; made by GetAssistBp
  std::atomic<uint32_t> m_eStatus{kStateHalted};
  bool m_bBpArmed = false;
  std::string m_strStopFile;
  uint32_t m_nStopLine = 0;
  uint32_t m_nStopAddr = 0;
  uint32_t m_nPC = 0;
  uint32_t m_nPCL = 0;
  std::atomic<uint32_t> m_nErrCode{0};
  std::shared_ptr<platform::ManualResetEvent> m_hStopEvent, m_hStartEvent, m_hInstOverEvent, m_hWriteEvent;
  std::atomic<PFN_UPDATER> m_pfnDownloadUpdater{nullptr};
  std::atomic<TC_PFN_HOST_QUERY> m_pfnHostQuery{nullptr};
  bool m_bTrace = false;
  uint32_t m_nPrintBufferAddr = 0;
  uint32_t m_nPrintBufferLen = 0;
  CVariable* m_pVariable = nullptr;  // owned
  std::atomic<bool> m_bBpPending{false};
  uint32_t m_nPendingKind = 0;
  std::string m_strPendingFile;
  uint32_t m_nPendingLine = 0;
  uint32_t m_nPendingAddr = 0;

  // Process-wide requests to every worker: halt the target now; the waiting call timed out.
  static std::atomic<bool> m_bStopRequest;
  static std::atomic<bool> m_bTimeout;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinWorkers();
  void WakeWaiters();

  std::atomic<bool> m_bDisconnect{false};
  std::mutex m_lifeMutex;  // guards the workers, the host-call count and the closing mark
  std::condition_variable m_hostLeft;
  std::vector<Worker> m_workers;
  int m_nHostCalls = 0;
  bool m_bClosing = false;
};
