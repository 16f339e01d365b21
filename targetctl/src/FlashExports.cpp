// BurnData and JClear: program or clear a chip's flash through the on-target loader, on a probe
// connection of their own. One burn runs at a time in the process, and none while a debug
// connection holds the probe; a connection opened meanwhile (ConnectDebug, the raw-probe calls)
// waits for the burn to end. These exports write no log lines.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "Exports.h"
#include "FlashLoader.h"
#include "jtagpod/jtagpod.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

using namespace tc;

namespace {

std::mutex g_burnLock;

// BurnData's codes.
constexpr uint32_t kBurnNoProbe = 1;
constexpr uint32_t kBurnProbeFailed = 2;
constexpr uint32_t kBurnNullPath = 3;
constexpr uint32_t kBurnLoaderFailed = 4;
constexpr uint32_t kBurnProgramFailed = 5;
// JClear's code for no probe.
constexpr uint32_t kClearNoProbe = 0x1000001;

// Probe 0 opened for one export call, unless a debug connection holds it; closed at the end. The
// connection lock is held all the while, so that no connection is opened beside it.
class OwnProbe {
 public:
  OwnProbe() : connecting_(Reg().connecting) {
    {
      Registry& reg = Reg();
      std::lock_guard lock(reg.lock);
      if (reg.connection) return;
    }
    void* h = nullptr;
    if (QV_OpenUsb(0, &h) == 0) handle_ = h;
  }
  ~OwnProbe() {
    if (handle_) QV_CloseUsb(handle_);
  }
  OwnProbe(const OwnProbe&) = delete;
  OwnProbe& operator=(const OwnProbe&) = delete;
  void* handle() const { return handle_; }

 private:
  std::lock_guard<std::mutex> connecting_;
  void* handle_ = nullptr;
};

// The loader's project and breakpoint, then the target halted and reset on an adapter of series
// 600 whose series becomes nType. The probe's failure passes as CProbeException.
bool PrepareLoader(const std::string& loaderPath, CUsbProbe& probe, int nType, LoaderProgram& loader) {
  if (!OpenLoaderProgram(loaderPath, loader)) return false;
  probe.ProbeStop();
  probe.ProbeReset(0);
  probe.nType = static_cast<uint32_t>(nType);
  return true;
}

}  // namespace

TC_API uint32_t TK_STDCALL BurnData(char* pElfPath, int nType, int bRun) {
  if (!pElfPath) return kBurnNullPath;
  std::lock_guard burn(g_burnLock);
  g_nLoaderRun = 0;
  OwnProbe own;
  if (!own.handle()) return kBurnNoProbe;
  const std::string loaderPath = MakeLoaderPath(nType);
  // A loader named by the host may be a pipe or a device: it is refused, never waited on.
  const int loaderFile = platform::open_regular_file(loaderPath);
  if (loaderFile < 0) return kBurnLoaderFailed;
  ::close(loaderFile);

  CUsbProbe probe(own.handle());
  LoaderProgram loader;
  try {
    // A loader that is no usable program counts as a loader that could not be written.
    if (!PrepareLoader(loaderPath, probe, nType, loader)) return kBurnLoaderFailed;
  } catch (const CProbeException&) {
    return kBurnProbeFailed;
  } catch (const CBaseException&) {
    return kBurnLoaderFailed;
  } catch (const std::bad_alloc&) {
    return kBurnLoaderFailed;
  }
  const uint32_t series = static_cast<uint32_t>(nType);
  if (ProgramElfByLoader(loaderPath.c_str(), probe, loader.entry, loader.breakpoint, series, kPlanSegments) != 0)
    return kBurnLoaderFailed;
  if (ProgramElfByLoader(pElfPath, probe, loader.entry, loader.breakpoint, series, kPlanWithHead) != 0)
    return kBurnProgramFailed;
  if (bRun) {
    // The program runs from address 0, where the boot code finds the head record.
    try {
      probe.ProbeWriteAuxRegister(aux_reg::kPc, 0);
      std::this_thread::yield();
      probe.ProbeFlushDCache();
      probe.ProbeExecute();
    } catch (const CProbeException&) {
      return kBurnProbeFailed;
    }
  }
  return 0;
}

TC_API uint32_t TK_STDCALL JClear(int nType) {
  std::lock_guard burn(g_burnLock);
  g_nLoaderRun = 0;
  OwnProbe own;
  if (!own.handle()) return kClearNoProbe;
  const std::string loaderPath = MakeLoaderPath(nType);
  uint32_t result = 0;
  {
    CUsbProbe probe(own.handle());
    LoaderProgram loader;
    try {
      if (!PrepareLoader(loaderPath, probe, nType, loader)) result = kPlanBadFile;
    } catch (const CProbeException& e) {
      result = e.GetErrCode();  // halting or resetting the target failed: the adapter's code
    } catch (const CBaseException&) {
      result = kPlanBadFile;  // the loader cannot be opened or parsed
    } catch (const std::bad_alloc&) {
      result = TC_OUT_OF_MEMORY;
    }
    const uint32_t series = static_cast<uint32_t>(nType);
    if (result == 0)
      result = ProgramElfByLoader(loaderPath.c_str(), probe, loader.entry, loader.breakpoint, series, kPlanSegments);
    if (result == 0) result = ProgramElfByLoader(nullptr, probe, loader.entry, loader.breakpoint, series, kPlanClear);
  }
  std::remove(platform::replace_extension(loaderPath, ".Dbg").c_str());
  return result;
}
