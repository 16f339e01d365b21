#include "Debugger.h"

#include <chrono>

#include "DebuggerCodes.h"
#include "Frame.h"
#include "symbase/BaseException.h"
#include "symbase/Variable.h"

std::atomic<bool> CDebugger::m_bTimeout{false};

CDebugger::CDebugger(std::shared_ptr<ProbeLink> link) : m_usbProbe(std::move(link)) {}

CDebugger::CDebugger(void* hProbe) : m_usbProbe(hProbe) {}

CDebugger::~CDebugger() {
  Shutdown(true);
  {
    std::lock_guard lock(m_lifeMutex);
    m_hStopEvent.reset();
    m_hStartEvent.reset();
    m_hInstOverEvent.reset();
    m_hWriteEvent.reset();
  }
  delete m_bpAssit;
  m_bpAssit = nullptr;
  for (CBaseBp* bp : m_vecBp) delete bp;
  m_vecBp.clear();
  // The variable is this object's own: deleted here, whatever became of the project.
  delete m_pVariable;
  m_pVariable = nullptr;
}

bool CDebugger::EnterHostCall() {
  std::lock_guard lock(m_lifeMutex);
  if (m_bClosing) return false;
  ++m_nHostCalls;
  return true;
}

void CDebugger::LeaveHostCall() {
  std::lock_guard lock(m_lifeMutex);
  --m_nHostCalls;
  m_hostLeft.notify_all();
}

CDebugger::HostCode::HostCode(CDebugger& d) : d_(d) {
  std::lock_guard lock(d_.m_lifeMutex);
  ++d_.m_nInHostCode;
  // A disconnect waiting for the calls inside goes on without this one.
  d_.m_hostLeft.notify_all();
}

CDebugger::HostCode::~HostCode() {
  std::lock_guard lock(d_.m_lifeMutex);
  --d_.m_nInHostCode;
}

void CDebugger::ShowMessages(std::vector<tc::Message> messages) {
  {
    std::lock_guard lock(m_lifeMutex);
    messages.insert(messages.end(), m_workerMessages.begin(), m_workerMessages.end());
    m_workerMessages.clear();
  }
  if (messages.empty()) return;
  HostCode host(*this);
  tc::ShowMessages(messages);
}

void CDebugger::LeaveForNextHostCall(std::vector<tc::Message> messages) {
  if (messages.empty()) return;
  std::lock_guard lock(m_lifeMutex);
  m_workerMessages.insert(m_workerMessages.end(), messages.begin(), messages.end());
}

bool CDebugger::StartWorker(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(m_lifeMutex);
  // No worker starts once a disconnect has joined them.
  if (m_bClosing) return false;
  // Threads that have ended are joined here, so that a long session keeps no list of them.
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
  m_workers.push_back({std::thread([this, body = std::move(body), done] {
                         tc::ReloadLogFlag();
                         // A worker never shows a message itself: a host's prompt may wait for the
                         // thread that joins it.
                         tc::MessageHold messages;
                         body();
                         LeaveForNextHostCall(messages.End());
                         tc::ReloadLogFlag();
                         done->store(true);
                       }),
                       done});
  return true;
}

platform::ManualResetEvent& CDebugger::RunEvent(std::shared_ptr<platform::ManualResetEvent>& slot) {
  std::lock_guard lock(m_lifeMutex);
  if (!slot) slot = std::make_shared<platform::ManualResetEvent>(false);
  return *slot;
}

namespace {

// The exception a run call throws with its run code.
CDebugException RunFailure(int line, uint32_t runCode) {
  const std::string message = runCode == dbg_err::kInstStepOver.code ? dbg_err::kInstStepOver.message
                              : runCode == dbg_err::kNoBreakpointResource.code
                                  ? dbg_err::kNoBreakpointResource.message
                                  : CBaseException::GetErrInfoFromCode(runCode);
  return CDebugException(line, dbg_err::kDebuggerFile, runCode, message);
}

}  // namespace

bool CDebugger::WaitRunEvent(platform::ManualResetEvent& event, std::optional<uint32_t> timeout_ms, uint32_t runCode) {
  if (m_bDisconnect) throw RunFailure(__LINE__, runCode);
  const bool signalled = event.wait(timeout_ms);
  if (m_bDisconnect) throw RunFailure(__LINE__, runCode);
  return signalled;
}

void CDebugger::WakeWaiters() {
  std::lock_guard lock(m_lifeMutex);
  for (auto* slot : {&m_hStopEvent, &m_hStartEvent, &m_hInstOverEvent, &m_hWriteEvent})
    if (*slot) (*slot)->set();
}

void CDebugger::JoinWorkers() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(m_lifeMutex);
    workers.swap(m_workers);
  }
  for (Worker& w : workers) w.thread.join();
}

void CDebugger::Shutdown(bool waitForHostCode) {
  m_bDisconnect = true;
  {
    std::lock_guard lock(m_lifeMutex);
    m_bClosing = true;
  }
  // No worker starts from here on (StartWorker): those there are end at their next poll.
  JoinWorkers();
  // A host call may be on its way into a wait: wake it until it has left, or has gone into the
  // host's code (it leaves from there without touching the target).
  std::unique_lock lock(m_lifeMutex);
  while (m_nHostCalls > (waitForHostCode ? 0 : m_nInHostCode)) {
    lock.unlock();
    WakeWaiters();
    lock.lock();
    m_hostLeft.wait_for(lock, std::chrono::milliseconds(10));
  }
}

uint32_t CDebugger::TestConnectionImp() {
  try {
    m_usbProbe.ProbeReset(0);
  } catch (...) {
    return 1;
  }
  return 0;
}

CBaseBp* CDebugger::NewSoftBp(const uint32_t& addr) { return new (std::nothrow) CSoftBp(addr); }

CBaseBp* CDebugger::GetAssistBp() {
  if (m_bpAssit) {
    m_bpAssit->Clear(m_usbProbe);
    return m_bpAssit;
  }
  m_bpAssit = NewSoftBp(0);
  return m_bpAssit;
}

uint32_t CDebugger::IsNoBpAt(uint32_t addr) {
  BpHold hold(*this);
  for (CBaseBp* bp : m_vecBp)
    if (bp->m_bEnable && bp->At(addr)) return 0;
  return 1;
}
