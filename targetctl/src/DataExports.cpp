// Memory and registers. Not built yet: each returns TC_NOT_BUILT through the frame with its log
// lines, writing no output.
#include "Exports.h"

using namespace tc;

namespace {

uint32_t MemoryRead(const char* name, int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  if (LogOn())
    LogLine::Enter(name)
        .Dec("nDebugID", nDebugID)
        .Hex("nAddress", nAddress)
        .Ptr("pBuf", pBuf)
        .Dec("nLen", nLen)
        .Dec("nType", nType)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).Ptr("pBuf", pBuf).Dump(pBuf, nLen).WriteExit();
  return nRes;
}

uint32_t MemoryWrite(const char* name, bool logBuf, int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen,
                     int nType) {
  if (LogOn())
    LogLine::Enter(name)
        .Dec("nDebugID", nDebugID)
        .Hex("nAddress", nAddress)
        .Ptr("pBuf", pBuf)
        .Dec("nLen", nLen)
        .Dec("nType", nType)
        .Dump(pBuf, nLen)
        .Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) {
    LogLine line = LogLine::Leave(name, nRes);
    if (logBuf) line.Ptr("pBuf", pBuf);
    line.WriteExit();
  }
  return nRes;
}

uint32_t RegisterRead(const char* name, int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).HexAt("*pReg", pReg).Dec("nIndex", nIndex).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).HexAt("*pReg", pReg).WriteExit();
  return nRes;
}

uint32_t RegisterWrite(const char* name, int nDebugID, uint32_t nReg, uint32_t nIndex) {
  if (LogOn()) LogLine::Enter(name).Dec("nDebugID", nDebugID).Hex("nReg", nReg).Dec("nIndex", nIndex).Write();
  const uint32_t nRes = TC_NOT_BUILT;
  if (LogOn()) LogLine::Leave(name, nRes).WriteExit();
  return nRes;
}

}  // namespace

// ---- Memory and registers ----

TC_API uint32_t TK_STDCALL ReadMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  return MemoryRead("ReadMemory", nDebugID, nAddress, pBuf, nLen, nType);
}
TC_API uint32_t TK_STDCALL ReadMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  return MemoryRead("ReadMemory2", nDebugID, nAddress, pBuf, nLen, nType);
}
TC_API uint32_t TK_STDCALL WriteMemory(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  return MemoryWrite("WriteMemory", false, nDebugID, nAddress, pBuf, nLen, nType);
}
TC_API uint32_t TK_STDCALL WriteMemory2(int nDebugID, uint32_t nAddress, uint8_t* pBuf, uint32_t nLen, int nType) {
  return MemoryWrite("WriteMemory2", true, nDebugID, nAddress, pBuf, nLen, nType);
}
TC_API uint32_t TK_STDCALL ReadCoreRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  return RegisterRead("ReadCoreRegisters", nDebugID, pReg, nIndex);
}
TC_API uint32_t TK_STDCALL ReadAuxiRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  return RegisterRead("ReadAuxiRegisters", nDebugID, pReg, nIndex);
}
TC_API uint32_t TK_STDCALL ReadMADIRegisters(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  return RegisterRead("ReadMADIRegisters", nDebugID, pReg, nIndex);
}
TC_API uint32_t TK_STDCALL ReadCoreRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  return RegisterRead("ReadCoreRegisters2", nDebugID, pReg, nIndex);
}
TC_API uint32_t TK_STDCALL ReadAuxiRegisters2(int nDebugID, uint32_t* pReg, uint32_t nIndex) {
  return RegisterRead("ReadAuxiRegisters2", nDebugID, pReg, nIndex);
}
TC_API uint32_t TK_STDCALL WriteCoreRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return RegisterWrite("WriteCoreRegisters", nDebugID, nReg, nIndex);
}
TC_API uint32_t TK_STDCALL WriteAuxiRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return RegisterWrite("WriteAuxiRegisters", nDebugID, nReg, nIndex);
}
TC_API uint32_t TK_STDCALL WriteMADIRegisters(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return RegisterWrite("WriteMADIRegisters", nDebugID, nReg, nIndex);
}
TC_API uint32_t TK_STDCALL WriteCoreRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return RegisterWrite("WriteCoreRegisters2", nDebugID, nReg, nIndex);
}
TC_API uint32_t TK_STDCALL WriteAuxiRegisters2(int nDebugID, uint32_t nReg, uint32_t nIndex) {
  return RegisterWrite("WriteAuxiRegisters2", nDebugID, nReg, nIndex);
}
