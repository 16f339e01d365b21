// Memory and registers: through a debug connection's debugger, or, for the exports whose names
// end in 2, straight on the probe connection.
#include "Debugger.h"
#include "Exports.h"
#include "jtagpod/jtagpod.h"

using namespace tc;

namespace {

// The probe connection of the raw-probe exports: the open one, else probe 0 opened and halted
// now. A handle whose halt fails is closed again; without a connection the JtagPod call gets a
// null handle and answers so.
std::shared_ptr<ProbeLink> RawConnection() {
  Registry& reg = Reg();
  std::lock_guard lock(reg.lock);
  if (!reg.connection) {
    void* h = nullptr;
    if (QV_OpenUsb(0, &h) != 0) h = nullptr;
    if (h && QV_Stop(h) != 0) {
      QV_CloseUsb(h);
      h = nullptr;
    }
    if (h) {
      QV_Stop(h);
      reg.connection = std::make_shared<ProbeLink>(h);
    }
  }
  return reg.connection;
}

// One JtagPod call on the raw connection, under its lock; a failure leaves the export as
// CProbeException with the code base | result.
template <typename Call>
void RawExchange(int line, uint32_t base, Call&& call) {
  const std::shared_ptr<ProbeLink> link = RawConnection();
  int result = 0;
  if (link) {
    std::lock_guard lock(link->exchange);
    result = call(link->handle);
  } else {
    result = call(nullptr);
  }
  if (result != 0)
    throw CProbeException(line, kExportFile, base | static_cast<uint32_t>(result), probe_err::Message(base));
}

uint32_t Word(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// The log lines of the four kinds of export.
void EnterMemory(const char* name, int nDebugID, uint32_t nAddress, const uint8_t* pBuf, uint32_t nLen, int nType,
                 bool dump) {
  if (!LogOn()) return;
  LogLine line = LogLine::Enter(name);
  line.Dec("nDebugID", nDebugID).Hex("nAddress", nAddress).Ptr("pBuf", pBuf).Dec("nLen", nLen).Dec("nType", nType);
  if (dump) line.Dump(pBuf, nLen);
  line.Write();
}

void LeaveMemoryRead(const char* name, uint32_t nRes, const uint8_t* pBuf, uint32_t nLen) {
  if (LogOn()) LogLine::Leave(name, nRes).Ptr("pBuf", pBuf).Dump(pBuf, nLen).WriteExit();
}

void LeaveMemoryWrite(const char* name, uint32_t nRes, bool logBuf, const uint8_t* pBuf) {
  if (!LogOn()) return;
  LogLine line = LogLine::Leave(name, nRes);
  if (logBuf) line.Ptr("pBuf", pBuf);
  line.WriteExit();
}

void EnterRegisterRead(const char* name, int nDebugID, const uint32_t* pReg, uint32_t nIndex) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).HexAt("*pReg", pReg).Dec("nIndex", nIndex).Write();
}

void LeaveRegisterRead(const char* name, uint32_t nRes, const uint32_t* pReg) {
  if (LogOn()) LogLine::Leave(name, nRes).HexAt("*pReg", pReg).WriteExit();
}

void EnterRegisterWrite(const char* name, int nDebugID, uint32_t nReg, uint32_t nIndex) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Hex("nReg", nReg).Dec("nIndex", nIndex).Write();
}

void LeaveRegisterWrite(const char* name, uint32_t nRes) {
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
}

void PutWord(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- Memory and registers through the debugger ----

TC_API uint32_t TK_STDCALL ReadMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  EnterMemory("ReadMemory", nDebugID, nAddress, pBuf, nLen, nType, false);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    const uint32_t space = static_cast<uint32_t>(nType);
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->ReadMemoryImp(nAddress, pBuf, nLen, space));
  }
  LeaveMemoryRead("ReadMemory", nRes, pBuf, nLen);
  return nRes;
}

TC_API uint32_t TK_STDCALL WriteMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  EnterMemory("WriteMemory", nDebugID, nAddress, pBuf, nLen, nType, true);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    const uint32_t space = static_cast<uint32_t>(nType);
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->WriteMemoryImp(nAddress, pBuf, nLen, space));
  }
  LeaveMemoryWrite("WriteMemory", nRes, false, pBuf);
  return nRes;
}

// The register reads read into pReg itself: a failed probe read leaves 0 there, a refusal what
// pReg held.
TC_API uint32_t TK_STDCALL ReadCoreRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  EnterRegisterRead("ReadCoreRegisters", nDebugID, pReg, nIndex);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    uint32_t scratch = 0;
    uint32_t& value = pReg ? *pReg : scratch;
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->ReadCoreRegistersImp(nIndex, value));
  }
  LeaveRegisterRead("ReadCoreRegisters", nRes, pReg);
  return nRes;
}

TC_API uint32_t TK_STDCALL ReadAuxiRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  EnterRegisterRead("ReadAuxiRegisters", nDebugID, pReg, nIndex);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    uint32_t scratch = 0;
    uint32_t& value = pReg ? *pReg : scratch;
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->ReadAuxiRegistersImp(nIndex, value));
  }
  LeaveRegisterRead("ReadAuxiRegisters", nRes, pReg);
  return nRes;
}

TC_API uint32_t TK_STDCALL ReadMADIRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  EnterRegisterRead("ReadMADIRegisters", nDebugID, pReg, nIndex);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    uint32_t scratch = 0;
    uint32_t& value = pReg ? *pReg : scratch;
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->ReadMADIRegistersImp(nIndex, value));
  }
  LeaveRegisterRead("ReadMADIRegisters", nRes, pReg);
  return nRes;
}

TC_API uint32_t TK_STDCALL WriteCoreRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  EnterRegisterWrite("WriteCoreRegisters", nDebugID, nReg, nIndex);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->WriteCoreRegistersImp(nReg, nIndex));
  }
  LeaveRegisterWrite("WriteCoreRegisters", nRes);
  return nRes;
}

TC_API uint32_t TK_STDCALL WriteAuxiRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  EnterRegisterWrite("WriteAuxiRegisters", nDebugID, nReg, nIndex);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->WriteAuxiRegistersImp(nReg, nIndex));
  }
  LeaveRegisterWrite("WriteAuxiRegisters", nRes);
  return nRes;
}

TC_API uint32_t TK_STDCALL WriteMADIRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  EnterRegisterWrite("WriteMADIRegisters", nDebugID, nReg, nIndex);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->WriteMADIRegistersImp(nReg, nIndex));
  }
  LeaveRegisterWrite("WriteMADIRegisters", nRes);
  return nRes;
}

// ---- Memory and registers straight on the probe (nDebugID is only logged) ----
// A probe failure leaves the export as CProbeException, with no exit line.

TC_API uint32_t TK_STDCALL ReadMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  EnterMemory("ReadMemory2", nDebugID, nAddress, pBuf, nLen, nType, false);
  int n = 0;
  RawExchange(__LINE__, probe_err::kReadMemory,
              [&](void* h) { return QV_ReadMemory(h, nAddress, nLen, nType, pBuf, &n); });
  LeaveMemoryRead("ReadMemory2", 0, pBuf, nLen);
  return 0;
}

TC_API uint32_t TK_STDCALL WriteMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  EnterMemory("WriteMemory2", nDebugID, nAddress, pBuf, nLen, nType, true);
  RawExchange(__LINE__, probe_err::kWriteMemory, [&](void* h) { return QV_WriteMemory(h, nAddress, nLen, nType, pBuf); });
  LeaveMemoryWrite("WriteMemory2", 0, true, pBuf);
  return 0;
}

TC_API uint32_t TK_STDCALL ReadCoreRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  EnterRegisterRead("ReadCoreRegisters2", nDebugID, pReg, nIndex);
  uint8_t value[4] = {};
  int n = 0;
  RawExchange(__LINE__, probe_err::kReadCoreReg, [&](void* h) { return QV_ReadMemory(h, nIndex, 4, 1, value, &n); });
  if (pReg) *pReg = Word(value);
  LeaveRegisterRead("ReadCoreRegisters2", 0, pReg);
  return 0;
}

TC_API uint32_t TK_STDCALL ReadAuxiRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  EnterRegisterRead("ReadAuxiRegisters2", nDebugID, pReg, nIndex);
  uint8_t value[4] = {};
  int n = 0;
  RawExchange(__LINE__, probe_err::kReadAuxReg, [&](void* h) { return QV_ReadMemory(h, nIndex, 4, 2, value, &n); });
  if (pReg) *pReg = Word(value);
  LeaveRegisterRead("ReadAuxiRegisters2", 0, pReg);
  return 0;
}

TC_API uint32_t TK_STDCALL WriteCoreRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  EnterRegisterWrite("WriteCoreRegisters2", nDebugID, nReg, nIndex);
  uint8_t value[4];
  PutWord(value, nReg);
  RawExchange(__LINE__, probe_err::kWriteCoreReg, [&](void* h) { return QV_WriteMemory(h, nIndex, 4, 1, value); });
  LeaveRegisterWrite("WriteCoreRegisters2", 0);
  return 0;
}

TC_API uint32_t TK_STDCALL WriteAuxiRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  EnterRegisterWrite("WriteAuxiRegisters2", nDebugID, nReg, nIndex);
  uint8_t value[4];
  PutWord(value, nReg);
  RawExchange(__LINE__, probe_err::kWriteAuxReg, [&](void* h) { return QV_WriteMemory(h, nIndex, 4, 2, value); });
  LeaveRegisterWrite("WriteAuxiRegisters2", 0);
  return 0;
}
