/*
 * Adapts JtagPod calls for one probe connection. Each call goes through Exchange under the
 * connection's recursive lock, and most methods turn a nonzero result into a CProbeException whose
 * code is the operation's base ORed with that result. Register access uses the memory calls with a
 * space number and four little-endian bytes. Sequences that must not be split by another thread's
 * exchange (the register run state, a breakpoint clear with its read-back, the cache flush) take
 * Hold first; Exchange can lock again inside because the lock is recursive.
 */
#include "UsbProbe.h"

#include "Breakpoint.h"
#include "jtagpod/jtagpod.h"
#include "HostMessages.h"
#include "symbase/BaseException.h"

namespace probe_err {

// The switch matches exact base codes only, so a code that already carries a result, such as
// 0x01003005, gives "None".
const char* Message(uint32_t base) {
  switch (base) {
    case kReadMemory: return "ER_PROBE_READMEMORY";
    case kWriteMemory: return "ER_PROBE_WRITEMEMORY";
    case kReadCoreReg: return "ER_PROBE_READCOREREG";
    case kWriteCoreReg: return "ER_PROBE_WRITECOREREG";
    case kReadAuxReg: return "ER_PROBE_READAUXIREG";
    case kWriteAuxReg: return "ER_PROBE_WRITEAUXIREG";
    case kExecute: return "ER_PROBE_EXCUTE";
    case kStep: return "ER_PROBE_STEP";
    case kStop: return "ER_PROBE_STOP";
    case kRunStatus: return "ER_PROBE_RUNSTATUS";
    case kReset: return "ER_PROBE_RESET";
    case kSetSoftBp: return "ER_PROBE_SETSOFTBP";
    case kClrSoftBp: return "ER_PROBE_CLRSOFTBP";
  }
  return "None";
}

void Throw(int line, uint32_t base, int result) {
  // The result fills the base's low bits: kReadMemory 0x01003000 with result 5 throws code
  // 0x01003005.
  throw CProbeException(line, "UsbProbe", base | static_cast<uint32_t>(result), Message(base));
}

}  // namespace probe_err

namespace {

// Little-endian: bytes 78 56 34 12 give 0x12345678; PutWord below writes the same order back.
uint32_t Word(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

void PutWord(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Space numbers handed to QV_ReadMemory and QV_WriteMemory: plain memory, core registers,
// auxiliary registers.
constexpr int kSpaceMemory = 0;
constexpr int kSpaceCore = 1;
constexpr int kSpaceAux = 2;
constexpr uint32_t kDcFlushing = 0x100;  // DC_CTRL bit 8

}  // namespace

CUsbProbe::CUsbProbe(void* hProbe) : m_link(std::make_shared<ProbeLink>(hProbe)) {}

// Adapters built on the same link share one lock, so their exchanges never overlap.
CUsbProbe::CUsbProbe(std::shared_ptr<ProbeLink> link) : m_link(std::move(link)) {}

void* CUsbProbe::Handle() const {
  std::lock_guard lock(m_link->exchange);
  return m_link->handle;
}

template <typename Call>
int CUsbProbe::Exchange(Call call) {
  // The lock covers this one call only; two Exchange calls can have another thread's exchange
  // between them unless the caller holds Hold.
  std::lock_guard lock(m_link->exchange);
  return call(m_link->handle);
}

void CUsbProbe::ProbeReadMemory(const uint32_t& addr, const uint32_t& len, uint32_t space, uint8_t* buf) {
  int n = 0;
  const int r = Exchange([&](void* h) { return QV_ReadMemory(h, addr, len, static_cast<int>(space), buf, &n); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kReadMemory, r);
}

void CUsbProbe::ProbeWriteMemory(const uint32_t& addr, const uint32_t& len, uint32_t space, const uint8_t* data) {
  const int r = Exchange([&](void* h) { return QV_WriteMemory(h, addr, len, static_cast<int>(space), data); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kWriteMemory, r);
}

void CUsbProbe::ProbeReadCoreRegister(const uint32_t& reg, uint32_t& value) {
  uint8_t b[4] = {};
  int n = 0;
  const int r = Exchange([&](void* h) { return QV_ReadMemory(h, reg, 4, kSpaceCore, b, &n); });
  // The value is zeroed before the throw, so a caller that catches the exception sees 0 rather
  // than an old value.
  if (r != 0) {
    value = 0;
    probe_err::Throw(__LINE__, probe_err::kReadCoreReg, r);
  }
  value = Word(b);
}

void CUsbProbe::ProbeReadCoreRegister(const uint32_t& reg, const uint32_t& len, uint8_t* buf) {
  int n = 0;
  const int r = Exchange([&](void* h) { return QV_ReadMemory(h, reg, len, kSpaceCore, buf, &n); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kReadCoreReg, r);
}

void CUsbProbe::ProbeWriteCoreRegister(const uint32_t& reg, const uint32_t& value) {
  uint8_t b[4];
  PutWord(b, value);
  const int r = Exchange([&](void* h) { return QV_WriteMemory(h, reg, 4, kSpaceCore, b); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kWriteCoreReg, r);
}

void CUsbProbe::ProbeReadAuxRegister(const uint32_t& reg, uint32_t& value) {
  uint8_t b[4] = {};
  int n = 0;
  const int r = Exchange([&](void* h) { return QV_ReadMemory(h, reg, 4, kSpaceAux, b, &n); });
  if (r != 0) {
    value = 0;
    probe_err::Throw(__LINE__, probe_err::kReadAuxReg, r);
  }
  value = Word(b);
}

void CUsbProbe::ProbeWriteAuxRegister(const uint32_t& reg, const uint32_t& value) {
  uint8_t b[4];
  PutWord(b, value);
  const int r = Exchange([&](void* h) { return QV_WriteMemory(h, reg, 4, kSpaceAux, b); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kWriteAuxReg, r);
}

void CUsbProbe::ProbeExecute() {
  const uint8_t zero[4] = {};
  const int r = Exchange([&](void* h) {
    // The invalidate's result is dropped and only QV_Excute's result is returned; both run under
    // one hold, so no other exchange falls between them.
    QV_WriteMemory(h, aux_reg::kIvic, 4, kSpaceAux, zero);
    return QV_Excute(h);
  });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kExecute, r);
}

void CUsbProbe::ProbeStep() {
  const int r = Exchange([&](void* h) { return QV_Step(h, 0); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kStep, r);
}

void CUsbProbe::ProbeStop() {
  const int r = Exchange([&](void* h) { return QV_Stop(h); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kStop, r);
}

void CUsbProbe::ProbeRunStatus(uint32_t& state) {
  int word = 0;
  const int r = Exchange([&](void* h) { return QV_RunState(h, &word); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kRunStatus, r);
  // Only the low byte counts: a word of 0x102 gives 2 (breakpoint), and a word of 0x07 gives 0xFF.
  const uint32_t low = static_cast<uint32_t>(word) & 0xFF;
  state = low <= kStateSelfHalted ? low : kStateUnknown;
}

void CUsbProbe::ProbeRunStatusByReg(uint32_t& state) {
  uint32_t debug = 0;
  uint32_t status = 0;
  // The hold keeps the two reads together. A failed read throws from ProbeReadAuxRegister, and the
  // unique_lock lets go as the exception leaves.
  const auto held = Hold();
  ProbeReadAuxRegister(aux_reg::kDebug, debug);
  ProbeReadAuxRegister(aux_reg::kStatus, status);
  state = kStateUnknown;
  if ((status & 1u) == 0) return;
  // The order decides overlaps: with STATUS 1 and DEBUG 0x20000004, bit 29 is tested first, so the
  // state is 2 although bit 2 is also set.
  if (debug & (1u << 29)) state = kStateBreakpoint;
  else if (debug & (1u << 2)) state = kStateStepped;
  else if (debug & (1u << 30)) state = kStateSelfHalted;
  else state = kStateHalted;
}

void CUsbProbe::ProbeReset(const uint8_t& mode) {
  const int r = Exchange([&](void* h) { return QV_Reset(h, mode); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kReset, r);
}

void CUsbProbe::ProbeSetSoftBp(CBaseBp& bp) {
  uint32_t saved = 0;
  const int r = Exchange([&](void* h) { return QV_SetSoftBP(h, 0, bp.m_nAddr, &saved); });
  if (r != 0) probe_err::Throw(__LINE__, probe_err::kSetSoftBp, r);
  // The replaced word is stored on bp only after the call succeeded.
  bp.SetSavedInst(saved);
}

void CUsbProbe::ProbeClrSoftBp(CBaseBp& bp) {
  const uint32_t saved = bp.GetSavedInst();
  const uint32_t address = bp.m_nAddr;
  uint8_t b[4] = {};
  {
    // The block ends before the comparison, so the warning below is raised with this lock already
    // let go.
    const auto held = Hold();
    const int r = Exchange([&](void* h) { return QV_ClrSoftBP(h, 0, address, saved); });
    if (r != 0) probe_err::Throw(__LINE__, probe_err::kClrSoftBp, r);
    // The read-back is checked before it is compared: a word that was not read proves nothing.
    int n = 0;
    const int read = Exchange([&](void* h) { return QV_ReadMemory(h, BpHalfword(address), 4, kSpaceMemory, b, &n); });
    if (read != 0) probe_err::Throw(__LINE__, probe_err::kReadMemory, read);
  }
  // Only the low halfwords are compared: a saved 0x1234ABCD and a read-back 0x0000ABCD match.
  if ((Word(b) & 0xFFFF) != (saved & 0xFFFF)) {
    tc::RaiseMessage(
        {"ER_PROBE_CLRSOFTBP\r\n\r\nPlease check your code. This error may be caused by the overflow area code.",
         "[System] KTIDE DEBUG ERROR", platform::Buttons::Ok});
    // This code is the bare base, with no JtagPod result ORed in.
    throw CProbeException(__LINE__, "UsbProbe", probe_err::kClrSoftBp, probe_err::Message(probe_err::kClrSoftBp));
  }
  // Reached only when the check passed; any failure above leaves the saved word on bp.
  bp.SetSavedInst(0);
}

void CUsbProbe::ProbeFlushDCache() {
  // Other series return without any exchange.
  if (nType != 600 && nType != 3000 && nType != 3008) return;
  const auto held = Hold();
  uint8_t b[4] = {};
  int n = 0;
  // The lambda returns 0, so a failed read is not seen; b then stays zero, and zero is what gets
  // restored at the end.
  Exchange([&](void* h) {
    QV_ReadMemory(h, aux_reg::kDcCtrl, 4, kSpaceAux, b, &n);
    return 0;
  });
  // DC_CTRL is saved here because the write below overwrites it; it is put back after the wait.
  const uint32_t old = Word(b);
  uint8_t word[4];
  PutWord(word, 0xC2);
  Exchange([&](void* h) { return QV_WriteMemory(h, aux_reg::kDcCtrl, 4, kSpaceAux, word); });
  PutWord(word, 1);
  Exchange([&](void* h) { return QV_WriteMemory(h, aux_reg::kDcFlsh, 4, kSpaceAux, word); });
  // The flush is done when bit 8 reads clear; a probe that stops answering, or never clears
  // it, ends the wait.
  for (int poll = 0; poll < kFlushPolls; ++poll) {
    const int r = Exchange([&](void* h) { return QV_ReadMemory(h, aux_reg::kDcCtrl, 4, kSpaceAux, b, &n); });
    // The wait ends on a failed read, on bit 8 clear (after one read if the flush is already
    // done), or after kFlushPolls reads.
    if (r != 0 || (Word(b) & kDcFlushing) == 0) break;
  }
  // The old DC_CTRL is restored whatever ended the wait.
  PutWord(word, old);
  Exchange([&](void* h) { return QV_WriteMemory(h, aux_reg::kDcCtrl, 4, kSpaceAux, word); });
}
