// Settings, devices and the debug connection.
#include <cstdio>
#include <string>

#include "Debugger.h"
#include "Exports.h"
#include "jtagpod/jtagpod.h"
#include "symbase/ErrorCodes.h"
#include "symbase/ProjectMngr.h"

using namespace tc;

namespace {

// kModel and kName fill every record that SearchValidDeviceNum builds; kUnknown fills the model
// and name of a record that QueryValidDeviceInfo cannot match in the registry.
constexpr const char* kModel = "Zo600";
constexpr const char* kName = "Tarnwell Zo600 Probe";
constexpr const char* kUnknown = "Unknow";

// The download's progress trampoline: the host's progress callback, when it gave one.
bool TK_STDCALL DownloadUpdater(uint32_t a, uint32_t b, const char* text, uint32_t d) {
  // words[1] is the pfnProgress value that PrepareDebug stores. When it is zero the progress is
  // dropped. The trampoline returns true whatever the host does, so the host's callback cannot
  // stop the download through this return value.
  if (const auto fn = reinterpret_cast<TC_PFN_PROGRESS>(Callbacks().words[1].load())) fn(a, b, text, d);
  return true;
}

// Forwards to the host query stored in words[3] by PrepareDebug; with none stored the answer is
// false.
bool TK_STDCALL ForwardHostQuery(uint32_t a, uint32_t b) {
  const auto fn = reinterpret_cast<TC_PFN_HOST_QUERY>(Callbacks().words[3].load());
  return fn ? fn(a, b) : false;
}

// True when a registered debugger drives the connection (called with the registry locked).
bool ConnectionInUse(const Registry& reg, const std::shared_ptr<ProbeLink>& link) {
  // A debugger drives the link when its probe's Link() is the same ProbeLink object; every
  // registered debugger is checked.
  for (const auto& [id, d] : reg.debuggers)
    if (d->m_usbProbe.Link() == link) return true;
  return false;
}

// Closes a connection once no exchange is in progress on it.
void CloseLink(ProbeLink& link) {
  // Taking the exchange lock waits for a holder to finish; the null handle makes a second
  // CloseLink on the same link close nothing.
  std::lock_guard lock(link.exchange);
  if (link.handle) QV_CloseUsb(link.handle);
  link.handle = nullptr;
}

}  // namespace

uint32_t tc::ReportOutOfMemory(int line, const std::bad_alloc& e) {
  // The report carries the caller's line and the library's text, and the out-of-memory code is
  // returned so the export can give it as its result.
  const CBaseException report(line, kExportFile, symerr::kOutOfMemory, e.what());
  ReportErrorStack(&report);
  return symerr::kOutOfMemory;
}

// ---- Settings ----

TC_API uint32_t TK_STDCALL IDE_SetLog(int flag) {
  // Always returns 0.
  StoreLogFlag(flag);
  return 0;
}

TC_API uint32_t TK_STDCALL IDE_GetLog(int* flag) {
  // A null flag is skipped and 0 is still returned.
  if (flag) *flag = LogFlag();
  return 0;
}

// ---- Devices ----

TC_API uint32_t TK_STDCALL SearchValidDeviceNum(int nType, int* Num) {
  // nType is only written to the log; the search does not depend on it.
  if (LogOn()) LogLine::Enter("SearchValidDeviceNum").Dec("nType", nType).Write();
  uint32_t nRes = 0;
  int n = 0;
  // When the count fails, the result is 1, the registry keeps its old records and *Num is not
  // written.
  if (QV_GetNumDevices(&n) != 0) {
    nRes = 1;
  } else {
    Registry& reg = Reg();
    std::lock_guard lock(reg.lock);
    // The list is rebuilt on each call, so earlier records are dropped. n=2 gives records with
    // indexes 0 and 1, both in state FOUND.
    reg.devices.clear();
    for (int i = 0; i < n; ++i)
      reg.devices.push_back({static_cast<uint32_t>(i), kModel, kName, TC_DEV_KIND_USB_JTAG, TC_DEV_STATE_FOUND});
    int count = 0;
    // Every record built above is USB-JTAG, so the count equals n.
    for (const _SDevInfo& d : reg.devices) count += d.kind == TC_DEV_KIND_USB_JTAG;
    if (Num) *Num = count;
  }
  if (LogOn()) LogLine::Leave("SearchValidDeviceNum", nRes).Dec("nType", nType).DecAt("Num", Num).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL QueryValidDeviceInfo(_SDevInfo* pDevInfo, int nNum) {
  if (LogOn()) {
    LogLine line = LogLine::Enter("QueryValidDeviceInfo");
    line.Dec("nNum", nNum).Ptr("pDevInfo", pDevInfo);
    // The first record's index is read only when there is at least one record.
    if (pDevInfo && nNum > 0) line.Dec("nIndex", pDevInfo->index);
    else line.Raw(", nIndex=(null)");
    line.Write();
  }
  _SDevInfo* last = nullptr;
  if (pDevInfo) {
    Registry& reg = Reg();
    std::lock_guard lock(reg.lock);
    // Each caller record is matched by its index among the USB-JTAG records. nNum of zero or below
    // fills nothing, and the result is still 0.
    for (int i = 0; i < nNum; ++i) {
      _SDevInfo& rec = pDevInfo[i];
      const _SDevInfo* found = nullptr;
      for (const _SDevInfo& d : reg.devices)
        if (d.kind == TC_DEV_KIND_USB_JTAG && d.index == rec.index) {
          found = &d;
          break;
        }
      // An index missing from the registry gets the unknown text and state ABSENT, so OpenDevice
      // later answers 2 for that record. For example, index 3 after a search that found two
      // devices.
      rec.model = found ? found->model : kUnknown;
      rec.name = found ? found->name : kUnknown;
      rec.state = found ? found->state : TC_DEV_STATE_ABSENT;
      // Kept only for the exit log, which shows the last record filled.
      last = &rec;
    }
  }
  if (LogOn()) {
    LogLine line = LogLine::Leave("QueryValidDeviceInfo", 0);
    line.Ptr("pDev", last);
    if (last) line.Dec("nIndex_", last->index);
    else line.Raw(", nIndex_=(null)");
    line.WriteExit();
  }
  return 0;
}

TC_API uint32_t TK_STDCALL OpenDevice(_SDevInfo* pDevInfo, int* nDevID) {
  if (LogOn()) {
    LogLine line = LogLine::Enter("OpenDevice");
    line.Ptr("pDevInfo", pDevInfo);
    if (pDevInfo) line.Dec("nIndex", pDevInfo->index);
    else line.Raw(", nIndex=(null)");
    line.Write();
  }
  // The results are: 0 opened, 1 already opened, 2 absent, 3 null record or other state, 4 the USB
  // open failed.
  uint32_t nRes = 3;
  if (pDevInfo) {
    switch (pDevInfo->state) {
      case TC_DEV_STATE_OPENED: nRes = 1; break;
      case TC_DEV_STATE_ABSENT: nRes = 2; break;
      case TC_DEV_STATE_FOUND: {
        void* h = nullptr;
        // A failed open marks the caller's record ABSENT, so passing the same record again answers
        // 2 until QueryValidDeviceInfo refills it.
        if (QV_OpenUsb(static_cast<int>(pDevInfo->index), &h) != 0 || !h) {
          pDevInfo->state = TC_DEV_STATE_ABSENT;
          nRes = 4;
          break;
        }
        // Only the caller's record changes state; the registry's record stays FOUND.
        pDevInfo->state = TC_DEV_STATE_OPENED;
        Registry& reg = Reg();
        std::lock_guard lock(reg.lock);
        const int id = NextId(reg.deviceIds);
        // The handle is kept under the new id, which is written back to the caller.
        reg.deviceIds[id] = h;
        if (nDevID) *nDevID = id;
        nRes = 0;
        break;
      }
      default: nRes = 3;
    }
  }
  if (LogOn()) LogLine::Leave("OpenDevice", nRes).Ptr("pDevInfo", pDevInfo).DecAt("nDevID", nDevID).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL CloseDevice(int nDevID) {
  if (LogOn()) LogLine::Enter("CloseDevice").Dec("nDevID", nDevID).Write();
  Registry& reg = Reg();
  // Holding the connection lock keeps ConnectDebug from opening or halting the link while it is
  // taken away here.
  std::lock_guard connecting(reg.connecting);
  std::shared_ptr<ProbeLink> link;
  {
    std::lock_guard lock(reg.lock);
    // The swap empties reg.connection under the registry lock. The shared connection is taken
    // whatever nDevID is, and 0 is always returned.
    link.swap(reg.connection);
  }
  // An exchange in progress on the connection ends before it is closed.
  if (link) CloseLink(*link);
  if (LogOn()) LogLine::Leave("CloseDevice", 0).WriteExit();
  return 0;
}

// ---- The debug connection ----

TC_API uint32_t TK_STDCALL ConnectDebug(int nDevID, int nPrjID, int* nDebugID, int nType) {
  if (LogOn()) LogLine::Enter("ConnectDebug").Dec("nDevID", nDevID).Dec("nPrjID", nPrjID).Dec("nType", nType).Write();
  uint32_t nRes = 0;
  Registry& reg = Reg();
  // The probe is opened and halted under the connection lock alone: the other exports, Stop and
  // the queries of other connections included, go on meanwhile.
  std::lock_guard connecting(reg.connecting);
  // Probe 0: the open connection when there is one, else a new one; halted either way.
  std::shared_ptr<ProbeLink> link;
  {
    std::lock_guard lock(reg.lock);
    // A copy of the shared pointer keeps the link alive after the registry lock is released.
    link = reg.connection;
  }
  if (!link) {
    void* h = nullptr;
    // A failed open counts as no handle, so link stays empty and the result becomes
    // TC_PROBE_NOT_OPENED.
    if (QV_OpenUsb(0, &h) != 0) h = nullptr;
    if (h) link = std::make_shared<ProbeLink>(h);
  }
  int stopped = 0;
  if (link) {
    std::lock_guard exchange(link->exchange);
    // The halt runs under the exchange lock so it cannot interleave with a debugger's exchange on
    // the same link.
    stopped = QV_Stop(link->handle);
  }
  // The link to close is only noted here. CloseLink waits for the exchange lock, and running it
  // under the registry lock would hold the registry for that whole wait.
  std::shared_ptr<ProbeLink> closing;
  {
    std::lock_guard lock(reg.lock);
    if (link && stopped != 0) {
      // A connection that does not halt is closed, unless a registered debugger drives it.
      if (!ConnectionInUse(reg, link)) {
        closing = link;
        if (reg.connection == link) reg.connection.reset();
      }
      // The link is dropped either way, so a halt failure gives TC_PROBE_NOT_OPENED even when a
      // debugger keeps the connection.
      link.reset();
    }
    if (!link) {
      nRes = TC_PROBE_NOT_OPENED;
    } else {
      // The connection is stored before the project is looked up, so a newly opened link stays
      // open even when nPrjID is unknown.
      reg.connection = link;
      const auto project = reg.projects.find(nPrjID);
      if (project == reg.projects.end()) {
        nRes = TC_NO_PROJECT;
      } else {
        std::shared_ptr<CDebugger> debugger;
        try {
          debugger.reset(new CDebugger(link));
        } catch (const std::bad_alloc& e) {
          // On bad_alloc, debugger stays empty, so no id is registered and *nDebugID is left as it
          // was.
          nRes = ReportOutOfMemory(__LINE__, e);
        }
        if (debugger) {
          debugger->nType = static_cast<uint32_t>(nType);
          // The debugger shares the registry's project entry.
          debugger->m_pProject = project->second;
          const int id = NextId(reg.debuggers);
          reg.debuggers[id] = std::move(debugger);
          if (nDebugID) *nDebugID = id;
        }
      }
    }
  }
  if (closing) CloseLink(*closing);
  if (LogOn())
    LogLine::Leave("ConnectDebug", nRes)
        .Dec("nDevID", nDevID)
        .Dec("nPrjID", nPrjID)
        .DecAt("nDebugID", nDebugID)
        .Dec("nType", nType)
        .WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL QuickDebug(char* pStrProject, int* nDevID, int* nPrjID, int* nDebugID) {
  if (LogOn()) LogLine::Enter("QuickDebug").Text("pStrProject", pStrProject).Write();
  // The caller's current values are the defaults written back when a step fails before producing
  // its own.
  int devId = nDevID ? *nDevID : 0;
  int prjId = nPrjID ? *nPrjID : 0;
  int debugId = nDebugID ? *nDebugID : 0;
  uint32_t nRes = OpenProject(pStrProject, &prjId);
  if (nRes == 0) {
    int n = 0;
    nRes = SearchValidDeviceNum(1, &n);
    // A search that succeeds but finds no device gives 5.
    if (nRes == 0 && n == 0) nRes = 5;
  }
  if (nRes == 0) {
    // The record asks for index 0. QueryValidDeviceInfo sets its state, FOUND when index 0 was
    // found, and OpenDevice opens it; the query's result is not checked because it is always 0.
    _SDevInfo record{0, nullptr, nullptr, TC_DEV_KIND_USB_JTAG, 0};
    QueryValidDeviceInfo(&record, 1);
    nRes = OpenDevice(&record, &devId);
  }
  // Each step runs only when every earlier one returned 0.
  if (nRes == 0) nRes = ConnectDebug(devId, prjId, &debugId, 600);
  // All three ids are written back whatever the result.
  if (nDevID) *nDevID = devId;
  if (nPrjID) *nPrjID = prjId;
  if (nDebugID) *nDebugID = debugId;
  if (LogOn())
    LogLine::Leave("QuickDebug", nRes)
        .Text("pStrProject", pStrProject)
        .DecAt("nDevID", nDevID)
        .DecAt("nPrjID", nPrjID)
        .DecAt("nDebugID", nDebugID)
        .WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL DisconnectDebug(int nDebugID) {
  if (LogOn()) LogLine::Enter("DisconnectDebug").Dec("nDebugID", nDebugID).Write();
  uint32_t nRes = 0;
  std::shared_ptr<CDebugger> debugger;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.lock);
    const auto it = reg.debuggers.find(nDebugID);
    if (it == reg.debuggers.end()) {
      nRes = TC_NO_DEBUGGER;
    } else {
      // The debugger is removed under the registry lock, so later lookups in reg.debuggers miss
      // it; its shutdown runs after the lock is released.
      debugger = std::move(it->second);
      reg.debuggers.erase(it);
    }
  }
  if (debugger) {
    // Its workers end and are joined, and a call blocked on it leaves; a call in the host's code
    // (the download's progress callback, which may wait for this very thread) is not waited for:
    // it leaves when the host returns, and the last reference deletes the debugger.
    debugger->Shutdown(false);
  }
  if (LogOn()) LogLine::Leave("DisconnectDebug", nRes).WriteExit();
  return nRes;
}

TC_API uint32_t TK_STDCALL PrepareDebug(_SDebugConfig* pConfig) {
  if (LogOn()) LogLine::Enter("PrepareDebug").Ptr("pConfig", pConfig).Write();
  if (pConfig) {
    // A null config changes nothing. words[2] is not set here.
    pConfig->nCleared = 0;
    HostCallbacks& cb = Callbacks();
    cb.words[0] = pConfig->nHostCallback0;
    cb.words[1] = pConfig->pfnProgress;
    cb.words[3] = pConfig->pfnHostQuery;
    cb.words[4] = pConfig->nHostCallback4;
    // The trampolines read their words at each call, so a later PrepareDebug changes what they
    // forward without installing them again.
    cb.progress = &DownloadUpdater;
    cb.query = &ForwardHostQuery;
  }
  if (LogOn()) LogLine::Leave("PrepareDebug", 0).Ptr("pConfig", pConfig).WriteExit();
  return 0;
}

TC_API uint32_t TK_STDCALL TestConnection(int nDebugID) {
  if (LogOn()) LogLine::Enter("TestConnection").Dec("nDebugID", nDebugID).Write();
  // An unknown id gives TC_NO_DEBUGGER. Otherwise the result is TestConnectionImp's, or the code
  // of a caught CDebugException.
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->TestConnectionImp());
  }
  if (LogOn()) LogLine::Leave("TestConnection", nRes).Dec("nDebugID", nDebugID).WriteExit();
  return nRes;
}

// The argument is ignored and 0 is returned.
TC_API uint32_t TK_STDCALL ClearException(intptr_t) { return 0; }

// SetChipInfo shares ClearException's body through the alias.
TC_API uint32_t TK_STDCALL SetChipInfo(intptr_t nUnused) __attribute__((alias("ClearException")));
