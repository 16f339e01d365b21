// The debugger's program download: the phases the project's download calls back, the program's
// flash parts block by block through the flash loader, its RAM parts straight through the probe.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "ChipSettings.h"
#include "Debugger.h"
#include "Frame.h"
#include "SectionSelection.h"
#include "platform/clock.h"
#include "symbase/ErrorCodes.h"

using namespace tc;

namespace {

constexpr int kStepLoader = 0;
constexpr int kStepProgram = 1;
constexpr int kStepSdram = 2;
constexpr uint32_t kSdramSettleMs = 1000;
constexpr uint32_t kOnlySelected = 1;  // bit 0 of the selection file's value

// Step 1, and any step but the loader's and the SDRAM set-up's, writes the program: the last phase
// of a download.
bool WritesTheProgram(int step) { return step != kStepLoader && step != kStepSdram; }

// What one phase writes: flash pieces through the loader, then RAM pieces through the probe. A
// piece's bytes are read when they are sent, from the file the phase opened.
struct Piece {
  ImageSegment where;
  bool flash;     // through the loader
  bool reported;  // counts towards the progress
};

// One log line, formatted, when logging is on.
__attribute__((format(printf, 1, 2))) void LogFormat(const char* format, ...) {
  if (!LogOn()) return;
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteLogLine(text);
}

// The selected records of the selection file beside the program, applied to the program's own
// section list, when the file reads and asks for "download only the selected sections"; false
// otherwise.
bool SelectedRecords(const ProgramFile& program, std::vector<_NameSections>& selected) {
  std::vector<uint8_t> file;
  std::vector<_NameSections> records;
  uint32_t value = 0;
  if (ReadSelectionFile(program.Path(), file) != 0 || ApplySelection(file, &program, records, value) != 0 ||
      !(value & kOnlySelected))
    return false;
  selected.clear();
  for (const _NameSections& r : records)
    if (r.valid) selected.push_back(r);
  return true;
}

// Reports progress; a failure of the host's callback leaves as the ELF family's progress code.
void Report(PFN_UPDATER fnUpdate, uint64_t done, uint64_t total) {
  if (!fnUpdate) return;
  const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const auto percent = static_cast<uint32_t>(share * 100.0);
  try {
    fnUpdate(percent, static_cast<uint32_t>(total), "Downloading", 11);
  } catch (...) {
    throw CElfException(__LINE__, "DebuggerDownload", symerr::kProgressFailed.code, symerr::kProgressFailed.message);
  }
}

}  // namespace

bool CDebugger::DownloadCode(PFN_UPDATER fnUpdate, void* pParam, uint32_t nType, int step) {
  CDebugger& debugger = *static_cast<CDebugger*>(pParam);
  // The download ends with its program phase, or with a phase that fails (the project's download
  // calls no phase after it): its program is let go then.
  bool done = false;
  struct EndOfDownload {
    CDebugger& debugger;
    const bool& done;
    bool last;
    ~EndOfDownload() {
      if (!done || last) debugger.m_downloadProgram.reset();
    }
  } end{debugger, done, WritesTheProgram(step)};
  // Memory exhausted fails the phase like any other failure of its own.
  try {
    done = debugger.DownloadPhase(fnUpdate, nType, step);
  } catch (const std::bad_alloc&) {
    done = false;
  }
  return done;
}

bool CDebugger::DownloadPhase(PFN_UPDATER fnUpdate, uint32_t nType, int step) {
  // A disconnect ends the download: no phase after it. A Stop of the run call the download is part
  // of lets no program run on the target after it (the loader's commands, the SDRAM set-up).
  if (Disconnecting()) return false;
  const LoaderSeries series = SeriesOf(nType);
  const std::string program = m_pProject ? m_pProject->GetFileName() : std::string();
  if (step == kStepSdram) {
    // The first phase of the download that reads the program: its opening serves the program
    // phase too, so the SDRAM set-up is run for the version that is written.
    m_downloadProgram = std::make_unique<const ProgramFile>(program);
    if (!HasSdramSection(*m_downloadProgram)) return true;
  }

  const std::string sdramPath = MakeLoaderPathEx(static_cast<int>(nType), true);
  const std::string flashLoaderPath = MakeLoaderPathEx(static_cast<int>(nType), false);
  CElfMngr sdram(sdramPath, ELF_MODE_BINARY);
  LoaderProgram loader;
  if (!OpenLoaderProgram(flashLoaderPath, loader)) return false;
  if (TestConnectionImp() != 0) return false;

  // What the phase writes: a loader, opened here, or the program, from the download's opening.
  std::unique_ptr<const ProgramFile> loaderFile;
  if (!WritesTheProgram(step)) {
    loaderFile = std::make_unique<const ProgramFile>(step == kStepLoader ? flashLoaderPath : sdramPath);
  } else if (!m_downloadProgram) {
    m_downloadProgram = std::make_unique<const ProgramFile>(program);
  }
  const ProgramFile& file = loaderFile ? *loaderFile : *m_downloadProgram;
  ProgramImage image;
  if (!ReadProgramImage(file, image)) return false;

  // What the phase writes, in order: selected records (selection mode) or counted segments.
  std::vector<Piece> pieces;
  std::vector<_NameSections> selected;
  if (step != kStepLoader && SelectedRecords(file, selected)) {
    for (const _NameSections& r : selected) {
      const ImageSegment where{r.addr, r.offset, r.size, r.size};
      std::vector<uint8_t> last;
      // Refused before anything is sent: a record that does not fit its memory or its file.
      if (!FitsItsMemory(r.addr, r.size) || (r.size && !ReadSegmentBytes(file, where, r.size - 1, 1, last)))
        return false;
      pieces.push_back({where, true, true});
    }
    for (const ImageSegment& s : image.segments)
      if (!IsFlashAddress(s.vaddr)) pieces.push_back({s, false, false});
  } else {
    for (const ImageSegment& s : image.segments) pieces.push_back({s, IsFlashAddress(s.vaddr), true});
  }
  uint64_t total = 0;
  uint32_t low = 0xFFFFFFFF, high = 0;
  for (const Piece& p : pieces) {
    if (p.reported) total += p.where.memsz;
    if (!p.flash) continue;
    low = std::min(low, p.where.vaddr);
    high = std::max(high, p.where.vaddr + p.where.memsz);
  }

  // Flash pieces block by block; only the phase's very first block carries the erase range.
  // Each counted piece reports once, RAM segments too although they are written afterwards.
  bool firstBlock = true;
  uint64_t done = 0;
  std::vector<uint8_t> bytes;
  for (const Piece& p : pieces) {
    const uint32_t size = p.flash ? p.where.memsz : 0;
    for (uint32_t pos = 0; pos < size; pos += series.block) {
      const uint32_t length = std::min(series.block, size - pos);
      if (!ReadSegmentBytes(file, p.where, pos, length, bytes)) return false;
      const BlockCmd block{bytes.data(), length, p.where.vaddr + pos, firstBlock ? low : 0, firstBlock ? high : 0};
      firstBlock = false;
      if (!xDownloadFlash(block, loader.entry, loader.breakpoint, nType)) return false;
    }
    if (!p.reported) continue;
    done += p.where.memsz;
    if (step != kStepProgram) continue;
    {
      // The host's code: a disconnect does not wait for this call while it is there, and the
      // phase ends when the callback returns into a disconnected debugger.
      HostCode host(*this);
      Report(fnUpdate, done, total);
    }
    if (Disconnecting()) return false;
  }

  try {
    for (const Piece& p : pieces) {
      if (p.flash || p.where.memsz == 0) continue;
      if (!ReadSegmentBytes(file, p.where, 0, p.where.memsz, bytes)) return false;
      m_usbProbe.ProbeWriteMemory(p.where.vaddr, p.where.memsz, 0, bytes.data());
      m_usbProbe.ProbeFlushDCache();
    }
    if (step == kStepSdram) {
      if (StopForCall()) return false;
      const CElfHeader* header = sdram.GetElfHeader();
      m_usbProbe.ProbeWriteAuxRegister(aux_reg::kPc, header ? header->GetEntry() : 0);
      std::this_thread::yield();
      m_usbProbe.ProbeFlushDCache();
      m_usbProbe.ProbeExecute();
      platform::sleep_ms(kSdramSettleMs);
      // Stopped meanwhile: the set-up program is halted where it is, and the download ends.
      if (StopForCall()) {
        m_usbProbe.ProbeStop();
        return false;
      }
    }
  } catch (const CProbeException&) {
    return false;
  }
  return true;
}

bool CDebugger::xDownloadFlash(const BlockCmd& block, uint32_t entry, uint32_t breakpoint, uint32_t nType) {
  const LoaderSeries series = SeriesOf(nType);
  const bool done = DownFlash(block, breakpoint, entry, series.mailbox, series.buffer);
  if (LogOn()) WriteLogLine(std::string("【xDownloadFlash】: bRet = ") + (done ? "True" : "False"));
  return done;
}

bool CDebugger::DownFlash(const BlockCmd& block, uint32_t breakpoint, uint32_t entry, uint32_t mailbox,
                          uint32_t buffer) {
  // A Stop given before this block's command starts the loader no more.
  if (StopForCall()) return false;
  CSoftBp bp(breakpoint);
  bp.m_bEnable = true;
  LogFormat("【DownFlash】: nStartAddr=0x%08x, nLen=0x%08x; nLow=0x%08x,nHigh=0x%08x", block.nStartAddr, block.nLen,
           block.nLow, block.nHigh);
  // A time-out flag left from an earlier run is not this command's.
  m_bTimeout = false;
  bool done = false;
  if (StartLoaderCommand(m_usbProbe, bp, block, entry, mailbox, buffer, [this] { SetRunState(kStateUnknown); }) == 0) {
    platform::ManualResetEvent& event = RunEvent(m_hWriteEvent);
    event.reset();
    bool probeFailed = false;
    CUsbProbe poller = m_usbProbe;
    // WaitWrite: polls back to back and honours the process-wide requests.
    const bool signalled = WaitForLoader(event, kLoaderWaitMs, [&] {
      if (m_bTimeout.exchange(false)) return false;
      if (Disconnecting()) return false;
      try {
        uint32_t state = kStateRunning;
        poller.ProbeRunStatus(state);
        SetRunState(state);
        if (StopForCall()) poller.ProbeStop();
        if (state == kStateRunning) return true;
      } catch (const CProbeException& e) {
        m_nErrCode = e.GetErrCode();
        probeFailed = true;
      }
      event.set();
      return false;
    });
    if (signalled && !probeFailed && !Disconnecting()) {
      try {
        const uint32_t nRes = ReadLoaderStatus(m_usbProbe, mailbox);
        LogFormat("【DownFlash】: nRes=0x%x,", nRes);
        done = nRes == kLoaderOk;
      } catch (const CProbeException&) {
      }
    }
  }
  bp.Clear(m_usbProbe);
  return done;
}
