// The breakpoint lists: source-line breakpoints (on both lists) and address breakpoints, by line
// or by address, and the breakpoint requests the host leaves while a worker polls the target.
#include <exception>

#include "Debugger.h"
#include "DebuggerCodes.h"
#include "symbase/BaseException.h"
#include "symbase/ProjectMngr.h"

namespace {

// The range start of a source line; a line without code leaves as CDebugException with the
// project's code and the record of `method`.
uint32_t LineStart(const tc::SharedProject& project, const std::string& strFileName, const uint32_t& nLine, int line,
                   const char* method) {
  try {
    return project->GetRangeFromLocation(strFileName, nLine).nStart;
  } catch (CProjectException& e) {
    e.AddErrPath(line, dbg_err::kDebuggerFile, method, "m_pProject->GetRangeFromLocation(strFileName,nLine)");
    throw CDebugException(&e);
  }
}

}  // namespace

namespace {

// The first breakpoint of the list on the halfword of addr.
std::vector<CBaseBp*>::iterator FirstAt(std::vector<CBaseBp*>& list, uint32_t addr) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if ((*it)->At(addr)) return it;
  return list.end();
}

}  // namespace

uint32_t CDebugger::AddSourceBpImp(const std::string& strFileName, const uint32_t& nLine) {
  // The line is looked up before the breakpoint lock is taken (the lock order).
  return AddLineBp(LineStart(m_pProject, strFileName, nLine, __LINE__, "CDebugger::AddSourceBpImp"), strFileName,
                   nLine);
}

uint32_t CDebugger::AddLineBp(uint32_t addr, const std::string& strFileName, const uint32_t& nLine) {
  BpHold hold(*this);
  if (FirstAt(m_vecBp, addr) != m_vecBp.end()) return dbg_err::kBpExists;
  CBaseBp* bp = NewSoftBp(addr);
  if (!bp) return dbg_err::kBpNotMade;
  bp->m_strFile = strFileName;
  bp->m_nLine = nLine;
  bp->m_bSourceBp = bp->m_bDasmBp = bp->m_bEnable = true;
  m_vecBp.push_back(bp);
  return 0;
}

uint32_t CDebugger::AddDasmBpImp(const uint32_t& nAddr) {
  BpHold hold(*this);
  if (FirstAt(m_vecBp, nAddr) != m_vecBp.end()) return dbg_err::kBpExists;
  CBaseBp* bp = NewSoftBp(nAddr);
  if (!bp) return dbg_err::kBpNotMade;
  bp->m_bDasmBp = bp->m_bEnable = true;
  m_vecBp.push_back(bp);
  return 0;
}

namespace {

// Takes a breakpoint out of target memory before it is deleted or disabled: deleted with its
// instruction still there, the replaced word would be lost for good. A probe failure passes on as
// CProbeException with the breakpoint left as it was (listed, set, with its saved word), so that
// the next stop update takes it out.
void TakeOut(CBaseBp* bp, CUsbProbe& probe) {
  if (!bp->m_bSet) return;
  probe.ProbeClrSoftBp(*bp);
  bp->m_bSet = false;
}

}  // namespace

uint32_t CDebugger::DelSourceBpImp(const std::string& strFileName, const uint32_t& nLine) {
  const uint32_t addr = LineStart(m_pProject, strFileName, nLine, __LINE__, "CDebugger::DelSourceBpImp");
  BpHold hold(*this);
  const auto it = FirstAt(m_vecBp, addr);
  if (it == m_vecBp.end() || !(*it)->m_bSourceBp) return dbg_err::kBpMissing;
  TakeOut(*it, m_usbProbe);
  delete *it;
  m_vecBp.erase(it);
  return 0;
}

uint32_t CDebugger::DisableSourceBpImp(const std::string& strFileName, const uint32_t& nLine) {
  const uint32_t addr = LineStart(m_pProject, strFileName, nLine, __LINE__, "CDebugger::DelSourceBpImp");
  BpHold hold(*this);
  const auto it = FirstAt(m_vecBp, addr);
  if (it == m_vecBp.end() || !(*it)->m_bSourceBp) return dbg_err::kBpMissing;
  TakeOut(*it, m_usbProbe);
  (*it)->m_bEnable = false;
  return 0;
}

uint32_t CDebugger::EnableSourceBpImp(const std::string& strFileName, const uint32_t& nLine) {
  const uint32_t addr = LineStart(m_pProject, strFileName, nLine, __LINE__, "CDebugger::DelSourceBpImp");
  BpHold hold(*this);
  const auto it = FirstAt(m_vecBp, addr);
  if (it == m_vecBp.end() || !(*it)->m_bSourceBp) return dbg_err::kBpMissing;
  (*it)->m_bEnable = true;
  return 0;
}

uint32_t CDebugger::DisableAllSourceBpImp() {
  BpHold hold(*this);
  for (CBaseBp* bp : m_vecBp)
    if (bp->m_bSourceBp) {
      TakeOut(bp, m_usbProbe);
      bp->m_bEnable = false;
    }
  return 0;
}

uint32_t CDebugger::EnableAllSourceBpImp() {
  BpHold hold(*this);
  for (CBaseBp* bp : m_vecBp)
    if (bp->m_bSourceBp) bp->m_bEnable = true;
  return 0;
}

uint32_t CDebugger::DeleteAllSourceBpImp() {
  BpHold hold(*this);
  // One at a time, so that a failure leaves every breakpoint either deleted or as it was.
  for (auto it = m_vecBp.begin(); it != m_vecBp.end();) {
    if (!(*it)->m_bSourceBp) {
      ++it;
      continue;
    }
    TakeOut(*it, m_usbProbe);
    delete *it;
    it = m_vecBp.erase(it);
  }
  return 0;
}

uint32_t CDebugger::ViewAllBpImp(const uint32_t& nSelector, uint32_t& nCount) {
  BpHold hold(*this);
  nCount = 0;
  for (CBaseBp* bp : m_vecBp) {
    const bool counted = nSelector == 1 ? bp->m_bSourceBp : nSelector == 2 ? bp->m_bDasmBp : (bp->m_bSourceBp || bp->m_bDasmBp);
    if (counted) ++nCount;
  }
  return 0;
}

uint32_t CDebugger::DelDasmBpImp(const uint32_t& nAddr) {
  BpHold hold(*this);
  const auto it = FirstAt(m_vecBp, nAddr);
  if (it == m_vecBp.end() || !(*it)->m_bDasmBp) return dbg_err::kBpMissing;
  TakeOut(*it, m_usbProbe);
  delete *it;
  m_vecBp.erase(it);
  return 0;
}

uint32_t CDebugger::DelAllDasmBpImp() {
  BpHold hold(*this);
  // One at a time, as DeleteAllSourceBpImp.
  for (auto it = m_vecBp.begin(); it != m_vecBp.end();) {
    CBaseBp* bp = *it;
    if (bp->m_bDasmBp && bp->m_bSourceBp) bp->m_bDasmBp = false;
    if (!bp->m_bDasmBp) {
      ++it;
      continue;
    }
    TakeOut(bp, m_usbProbe);
    delete bp;
    it = m_vecBp.erase(it);
  }
  return 0;
}

uint32_t CDebugger::EnableDasmBpImp(const uint32_t& nAddr) {
  BpHold hold(*this);
  const auto it = FirstAt(m_vecBp, nAddr);
  if (it == m_vecBp.end() || !(*it)->m_bDasmBp) return dbg_err::kBpMissing;
  (*it)->m_bEnable = true;
  return 0;
}

uint32_t CDebugger::DisableDasmBpImp(const uint32_t& nAddr) {
  BpHold hold(*this);
  const auto it = FirstAt(m_vecBp, nAddr);
  if (it == m_vecBp.end() || !(*it)->m_bDasmBp) return dbg_err::kBpMissing;
  TakeOut(*it, m_usbProbe);
  (*it)->m_bEnable = false;
  return 0;
}

uint32_t CDebugger::EnableAllDasmBpImp() {
  BpHold hold(*this);
  for (CBaseBp* bp : m_vecBp)
    if (bp->m_bDasmBp) bp->m_bEnable = true;
  return 0;
}

uint32_t CDebugger::DisableAllDasmBpImp() {
  BpHold hold(*this);
  for (CBaseBp* bp : m_vecBp)
    if (bp->m_bDasmBp) {
      TakeOut(bp, m_usbProbe);
      bp->m_bEnable = false;
    }
  return 0;
}

uint32_t CDebugger::RequestSourceBp(const std::string& strFileName, const uint32_t& nLine) {
  // The line's address first, without the breakpoint lock: the worker serves the address, and a
  // line without code is refused at once, not after the host was told it is queued.
  uint32_t addr = 0;
  std::exception_ptr refused;
  try {
    addr = LineStart(m_pProject, strFileName, nLine, __LINE__, "CDebugger::AddSourceBpImp");
  } catch (CDebugException&) {
    refused = std::current_exception();
  }
  BpHold hold(*this);
  const bool serves = WorkerServes();
  if (serves && m_bBpPending) return TC_BP_REQUEST_PENDING;
  if (refused) std::rethrow_exception(refused);
  if (!serves) return AddLineBp(addr, strFileName, nLine);
  m_strPendingFile = strFileName;
  m_nPendingLine = nLine;
  m_nPendingAddr = addr;
  m_nPendingKind = 0;
  m_bBpPending = true;
  return 0;
}

uint32_t CDebugger::RequestDasmBp(const uint32_t& nAddr) {
  BpHold hold(*this);
  if (!WorkerServes()) return AddDasmBpImp(nAddr);
  if (m_bBpPending) return TC_BP_REQUEST_PENDING;
  m_nPendingAddr = nAddr;
  m_nPendingKind = 1;
  m_bBpPending = true;
  return 0;
}
