// Flash programming through the on-target loader. The chips' internal flash is written by a small
// target program, the flash loader of the chip series ("WriteSF<series>.elf" in the host folder):
// the host puts the loader into target RAM, then for each block writes a command into the
// loader's mailbox (layout in loader_mailbox.h, which the loaders include too) and the data into
// the buffer behind it, starts the loader with a software breakpoint on the last halfword of its
// main, waits until the target halts and reads the status word the loader left.
//
// Both users of the protocol live on this: the stand-alone burn (BurnData, JClear: a probe
// connection of their own and run codes) and the debugger's download (CDebugger::DownFlash).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Breakpoint.h"
#include "ChipSettings.h"
#include "program_file.h"
#include "UsbProbe.h"
#include "loader_mailbox.h"
#include "platform/named_event.h"
#include "symbase/ProjectMngr.h"

namespace tc {

// The mailbox, data buffer, block size and head-command length of a chip series; any number not
// in the table behaves like 600.
struct LoaderSeries {
  uint32_t mailbox;
  uint32_t buffer;
  uint32_t block;
  uint32_t headLength;  // 20 bytes for series 100, 500 and 700, else 8
};
LoaderSeries SeriesOf(uint32_t nType);

// "<host folder>WriteSF<nType>.elf".
std::string MakeLoaderPath(int nType);
// The flash loader, or with bSdram the SDRAM set-up loader: g_szInitSdram unless it is
// "<Default>", else "<host folder>QV08_Init_Sdram_RWN.elf".
std::string MakeLoaderPathEx(int nType, bool bSdram);

// The longest a loader command may take before the host gives up on it.
inline constexpr uint32_t kLoaderWaitMs = 8000;
// The status word of a command that succeeded.
inline constexpr uint32_t kLoaderOk = LOADER_OK;

// One block command: nLen bytes at pData (null: zeros) for flash address nStartAddr, with the
// range [nLow, nHigh) to erase first (0 and 0: none).
struct BlockCmd {
  const uint8_t* pData = nullptr;
  uint32_t nLen = 0;
  uint32_t nStartAddr = 0;
  uint32_t nLow = 0;
  uint32_t nHigh = 0;
};

// True when an address has the top byte of the flash base (g_nFlashBase).
bool IsFlashAddress(uint32_t address);
// True when [address, address + size) lies inside the memory of its first byte (the 16 MiB that
// share its top byte) without wrapping; a size of 0 always fits.
bool FitsItsMemory(uint32_t address, uint32_t size);

// The loadable segments of a program that are downloaded: PT_LOAD headers with none of bits
// 20-31 of p_flags set, in header order. A segment is only where its bytes are: they are read
// when they are sent (p_filesz from the file at p_offset, zeros after them up to p_memsz), so
// that the plan costs no memory for what it does not send yet. The plan and the bytes come from
// one ProgramFile, so that they are of one version of the file.
using elfexport::ProgramFile;
struct ImageSegment {
  uint32_t vaddr = 0;
  uint32_t offset = 0;
  uint32_t filesz = 0;
  uint32_t memsz = 0;
};
struct ProgramImage {
  uint32_t entry = 0;
  std::vector<ImageSegment> segments;
};
// Reads the whole plan from the file's own headers before anything is sent. False when the file is
// no ELF file, when a counted segment has p_filesz above p_memsz, does not fit its memory or
// reaches past the end of the file, or when the flash segments together are larger than the flash.
bool ReadProgramImage(const ProgramFile& file, ProgramImage& image);
// True when the program lists a valid section (gap records included) in SDRAM (g_nSdramBase);
// false also when it is no ELF file.
bool HasSdramSection(const ProgramFile& program);
// Bytes [from, from + n) of a segment into `bytes`; false when the file does not give them or has
// changed since it was opened. Memory exhausted throws std::bad_alloc.
bool ReadSegmentBytes(const ProgramFile& file, const ImageSegment& segment, uint32_t from, uint32_t n,
                      std::vector<uint8_t>& bytes);

// A flash loader opened as a project: its entry and the breakpoint address, the end of the range
// of the function that holds "main", minus 2. The project's own failures pass as
// CProjectException; a loader without an entry or without a range for main gives false.
struct LoaderProgram {
  std::unique_ptr<CProjectMngr> project;
  uint32_t entry = 0;
  uint32_t breakpoint = 0;
};
bool OpenLoaderProgram(const std::string& path, LoaderProgram& loader);

// The steps of one command before the wait: reset, DEBUG bit 24, the PC at the loader's entry,
// nRes cleared and the four command words, the breakpoint set, the data, the data-cache flush
// and the run. 0 when all went through, else the failing step's number: 4 reset and registers,
// 5 mailbox words and breakpoint, 6 data, 7 flush and run. `beforeRun` is called just before
// the target is started.
uint32_t StartLoaderCommand(CUsbProbe& probe, CSoftBp& bp, const BlockCmd& block, uint32_t entry, uint32_t mailbox,
                            uint32_t buffer, const std::function<void()>& beforeRun = {});

// The status word the loader left in its mailbox; the probe's failure passes.
uint32_t ReadLoaderStatus(CUsbProbe& probe, uint32_t mailbox);

// Waits at most timeoutMs for `event` while a thread of its own calls `poll` back to back until
// it returns false (the poll sets the event when the target has halted). The thread is stopped
// and joined before this returns: true when the event was set.
bool WaitForLoader(platform::ManualResetEvent& event, uint32_t timeoutMs, const std::function<bool()>& poll);

// ---- The stand-alone burn ----

// Command runs of the current export call: grows by 0x10000 at the start of each run.
extern uint32_t g_nLoaderRun;

// One command on the loader: 0, g_nLoaderRun + k with k the failing step (4-8, 9 when the loader
// halted without writing its status, 0xC when the target did not halt within kLoaderWaitMs), or
// the loader's own failure code.
uint32_t RunLoaderCmd(const BlockCmd& block, CUsbProbe& probe, uint32_t entry, uint32_t breakpoint, uint32_t mailbox,
                      uint32_t buffer);
uint32_t RunLoaderCmdByType(const BlockCmd& block, CUsbProbe& probe, uint32_t entry, uint32_t breakpoint,
                            uint32_t nType);

// Plan modes: 0 segments only (the erase range on the first flash segment), 1 head command first
// then the segments without erase ranges, 2 the clear command alone.
inline constexpr int kPlanSegments = 0;
inline constexpr int kPlanWithHead = 1;
inline constexpr int kPlanClear = 2;
// Codes of ProgramElfByLoader besides the run codes (memory exhausted: TC_OUT_OF_MEMORY).
inline constexpr uint32_t kPlanResetFailed = 1;
inline constexpr uint32_t kPlanWriteFailed = 2;
inline constexpr uint32_t kPlanNoPath = 0x5001000;
inline constexpr uint32_t kPlanBadFile = 0x5002000;

// Memory exhausted on the way gives TC_OUT_OF_MEMORY.
uint32_t ProgramElfByLoader(const char* elfPath, CUsbProbe& probe, uint32_t entry, uint32_t breakpoint,
                            uint32_t nType, int mode);

}  // namespace tc
