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
  {
    std::lock_guard lock(reg.lock);
    // An open connection is returned at once, without taking the connection lock.
    if (reg.connection) return reg.connection;
  }
  // Opened and halted under the connection lock alone (the registry lock is for lookups).
  std::lock_guard connecting(reg.connecting);
  {
    // Checked again under the connection lock, because another thread may have opened and
    // published a connection while this one waited; without this check two threads could both open
    // probe 0.
    std::lock_guard lock(reg.lock);
    if (reg.connection) return reg.connection;
  }
  void* h = nullptr;
  // A failed open may still have written to h, so h is cleared and only a handle that really
  // opened goes on.
  if (QV_OpenUsb(0, &h) != 0) h = nullptr;
  if (h && QV_Stop(h) != 0) {
    QV_CloseUsb(h);
    h = nullptr;
  }
  if (!h) return nullptr;
  QV_Stop(h);
  // The new link is published under the registry lock, held only for this assignment, so lookups
  // see either no connection or a halted one.
  auto link = std::make_shared<ProbeLink>(h);
  std::lock_guard lock(reg.lock);
  reg.connection = link;
  return link;
}

// One JtagPod call on the raw connection, under its lock; a failure leaves the export as
// CProbeException with the code base | result.
template <typename Call>
void RawExchange(int line, uint32_t base, Call&& call) {
  // Holding the shared_ptr keeps the link and its handle alive for the whole exchange, even if
  // another thread clears the registry's entry meanwhile.
  const std::shared_ptr<ProbeLink> link = RawConnection();
  int result = 0;
  if (link) {
    std::lock_guard lock(link->exchange);
    // The exchange lock keeps this call from interleaving with any other exchange on the same
    // handle.
    result = call(link->handle);
  } else {
    result = call(nullptr);
  }
  // The result is ORed into the base: with a base whose low bits are clear, a result of 3 gives
  // the code base + 3; result bits that overlap the base's bits merge into it.
  if (result != 0)
    throw CProbeException(line, kExportFile, base | static_cast<uint32_t>(result), probe_err::Message(base));
}

// Assembles four bytes low byte first, so the bytes 78 56 34 12 (hex) give 0x12345678.
uint32_t Word(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// The log lines of the four kinds of export.
void EnterMemory(const char* name, int nDebugID, uint32_t nAddress, const uint8_t* pBuf, uint32_t nLen, int nType,
                 bool dump) {
  // When logging is off, no line is built or formatted.
  if (!LogOn()) return;
  LogLine line = LogLine::Enter(name);
  line.Dec("nDebugID", nDebugID).Hex("nAddress", nAddress).Ptr("pBuf", pBuf).Dec("nLen", nLen).Dec("nType", nType);
  // Writes pass dump true, so their data is logged before it is sent. Reads pass false, and
  // LeaveMemoryRead dumps their data afterwards.
  if (dump) line.Dump(pBuf, nLen);
  line.Write();
}

void LeaveMemoryRead(const char* name, uint32_t nRes, const uint8_t* pBuf, uint32_t nLen) {
  // The dump covers nLen bytes of pBuf whatever nRes says, so after a failed read it shows what
  // the buffer held.
  if (LogOn()) LogLine::Leave(name, nRes).Ptr("pBuf", pBuf).Dump(pBuf, nLen).WriteExit();
}

void LeaveMemoryWrite(const char* name, uint32_t nRes, bool logBuf, const uint8_t* pBuf) {
  if (!LogOn()) return;
  LogLine line = LogLine::Leave(name, nRes);
  // Only the raw write export asks for the buffer pointer on its exit line.
  if (logBuf) line.Ptr("pBuf", pBuf);
  line.WriteExit();
}

void EnterRegisterRead(const char* name, int nDebugID, const uint32_t* pReg, uint32_t nIndex) {
  // The value pReg points at is logged on entry, before the read, so the log shows it beside the
  // value logged on leaving.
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
  // The inverse of Word: 0x12345678 is stored as the bytes 78 56 34 12 (hex).
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

using RegisterReadImp = uint32_t (CDebugger::*)(const uint32_t&, uint32_t&);
using RegisterWriteImp = uint32_t (CDebugger::*)(const uint32_t&, const uint32_t&);

// A register read through the debugger reads into pReg itself: a failed probe read leaves 0
// there, a refusal what pReg held. `expression` names the call in the error-path record.
uint32_t DebuggerRegisterRead(const char* name, int line, const char* expression, RegisterReadImp imp, int nDebugID,
                              uint32_t* pReg, uint32_t nIndex) {
  EnterRegisterRead(name, nDebugID, pReg, nIndex);
  // When no debugger has this id, the result stays TC_NO_DEBUGGER, and the enter and leave lines
  // are still written.
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    uint32_t scratch = 0;
    // With a null pReg the read goes into a local, so the debugger is always handed a valid
    // reference.
    uint32_t& value = pReg ? *pReg : scratch;
    // debugger.get() yields the raw CDebugger, to which the pointer to member imp is applied.
    Guard<CDebugException>(nRes, line, name, expression, [&] { nRes = (debugger.get()->*imp)(nIndex, value); });
  }
  LeaveRegisterRead(name, nRes, pReg);
  return nRes;
}

uint32_t DebuggerRegisterWrite(const char* name, int line, const char* expression, RegisterWriteImp imp,
                               int nDebugID, uint32_t nReg, uint32_t nIndex) {
  EnterRegisterWrite(name, nDebugID, nReg, nIndex);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    // The write imps take the value first and the index second, in that order.
    Guard<CDebugException>(nRes, line, name, expression, [&] { nRes = (debugger.get()->*imp)(nReg, nIndex); });
  }
  LeaveRegisterWrite(name, nRes);
  return nRes;
}

// A register of `space` (1 core, 2 auxiliary) straight on the probe; a failure leaves pReg as it
// was.
uint32_t RawRegisterRead(const char* name, int line, uint32_t base, int space, int nDebugID, uint32_t* pReg,
                         uint32_t nIndex) {
  EnterRegisterRead(name, nDebugID, pReg, nIndex);
  // A failing read throws out of RawExchange before pReg is written, so pReg keeps what it held.
  uint8_t value[4] = {};
  int n = 0;
  // The register index is passed as the address and space selects the register file; each register
  // is four bytes.
  RawExchange(line, base, [&](void* h) { return QV_ReadMemory(h, nIndex, 4, space, value, &n); });
  if (pReg) *pReg = Word(value);
  // Result 0 is logged and returned, because every failure has already left by the exception.
  LeaveRegisterRead(name, 0, pReg);
  return 0;
}

uint32_t RawRegisterWrite(const char* name, int line, uint32_t base, int space, int nDebugID, uint32_t nReg,
                          uint32_t nIndex) {
  EnterRegisterWrite(name, nDebugID, nReg, nIndex);
  uint8_t value[4];
  // The value goes out low byte first, the order that Word reads it back in.
  PutWord(value, nReg);
  RawExchange(line, base, [&](void* h) { return QV_WriteMemory(h, nIndex, 4, space, value); });
  LeaveRegisterWrite(name, 0);
  return 0;
}

}  // namespace

// ---- Memory and registers through the debugger ----

TC_API uint32_t TK_STDCALL ReadMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  EnterMemory("ReadMemory", nDebugID, nAddress, pBuf, nLen, nType, false);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    // nType is passed on bit for bit as the space, so a negative type becomes a large unsigned
    // value.
    const uint32_t space = static_cast<uint32_t>(nType);
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->ReadMemoryImp(nAddress, pBuf, nLen, space));
  }
  LeaveMemoryRead("ReadMemory", nRes, pBuf, nLen);
  return nRes;
}

TC_API uint32_t TK_STDCALL WriteMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  // The data to be written is dumped in the entry line (dump is true).
  EnterMemory("WriteMemory", nDebugID, nAddress, pBuf, nLen, nType, true);
  uint32_t nRes = TC_NO_DEBUGGER;
  if (DebuggerUse debugger = FindDebugger(nDebugID)) {
    const uint32_t space = static_cast<uint32_t>(nType);
    TC_GUARD_RESULT(CDebugException, nRes, nRes, debugger->WriteMemoryImp(nAddress, pBuf, nLen, space));
  }
  // false: the buffer pointer is not logged on exit, unlike WriteMemory2.
  LeaveMemoryWrite("WriteMemory", nRes, false, pBuf);
  return nRes;
}

TC_API uint32_t TK_STDCALL ReadCoreRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  // The expression text names the call as it appears in the error-path record. It is not
  // evaluated.
  return DebuggerRegisterRead("ReadCoreRegisters", __LINE__, "pDebuger->ReadCoreRegistersImp(nIndex,*pReg)",
                              &CDebugger::ReadCoreRegistersImp, nDebugID, pReg, nIndex);
}

TC_API uint32_t TK_STDCALL ReadAuxiRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  return DebuggerRegisterRead("ReadAuxiRegisters", __LINE__, "pDebuger->ReadAuxiRegistersImp(nIndex,*pReg)",
                              &CDebugger::ReadAuxiRegistersImp, nDebugID, pReg, nIndex);
}

TC_API uint32_t TK_STDCALL ReadMADIRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  return DebuggerRegisterRead("ReadMADIRegisters", __LINE__, "pDebuger->ReadMADIRegistersImp(nIndex,*pReg)",
                              &CDebugger::ReadMADIRegistersImp, nDebugID, pReg, nIndex);
}

TC_API uint32_t TK_STDCALL WriteCoreRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return DebuggerRegisterWrite("WriteCoreRegisters", __LINE__, "pDebuger->WriteCoreRegistersImp(nReg,nIndex)",
                               &CDebugger::WriteCoreRegistersImp, nDebugID, nReg, nIndex);
}

TC_API uint32_t TK_STDCALL WriteAuxiRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return DebuggerRegisterWrite("WriteAuxiRegisters", __LINE__, "pDebuger->WriteAuxiRegistersImp(nReg,nIndex)",
                               &CDebugger::WriteAuxiRegistersImp, nDebugID, nReg, nIndex);
}

TC_API uint32_t TK_STDCALL WriteMADIRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return DebuggerRegisterWrite("WriteMADIRegisters", __LINE__, "pDebuger->WriteMADIRegistersImp(nReg,nIndex)",
                               &CDebugger::WriteMADIRegistersImp, nDebugID, nReg, nIndex);
}

// ---- Memory and registers straight on the probe (nDebugID is only logged) ----
// A probe failure leaves the export as CProbeException, with no exit line.

TC_API uint32_t TK_STDCALL ReadMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  EnterMemory("ReadMemory2", nDebugID, nAddress, pBuf, nLen, nType, false);
  int n = 0;
  // nType goes to the probe unchanged as the space argument, and pBuf receives nLen bytes.
  RawExchange(__LINE__, probe_err::kReadMemory,
              [&](void* h) { return QV_ReadMemory(h, nAddress, nLen, nType, pBuf, &n); });
  // Reached only when the probe call succeeded, so the result here is always 0.
  LeaveMemoryRead("ReadMemory2", 0, pBuf, nLen);
  return 0;
}

TC_API uint32_t TK_STDCALL WriteMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  EnterMemory("WriteMemory2", nDebugID, nAddress, pBuf, nLen, nType, true);
  RawExchange(__LINE__, probe_err::kWriteMemory,
              [&](void* h) { return QV_WriteMemory(h, nAddress, nLen, nType, pBuf); });
  // As in the read, only a successful write gets this far, with result 0 and the buffer pointer
  // logged.
  LeaveMemoryWrite("WriteMemory2", 0, true, pBuf);
  return 0;
}

TC_API uint32_t TK_STDCALL ReadCoreRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  // Space 1 selects the core registers on the probe.
  return RawRegisterRead("ReadCoreRegisters2", __LINE__, probe_err::kReadCoreReg, 1, nDebugID, pReg, nIndex);
}

TC_API uint32_t TK_STDCALL ReadAuxiRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  // Space 2 selects the auxiliary registers on the probe.
  return RawRegisterRead("ReadAuxiRegisters2", __LINE__, probe_err::kReadAuxReg, 2, nDebugID, pReg, nIndex);
}

TC_API uint32_t TK_STDCALL WriteCoreRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  // The value is written as four bytes to core register nIndex (space 1).
  return RawRegisterWrite("WriteCoreRegisters2", __LINE__, probe_err::kWriteCoreReg, 1, nDebugID, nReg, nIndex);
}

TC_API uint32_t TK_STDCALL WriteAuxiRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  // The value is written as four bytes to auxiliary register nIndex (space 2).
  return RawRegisterWrite("WriteAuxiRegisters2", __LINE__, probe_err::kWriteAuxReg, 2, nDebugID, nReg, nIndex);
}
