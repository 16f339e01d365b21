/*
 * Drives the on-target flash loader: it turns an ELF program into a plan of downloadable segments,
 * then sends each flash block as one loader command, and copies RAM segments directly.
 * ProgramElfByLoader calls SendProgram, which reads the plan with ReadProgramImage, optionally
 * sends a head command, sends the flash blocks through RunLoaderCmdByType and writes RAM segments
 * with the probe. RunLoaderCmd runs StartLoaderCommand, then WaitForLoader, then ReadLoaderStatus,
 * and always clears the breakpoint at the end. g_nLoaderRun is shared across runs and tags each
 * failure with its run count.
 */
#include "FlashLoader.h"

#include <algorithm>
#include <thread>

#include "ChipSettings.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "qm_elf_mngr.h"
#include "symbase/BaseException.h"
#include "targetctl/TargetCtl.h"

namespace tc {

// Each run adds 0x10000 and a failure adds its step number to the low bits: from 0, a third run
// failing at step 6 returns 0x30006.
uint32_t g_nLoaderRun = 0;

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kForeignFlags = 0xFFF00000;  // p_flags bits 20-31: not downloaded
constexpr uint32_t kDebugLoaderBit = 0x1000000;  // DEBUG bit 24, set before the loader starts
constexpr uint32_t kHeadAddress = 0x80000000;
constexpr uint32_t kHeadMagic = 0x12345678;
constexpr uint32_t kHeadMagic2 = 0x23456789;
constexpr uint32_t kErased = 0xFFFFFFFF;

// Run codes: the step that failed, added to g_nLoaderRun.
constexpr uint32_t kStepReadStatus = 8;
constexpr uint32_t kStepNoStatus = 9;
constexpr uint32_t kStepTimeout = 0xC;

// Appends v little-endian, so 0x12345678 becomes 78 56 34 12; Word below reads such bytes back
// into the same value.
void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Word(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Writes one 32-bit little-endian word into target memory through the probe.
void WriteWord(CUsbProbe& probe, uint32_t address, uint32_t value) {
  std::vector<uint8_t> b;
  PutWord(b, value);
  probe.ProbeWriteMemory(address, 4, 0, b.data());
}

}  // namespace

// Series 100, 500 and 700 use the small block and a 20-byte head; any other number takes series
// 600's mailbox, the large block and an 8-byte head.
LoaderSeries SeriesOf(uint32_t nType) {
  switch (nType) {
    case 100: return {LOADER_MAILBOX_100, LOADER_MAILBOX_100 + LOADER_BUFFER_OFFSET, LOADER_BLOCK_SMALL, 20};
    case 500: return {LOADER_MAILBOX_500, LOADER_MAILBOX_500 + LOADER_BUFFER_OFFSET, LOADER_BLOCK_SMALL, 20};
    case 700: return {LOADER_MAILBOX_700, LOADER_MAILBOX_700 + LOADER_BUFFER_OFFSET, LOADER_BLOCK_SMALL, 20};
    default: return {LOADER_MAILBOX_600, LOADER_MAILBOX_600 + LOADER_BUFFER_OFFSET, LOADER_BLOCK_LARGE, 8};
  }
}

std::string MakeLoaderPath(int nType) { return platform::host_folder() + "WriteSF" + std::to_string(nType) + ".elf"; }

std::string MakeLoaderPathEx(int nType, bool bSdram) {
  if (!bSdram) return MakeLoaderPath(nType);
  // An explicitly configured SDRAM set-up loader takes precedence over the one in the host folder.
  if (std::string(g_szInitSdram) != "<Default>") return g_szInitSdram;
  return platform::host_folder() + "QV08_Init_Sdram_RWN.elf";
}

bool IsFlashAddress(uint32_t address) { return InRegion(address, g_nFlashBase); }

bool FitsItsMemory(uint32_t address, uint32_t size) {
  if (size == 0) return true;
  // The sum is done in 64 bits so a wrap is caught: 0xFFFFFFF0 with size 0x20 gives 0x10000000F
  // and fails, and 0x80FFFFF0 with size 0x20 ends in 0x81 and fails as well.
  const uint64_t last = static_cast<uint64_t>(address) + size - 1;
  return last <= 0xFFFFFFFFu && (last >> 24) == (address >> 24);
}

bool ReadSegmentBytes(const ProgramFile& file, const ImageSegment& segment, uint32_t from, uint32_t n,
                      std::vector<uint8_t>& bytes) {
  // Only the part below filesz comes from the file: with filesz 100, from 64 and n 64, fileEnd is
  // 100, so 36 bytes are read and the last 28 stay zero; when from is at or past filesz, the
  // result is all zeros.
  const uint32_t fileEnd = std::min<uint64_t>(segment.filesz, static_cast<uint64_t>(from) + n);
  const uint32_t fromFile = from < fileEnd ? fileEnd - from : 0;
  bytes.assign(n, 0);
  if (fromFile == 0) return true;
  return file.Read(static_cast<uint64_t>(segment.offset) + from, bytes.data(), fromFile);
}

bool ReadProgramImage(const ProgramFile& file, ProgramImage& image) {
  if (!file.IsElf()) return false;
  image = {};
  image.entry = file.Header().e_entry;
  uint64_t flashBytes = 0;
  for (const elfexport::Elf32_Phdr& p : file.Segments()) {
    // Only PT_LOAD headers with none of bits 20-31 set in p_flags are counted; every other header
    // is skipped silently.
    if (p.p_type != kPtLoad || (p.p_flags & kForeignFlags)) continue;
    // Refused before anything is read or sent: bytes that would not fit their buffer or memory,
    // or that the file does not hold.
    if (p.p_filesz > p.p_memsz || !FitsItsMemory(p.p_vaddr, p.p_memsz) || !file.Holds(p.p_offset, p.p_filesz))
      return false;
    // The sum is kept in 64 bits so that many large segments cannot wrap past the flash-size
    // check.
    if (IsFlashAddress(p.p_vaddr)) flashBytes += p.p_memsz;
    image.segments.push_back({p.p_vaddr, p.p_offset, p.p_filesz, p.p_memsz});
  }
  // More than the flash holds cannot be a program for it.
  return flashBytes <= kMemoryBytes;
}

bool HasSdramSection(const ProgramFile& program) {
  if (!program.IsElf()) return false;
  const std::vector<_NameSections> records = elfexport::ListSections(program, true, true);
  return std::any_of(records.begin(), records.end(),
                     [](const _NameSections& r) { return InRegion(r.addr, g_nSdramBase); });
}

bool OpenLoaderProgram(const std::string& path, LoaderProgram& loader) {
  loader.project = std::make_unique<CProjectMngr>(path);
  loader.project->ParseObject();
  loader.entry = loader.project->GetEntry();
  // An entry of 0xFFFFFFFF from the project is taken to mean the loader has none.
  if (loader.entry == 0xFFFFFFFF) return false;
  const _SAddrRange main = loader.project->FindFunctionRange(loader.project->FindSymbolAddress("main"));
  if (main.nEnd < 2 || main.nEnd <= main.nStart) return false;
  // The breakpoint goes on the last halfword of main's range; a range ending below 2, or one that
  // is empty, was refused above.
  loader.breakpoint = main.nEnd - 2;
  return true;
}

uint32_t StartLoaderCommand(CUsbProbe& probe, CSoftBp& bp, const BlockCmd& block, uint32_t entry, uint32_t mailbox,
                            uint32_t buffer, const std::function<void()>& beforeRun) {
  // step records the phase in progress, so a probe exception returns the number of the phase it
  // interrupted.
  uint32_t step = 4;
  try {
    std::this_thread::yield();
    probe.ProbeReset(0);
    uint32_t debug = 0;
    probe.ProbeReadAuxRegister(aux_reg::kDebug, debug);
    probe.ProbeWriteAuxRegister(aux_reg::kDebug, debug | kDebugLoaderBit);
    probe.ProbeWriteAuxRegister(aux_reg::kPc, entry);

    step = 5;
    // The status is cleared first, so that a loader that halts without answering fails.
    WriteWord(probe, mailbox + LOADER_RES, 0);
    WriteWord(probe, mailbox + LOADER_START_ADDR, block.nStartAddr);
    WriteWord(probe, mailbox + LOADER_LEN, block.nLen);
    WriteWord(probe, mailbox + LOADER_LOW, block.nLow);
    WriteWord(probe, mailbox + LOADER_HIGH, block.nHigh);
    // A breakpoint that cannot be set fails as step 5 without any exception.
    if (!bp.Set(probe)) return step;

    step = 6;
    if (block.nLen != 0) {
      if (block.pData) {
        probe.ProbeWriteMemory(buffer, block.nLen, 0, block.pData);
      } else {
        // A command without data still fills its buffer, using nLen zero bytes.
        const std::vector<uint8_t> zeros(block.nLen, 0);
        probe.ProbeWriteMemory(buffer, block.nLen, 0, zeros.data());
      }
    }

    step = 7;
    std::this_thread::yield();
    probe.ProbeFlushDCache();
    if (beforeRun) beforeRun();
    probe.ProbeExecute();
  } catch (const CProbeException&) {
    return step;
  }
  return 0;
}

uint32_t ReadLoaderStatus(CUsbProbe& probe, uint32_t mailbox) {
  uint8_t status[4] = {};
  probe.ProbeReadMemory(mailbox + LOADER_RES, 4, 0, status);
  return Word(status);
}

bool WaitForLoader(platform::ManualResetEvent& event, uint32_t timeoutMs, const std::function<bool()>& poll) {
  // The poller only stops when poll returns false or cancel is seen between calls; join waits for
  // any poll still running, so nothing uses the captured state after return.
  std::atomic<bool> cancel{false};
  std::thread poller([&] {
    while (!cancel.load() && poll()) {
    }
  });
  const bool signalled = event.wait(timeoutMs);
  cancel = true;
  poller.join();
  return signalled;
}

uint32_t RunLoaderCmd(const BlockCmd& block, CUsbProbe& probe, uint32_t entry, uint32_t breakpoint, uint32_t mailbox,
                      uint32_t buffer) {
  g_nLoaderRun += 0x10000;
  CSoftBp bp(breakpoint);
  bp.m_bEnable = true;
  uint32_t result = 0;
  if (const uint32_t failed = StartLoaderCommand(probe, bp, block, entry, mailbox, buffer); failed != 0) {
    result = g_nLoaderRun + failed;
  } else {
    // Each command waits on an event of its own, set by a poller that ends before the probe is
    // used again here.
    platform::ManualResetEvent halted(false);
    // The polling thread works on its own probe object, while this thread waits and uses probe
    // only after the join.
    CUsbProbe poller = probe;
    const bool signalled = WaitForLoader(halted, kLoaderWaitMs, [&] {
      uint32_t state = kStateRunning;
      try {
        poller.ProbeRunStatus(state);
      } catch (const CProbeException&) {
        return false;  // ends without a signal: the wait runs out
      }
      if (state == kStateRunning) return true;
      halted.set();
      return false;
    });
    if (!signalled) {
      result = g_nLoaderRun + kStepTimeout;
    } else {
      try {
        std::this_thread::yield();
        const uint32_t nRes = ReadLoaderStatus(probe, mailbox);
        // LOADER_OK gives 0; a status still at the 0 written before the run means the loader
        // halted without answering (step 9); any other value is the loader's own code, returned
        // without the run count.
        result = nRes == kLoaderOk ? 0 : nRes == 0 ? g_nLoaderRun + kStepNoStatus : nRes;
      } catch (const CProbeException&) {
        result = g_nLoaderRun + kStepReadStatus;
      }
    }
  }
  // Reached on every path, failures included, so the breakpoint never stays set after a command.
  bp.Clear(probe);
  return result;
}

uint32_t RunLoaderCmdByType(const BlockCmd& block, CUsbProbe& probe, uint32_t entry, uint32_t breakpoint,
                            uint32_t nType) {
  const LoaderSeries series = SeriesOf(nType);
  return RunLoaderCmd(block, probe, entry, breakpoint, series.mailbox, series.buffer);
}

namespace {

uint32_t SendProgram(const char* elfPath, CUsbProbe& probe, uint32_t entry, uint32_t breakpoint, uint32_t nType,
                     int mode) {
  const LoaderSeries series = SeriesOf(nType);
  // The clear command writes one erased word at the head address with the erase range [head, head
  // + 4).
  if (mode == kPlanClear) {
    std::vector<uint8_t> clear;
    PutWord(clear, kErased);
    return RunLoaderCmdByType({clear.data(), 4, kHeadAddress, kHeadAddress, kHeadAddress + 4}, probe, entry,
                              breakpoint, nType);
  }
  if (!elfPath) return kPlanNoPath;
  const ProgramFile file(elfPath);
  ProgramImage image;
  if (!ReadProgramImage(file, image)) return kPlanBadFile;

  // With segments at 0x80000000 (memsz 0x100) and 0x80001000 (memsz 0x40), low is 0x80000000 and
  // high is 0x80001040; with no flash segment, both are unused.
  uint32_t low = 0xFFFFFFFF, high = 0;
  for (const ImageSegment& s : image.segments) {
    if (!IsFlashAddress(s.vaddr)) continue;
    low = std::min(low, s.vaddr);
    high = std::max(high, s.vaddr + s.memsz);
  }

  try {
    probe.ProbeReset(0);
  } catch (const CProbeException&) {
    return kPlanResetFailed;
  }

  bool eraseWithFirst = true;
  if (mode == kPlanWithHead) {
    std::vector<uint8_t> head;
    PutWord(head, kHeadMagic);
    PutWord(head, image.entry);
    // The 20-byte head adds an erased word, the second magic word and the end of flash data after
    // the magic word and entry.
    if (series.headLength == 20) {
      PutWord(head, kErased);
      PutWord(head, kHeadMagic2);
      PutWord(head, high);
    }
    // The head command also erases from the head address up to high, which is why the segments
    // then carry no erase range.
    const BlockCmd cmd{head.data(), static_cast<uint32_t>(head.size()), kHeadAddress, kHeadAddress, high};
    if (const uint32_t r = RunLoaderCmdByType(cmd, probe, entry, breakpoint, nType); r != 0) return r;
    eraseWithFirst = false;
  }

  // Flash segments block by block, each block read as it is sent.
  bool first = true;
  std::vector<uint8_t> block;
  for (const ImageSegment& s : image.segments) {
    if (!IsFlashAddress(s.vaddr)) continue;
    // Every block of the first flash segment carries [low, high) as its erase range; blocks of
    // later segments carry 0 and 0.
    const bool erase = first && eraseWithFirst;
    first = false;
    for (uint32_t pos = 0; pos < s.memsz; pos += series.block) {
      // A memsz of 0x2800 with a block size of 0x1000 gives commands of 0x1000, 0x1000 and 0x800
      // bytes.
      const uint32_t length = std::min(series.block, s.memsz - pos);
      if (!ReadSegmentBytes(file, s, pos, length, block)) return kPlanBadFile;
      const BlockCmd cmd{block.data(), length, s.vaddr + pos, erase ? low : 0, erase ? high : 0};
      if (const uint32_t r = RunLoaderCmdByType(cmd, probe, entry, breakpoint, nType); r != 0) return r;
    }
  }

  // RAM segments one at a time.
  for (const ImageSegment& s : image.segments) {
    // RAM segments bypass the loader: each one is read whole and written with the probe, and empty
    // ones are skipped.
    if (IsFlashAddress(s.vaddr) || s.memsz == 0) continue;
    std::vector<uint8_t> bytes;
    if (!ReadSegmentBytes(file, s, 0, s.memsz, bytes)) return kPlanBadFile;
    try {
      probe.ProbeWriteMemory(s.vaddr, s.memsz, 0, bytes.data());
    } catch (const CProbeException&) {
      return kPlanWriteFailed;
    }
    // The data cache is flushed after each RAM segment is written.
    probe.ProbeFlushDCache();
  }
  return 0;
}

}  // namespace

uint32_t ProgramElfByLoader(const char* elfPath, CUsbProbe& probe, uint32_t entry, uint32_t breakpoint,
                            uint32_t nType, int mode) {
  try {
    return SendProgram(elfPath, probe, entry, breakpoint, nType, mode);
  } catch (const std::bad_alloc&) {
    return TC_OUT_OF_MEMORY;
  }
}

}  // namespace tc
