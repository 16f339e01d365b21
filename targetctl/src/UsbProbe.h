// The probe adapter: one thin method per JtagPod call, each turning a failed call into a
// CProbeException with the code of its operation (base code | JtagPod's result), plus the run
// state read from auxiliary registers, the read-back check after clearing a software breakpoint
// and the data-cache flush.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class CBaseBp;

// One probe connection: the JtagPod handle and the one lock every exchange on it is made under,
// whoever makes it (the debuggers' adapters on host and worker threads, the raw-probe calls,
// CloseDevice). The lock may be taken again by the thread that holds it, so that a sequence of
// exchanges that belong together (a clear and its read-back) is held as one. Closing the
// connection waits for an exchange in progress and leaves a null handle, which JtagPod answers
// with its null-handle result.
struct ProbeLink {
  explicit ProbeLink(void* h) : handle(h) {}
  std::recursive_mutex exchange;
  void* handle;
};

// Probe failure codes (family 0x01) and their messages.
namespace probe_err {
inline constexpr uint32_t kReadMemory = 0x01003000;
inline constexpr uint32_t kWriteMemory = 0x01004000;
inline constexpr uint32_t kReadCoreReg = 0x01005000;
inline constexpr uint32_t kWriteCoreReg = 0x01006000;
inline constexpr uint32_t kReadAuxReg = 0x01007000;
inline constexpr uint32_t kWriteAuxReg = 0x01008000;
inline constexpr uint32_t kExecute = 0x0100B000;
inline constexpr uint32_t kStep = 0x0100C000;
inline constexpr uint32_t kStop = 0x0100D000;
inline constexpr uint32_t kRunStatus = 0x0100E000;
inline constexpr uint32_t kReset = 0x0100F000;
inline constexpr uint32_t kSetSoftBp = 0x01010000;
inline constexpr uint32_t kClrSoftBp = 0x01011000;
// The message of a base code ("ER_PROBE_READMEMORY", ...).
const char* Message(uint32_t base);
// Throws CProbeException(line, "UsbProbe", base | result, Message(base)).
[[noreturn]] void Throw(int line, uint32_t base, int result);
}  // namespace probe_err

// Auxiliary registers the adapter and the debugger touch.
namespace aux_reg {
inline constexpr uint32_t kStatus = 0x0;
inline constexpr uint32_t kDebug = 0x5;
inline constexpr uint32_t kPc = 0x6;
inline constexpr uint32_t kIvic = 0x10;
inline constexpr uint32_t kDcCtrl = 0x48;
inline constexpr uint32_t kDcFlsh = 0x4B;
}  // namespace aux_reg

// Run states as the adapter gives them.
inline constexpr uint32_t kStateRunning = 0;
inline constexpr uint32_t kStateHalted = 1;
inline constexpr uint32_t kStateBreakpoint = 2;
inline constexpr uint32_t kStateStepped = 3;
inline constexpr uint32_t kStateSelfHalted = 4;
inline constexpr uint32_t kStateUnknown = 0xFF;

class CUsbProbe {
 public:
  // An adapter on its own connection to the handle (not owned: never closed by the adapter).
  explicit CUsbProbe(void* hProbe);
  // An adapter on a shared connection.
  explicit CUsbProbe(std::shared_ptr<ProbeLink> link);

  // The connection's JtagPod handle (m_hProbe): null once the connection is closed.
  void* Handle() const;
  const std::shared_ptr<ProbeLink>& Link() const { return m_link; }
  // Holds the connection's lock: the exchanges made by this thread until the lock is let go
  // follow each other with no other thread's exchange between them.
  std::unique_lock<std::recursive_mutex> Hold() const { return std::unique_lock(m_link->exchange); }

  // Chip series (100, 500, 600, 700, 3000, 3008); only ProbeFlushDCache reads it.
  uint32_t nType = 600;

  void ProbeReadMemory(const uint32_t& addr, const uint32_t& len, uint32_t space, uint8_t* buf);
  void ProbeWriteMemory(const uint32_t& addr, const uint32_t& len, uint32_t space, const uint8_t* data);
  // The value is 0 when the read fails.
  void ProbeReadCoreRegister(const uint32_t& reg, uint32_t& value);
  // A run of bytes of the core-register space from register reg on.
  void ProbeReadCoreRegister(const uint32_t& reg, const uint32_t& len, uint8_t* buf);
  void ProbeWriteCoreRegister(const uint32_t& reg, const uint32_t& value);
  // The value is 0 when the read fails.
  void ProbeReadAuxRegister(const uint32_t& reg, uint32_t& value);
  void ProbeWriteAuxRegister(const uint32_t& reg, const uint32_t& value);
  // Invalidates the instruction cache (result not looked at), then runs.
  void ProbeExecute();
  void ProbeStep();
  void ProbeStop();
  // The lowest byte of the probe's state word when it is 0 to 4, else 0xFF.
  void ProbeRunStatus(uint32_t& state);
  // From DEBUG and STATUS, read under one hold of the lock: 0xFF while STATUS bit 0 (halted) is clear, else 2 (DEBUG bit 29),
  // 3 (bit 2), 4 (bit 30) or 1, tested in that order.
  void ProbeRunStatusByReg(uint32_t& state);
  void ProbeReset(const uint8_t& mode);
  // Sets a software breakpoint at bp's address and keeps the replaced word in bp.
  void ProbeSetSoftBp(CBaseBp& bp);
  // Puts bp's saved word back and reads the address back, both under one hold of the lock: a
  // failed read throws the memory-read code; low halfwords that differ raise the warning (shown
  // once the thread holds no lock of the library: HostMessages.h) and throw 0x01011000.
  void ProbeClrSoftBp(CBaseBp& bp);
  // Series 600, 3000 and 3008 only: flushes the data cache and waits for DC_CTRL bit 8 to clear,
  // at most kFlushPolls reads and not past a failed read, the whole sequence under one hold of
  // the lock. Never throws.
  void ProbeFlushDCache();

  static constexpr int kFlushPolls = 1000;

 private:
  // One JtagPod call under the connection's lock.
  template <typename Call>
  int Exchange(Call call);

  std::shared_ptr<ProbeLink> m_link;
};
